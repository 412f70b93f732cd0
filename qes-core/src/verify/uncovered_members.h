// Containers holding members that their signature does not cover: the signature may verify, but it does not
// vouch for everything a user extracts from the container.
#pragma once

#include <string>
#include <vector>

#include "verify/report.h"

namespace dravik_qes_core::verify {

// A verifying signature becomes DOGRULANAMADI (INDETERMINATE, NOT_PASSING); a worse one keeps its values.
void mark_not_wholly_signed(SignatureReport& signature);

// The member names as a note shows them: made safe for display and joined by ", ".
std::string member_names_text(const std::vector<std::string>& names);

}  // namespace dravik_qes_core::verify
