/*
 * Turns a stamp policy and a box in points into a base64 PNG of the stamp, without signing
 * anything. The box is converted to pixels first, so an unusable size is refused before the clock
 * is read or the logo loaded. The stamp is then composed from the current time and the chosen
 * signer's names, or sample names when there is no signer, and rendered at exactly the computed
 * size. A failure comes back as text for the user.
 */
#include "sign/preview.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "appearance/raster.h"
#include "appearance/stamp_image.h"
#include "appearance/stamp_text.h"
#include "sign/appearance_inputs.h"
#include "sign/failure_texts.h"
#include "sign/signature_stamp.h"
#include "templates/tr_time.h"
#include "util/base64.h"

namespace dravik_zozo_derez::sign {
namespace ap = dravik_qes_core::appearance;

std::expected<PreviewRaster, std::string> preview_raster_size(double width_pt, double height_pt) {
  // Both sides are tested before any cast, so to_float only sees positive finite values; one bad
  // side, as in 200 by 0, refuses the whole box.
  if (!std::isfinite(width_pt) || !std::isfinite(height_pt) || !(width_pt > 0) || !(height_pt > 0)) {
    return std::unexpected(std::string(kBadPreviewSizeText));
  }
  // A double beyond the float range becomes the largest float, not infinity.
  auto to_float = [](double d) {
    // The limit is applied in double, before the cast: 1e300 becomes about 3.4e38. Casting a
    // double outside the float range would be undefined behaviour.
    return static_cast<float>(std::min(d, static_cast<double>(std::numeric_limits<float>::max())));
  };
  // The same pixels as the picture of the signature itself.
  const ap::StampPixelSize size = ap::stamp_pixel_size(to_float(width_pt), to_float(height_pt));
  PreviewRaster r;
  r.width = static_cast<int>(size.width);
  r.height = static_cast<int>(size.height);
  // The scale travels with the pixel counts because the renderer needs both; computing it again
  // elsewhere could make the drawn text and the canvas disagree.
  r.pixels_per_point = size.scale;
  return r;
}

ap::ResolvedAppearance preview_resolved(const ap::AppearancePolicy& policy, const std::optional<PreviewSigner>& signer,
                                        const ap::StampTime& time, const std::optional<std::string>& image) {
  ap::SignerNames names;
  // Both names hang on the same optional, so a real name never appears with the sample issuer. A
  // signer that is present is taken as it is, even with an empty name.
  names.subject_name = signer ? signer->common_name : "Ad Soyad";
  names.issuer_name = signer ? signer->issuer_common_name : "Nitelikli ESHS";
  return signature_stamp(policy, names, time, image, policy.show_legal_note);
}

std::expected<std::string, std::string> preview_appearance_png(const ap::AppearancePolicy& policy, double width_pt,
                                                               double height_pt, const std::optional<PreviewSigner>& signer) {
  auto raster = preview_raster_size(width_pt, height_pt);
  if (!raster) return std::unexpected(raster.error());
  auto now = dravik_qes_core::templates::now_tr();
  // The trailing 3, 0, 0 match what sign_pdf_flow puts in its stamp time, so both compose the time
  // from the same form.
  ap::StampTime time{now.year, static_cast<int>(now.month), static_cast<int>(now.day), static_cast<int>(now.hour),
                     static_cast<int>(now.minute), static_cast<int>(now.second), 3, 0, 0};
  // Only the logo store is read for image_ref.
  const ap::ResolvedAppearance resolved = preview_resolved(policy, signer, time, signature_image(policy));
  ap::Canvas canvas = ap::render_appearance_png(resolved, raster->width, raster->height, raster->pixels_per_point);
  if (!canvas.drawable()) return std::unexpected(std::string(kAppearanceNotDrawnText));
  std::string png = canvas.png();
  // The length is passed explicitly because PNG data contains zero bytes. The span only views png,
  // which therefore has to be a named variable that lives through the encoding.
  return dravik_qes_core::util::base64_encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
}

}  // namespace dravik_zozo_derez::sign
