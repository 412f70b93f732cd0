// The image of a visible signature (stored logo or built-in emblem), the logo-save text and the prepare call of the sign command.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "appearance/policy.h"
#include "pades/prepare.h"

namespace dravik_zozo_derez::sign {

// The stored logo that `image_ref` names, or none (missing, unreadable, not
// 8..4194304 bytes, not starting with the PNG signature).
std::optional<std::string> load_logo_png(const std::optional<std::string>& image_ref);

// The built-in emblem's bytes; each call gives an independent copy.
std::string default_emblem_png();

// The image a sign command hands to the appearance: none when show_emblem is
// off, else the stored logo, else the emblem.
std::optional<std::string> signature_image(const dravik_qes_core::appearance::AppearancePolicy& policy);

// Gives the appearance its image only when it has none yet and names an image;
// otherwise the bytes are dropped and the appearance is unchanged.
void appearance_set_image(dravik_qes_core::appearance::ResolvedAppearance& appearance,
                          std::optional<std::string> bytes);

// "Görsel kaydedilemedi." for a write error (the error itself is not shown); none otherwise.
std::optional<std::string> logo_save_error(const std::optional<std::string>& write_error);

// The engine's prepare step; its error comes back as the Turkish text of
// sign_error_message (which logs the English one).
std::expected<dravik_qes_core::pades::PreparedPdf, std::string> prepare_signature(
    std::string input, const dravik_qes_core::pades::PlacementInput& placement,
    const dravik_qes_core::appearance::ResolvedAppearance& appearance, const dravik_qes_core::pades::Bytes& signer_cert,
    const std::vector<dravik_qes_core::pades::Bytes>& chain, const dravik_qes_core::pades::SigningTime& time,
    bool timestamped);

}  // namespace dravik_zozo_derez::sign
