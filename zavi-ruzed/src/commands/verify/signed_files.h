// Which files of a folder a folder verification looks at, in which order, and which file a detached
// signature's name points to.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace dravik_zozo_derez::commands::verify {

// Compared with the name folded to lower case in ASCII only.
inline constexpr std::string_view kSignedFileSuffixes[] = {".pdf", ".p7s", ".p7m", ".p7", ".xml", ".asice",
                                                           ".asics", ".sce", ".scs", ".eyp", ".udf"};

// The name with A-Z turned into a-z, nothing else changed.
std::string ascii_lower(std::string_view text);

// True when the name is valid UTF-8 and its folded form ends with an accepted suffix (or is one).
bool is_signed_file_name(std::string_view name);

// The candidates one level deep, sorted by their bytes: regular files (links followed) whose name
// passes `is_signed_file_name`. Entries that cannot be read are skipped; only opening the listing fails.
std::expected<std::vector<std::filesystem::path>, std::error_code> list_signed_files(
    const std::filesystem::path& folder);

// The name a detached signature signs: the name less exactly ".p7s", ".p7m" or ".p7" (any ASCII case).
// Any other name, and a name that is nothing but the suffix, points to no file.
std::optional<std::string> detached_original_name(std::string_view signature_name);

// The name of the file that a ".p7s" candidate may take as its original, or none for other names.
std::optional<std::string> p7s_partner_name(std::string_view name);

// The last component as text (invalid sequences replaced); the whole path's text when it has none.
std::string path_name_text(const std::filesystem::path& path);

}  // namespace dravik_zozo_derez::commands::verify
