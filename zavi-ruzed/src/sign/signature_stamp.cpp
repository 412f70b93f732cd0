#include "sign/signature_stamp.h"

#include "sign/appearance_inputs.h"

namespace dravik_zozo_derez::sign {

namespace ap = dravik_qes_core::appearance;

ap::ResolvedAppearance signature_stamp(const ap::AppearancePolicy& policy, const ap::SignerNames& names,
                                       const ap::StampTime& time, const std::optional<std::string>& image,
                                       bool keep_legal_note) {
  ap::ResolvedAppearance stamp = ap::appearance_text_lines(policy, names, time, image);
  // The stamp text takes the image only where the policy names none; a policy that names a logo gets it (or
  // the emblem in its place) through the slot.
  appearance_set_image(stamp, image);
  if (!keep_legal_note) stamp.legal_note.reset();
  return stamp;
}

}  // namespace dravik_zozo_derez::sign
