// Making names taken from certificates and signed documents safe to show.
#pragma once

#include <string>
#include <string_view>

namespace dravik_qes_core::text {

// Drops invisible and direction-changing characters, turns control characters
// into blanks, collapses white space and cuts to 120 characters plus "…".
std::string sanitize_display_text(std::string_view text);

}  // namespace dravik_qes_core::text
