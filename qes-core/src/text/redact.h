// Masking of personal identification numbers in free text.
#pragma once

#include <string>
#include <string_view>

namespace dravik_qes_core::text {

// Replaces each ASCII digit of a run of 10 or more digits, or of any run right
// after "PNOTR-", "TINTR-" or "IDCTR-" (ASCII case ignored), by "*". The result
// has as many characters as the input.
std::string redact_ids(std::string_view text);

}  // namespace dravik_qes_core::text
