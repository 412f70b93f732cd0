// Member names as extractors write them to disk: the names no container may hold, and the key under which two
// names land on one file once an extractor has normalised them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dravik_qes_core::verify {

// Why the stored name could not be extracted where it claims to be (NUL, an absolute path or drive letter, a
// segment that climbs out of the folder); nothing for a plain name.
std::optional<std::string_view> zip_name_fault(std::string_view raw_name);

// The path an extractor on a case-insensitive or normalising file system creates for the name: backslashes read
// as slashes, empty and "." segments dropped, trailing dots and blanks of each segment dropped (as Windows
// does), NFC (as macOS does) and case folded. Invalid UTF-8 is taken as U+FFFD.
std::string zip_name_key(std::string_view name);

}  // namespace dravik_qes_core::verify
