// The online-consent note in the e-Yazışma view: the signature lists of the view's "zozo" and "muhur"
// summaries repeat the report's signatures, so they get the same note as the report.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "verify/report.h"

namespace dravik_zozo_derez::commands::verify {

// Adds `text` to the view entry of every signature whose timestamp authority could be asked online, but only
// when the view's entries pair one to one, in order, with the report's signatures (same signer and issuer
// names and masked serial); otherwise, and without a text, the view stays as it is.
void eyp_view_consent_note(const std::vector<dravik_qes_core::verify::SignatureReport>& signatures,
                           nlohmann::json& view, const std::optional<std::string>& text);

}  // namespace dravik_zozo_derez::commands::verify
