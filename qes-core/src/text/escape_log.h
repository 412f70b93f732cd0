// Escaping of untrusted text (from the pages or a server) before it goes into a log line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dravik_qes_core::text {

// Control, bidirectional and invisible characters become visible escapes; the
// result is cut to `limit` characters followed by "...".
std::string escape_log_text(std::string_view text, std::size_t limit);

}  // namespace dravik_qes_core::text
