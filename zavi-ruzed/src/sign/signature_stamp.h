// The stamp every road draws for one signature: its text, its image and whether it keeps the legal note.
#pragma once

#include <optional>
#include <string>

#include "appearance/policy.h"
#include "appearance/stamp_text.h"

namespace dravik_zozo_derez::sign {

// The stamp text of `policy` for `names` at `time`, with `image` (what signature_image gives: the stored logo,
// else the built-in emblem, none when the policy shows no image) offered to the stamp text and then to the
// image slot, so that a logo that cannot be used still leaves the emblem. The legal note is decided here,
// after the text is built, because the default stamp adds it whatever the policy says: it stays only when
// `keep_legal_note` is true.
dravik_qes_core::appearance::ResolvedAppearance signature_stamp(const dravik_qes_core::appearance::AppearancePolicy& policy,
                                                                const dravik_qes_core::appearance::SignerNames& names,
                                                                const dravik_qes_core::appearance::StampTime& time,
                                                                const std::optional<std::string>& image,
                                                                bool keep_legal_note);

}  // namespace dravik_zozo_derez::sign
