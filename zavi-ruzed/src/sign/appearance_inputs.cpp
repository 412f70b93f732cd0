/*
 * Prepares what a visible signature needs and hands it to the PAdES engine. A policy is turned
 * into image bytes, which are attached to the resolved appearance only under set conditions, and
 * the prepare step then takes that appearance along with the document and the certificates. Engine
 * failures leave here as user texts.
 */
#include "sign/appearance_inputs.h"

#include "appearance/emblem.h"
#include "appearance/logo_store.h"
#include "sign/failure_texts.h"

namespace dravik_zozo_derez::sign {

namespace appearance = dravik_qes_core::appearance;

std::optional<std::string> load_logo_png(const std::optional<std::string>& image_ref) {
  return appearance::load_logo_png(image_ref);
}

std::string default_emblem_png() {
  const auto bytes = appearance::default_emblem_png();
  return std::string(bytes.begin(), bytes.end());
}

std::optional<std::string> signature_image(const appearance::AppearancePolicy& policy) {
  if (!policy.show_emblem) return std::nullopt;
  // A logo that cannot be loaded is no error here: the signature falls back to the emblem.
  if (auto logo = load_logo_png(policy.image_ref)) return logo;
  return default_emblem_png();
}

void appearance_set_image(appearance::ResolvedAppearance& appearance, std::optional<std::string> bytes) {
  // An image already present wins, so a second call cannot replace it. Without an image_ref the
  // bytes are ignored, even when they hold the emblem.
  if (appearance.image || !appearance.image_ref || !bytes) return;
  appearance.image = std::move(bytes);
}

std::optional<std::string> logo_save_error(const std::optional<std::string>& write_error) {
  if (!write_error) return std::nullopt;
  return std::string(appearance::kLogoSaveError);
}

std::expected<dravik_qes_core::pades::PreparedPdf, std::string> prepare_signature(
    std::string input, const dravik_qes_core::pades::PlacementInput& placement,
    const appearance::ResolvedAppearance& appearance, const dravik_qes_core::pades::Bytes& signer_cert,
    const std::vector<dravik_qes_core::pades::Bytes>& chain, const dravik_qes_core::pades::SigningTime& time,
    bool timestamped) {
  auto prepared =
      dravik_qes_core::pades::pades_prepare(std::move(input), placement, appearance, signer_cert, chain, time, timestamped);
  // The engine's error type stops here; callers get only the text, and the details go to the log.
  if (!prepared) return std::unexpected(sign_error_message(prepared.error()));
  return std::move(*prepared);
}

}  // namespace dravik_zozo_derez::sign
