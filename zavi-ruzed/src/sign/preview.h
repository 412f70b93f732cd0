// preview_appearance: the stamp as the signature would draw it, as a PNG for the pages.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "appearance/policy.h"
#include "appearance/stamp_text.h"
#include "sign/sign_request.h"

namespace dravik_zozo_derez::sign {

inline constexpr std::string_view kBadPreviewSizeText = "Geçersiz önizleme boyutu.";

struct PreviewRaster {
  int width = 1;
  int height = 1;
  float pixels_per_point = 0;
  bool operator==(const PreviewRaster&) const = default;
};

// 300 dpi, the longer side at most 4096 pixels. Sizes beyond the float range saturate instead of
// overflowing, so every positive finite box gives 1..4096 pixels a side; a zero, negative or non-finite
// box is refused.
std::expected<PreviewRaster, std::string> preview_raster_size(double width_pt, double height_pt);

// What the preview draws: the stamp the signature would compose with `image` (signature_image of the
// policy), except that the legal note shows only when the policy asks for it. The page asks only for a chosen
// certificate the core cleared for the note, and the default stamp (a policy that shows nothing) would
// otherwise carry the note whatever the certificate.
dravik_qes_core::appearance::ResolvedAppearance preview_resolved(const dravik_qes_core::appearance::AppearancePolicy& policy,
                                                                 const std::optional<PreviewSigner>& signer,
                                                                 const dravik_qes_core::appearance::StampTime& time,
                                                                 const std::optional<std::string>& image);

// The PNG of the composed stamp, in standard base64.
std::expected<std::string, std::string> preview_appearance_png(const dravik_qes_core::appearance::AppearancePolicy& policy,
                                                               double width_pt, double height_pt,
                                                               const std::optional<PreviewSigner>& signer);

}  // namespace dravik_zozo_derez::sign
