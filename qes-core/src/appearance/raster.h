// Draws a resolved appearance into a pixel image: frame, image area, texts, legend and legal note.
#pragma once

#include "appearance/canvas.h"
#include "appearance/policy.h"

namespace dravik_qes_core::appearance {

inline constexpr const char* kLegendText = "E-imzalıdır";

// Width and height are at least 1 and at most 4096; pixels per point only
// turns the policy's font size into pixels. A canvas that cannot be drawn on comes back as it is.
Canvas render_appearance_png(const ResolvedAppearance& appearance, int width, int height, float pixels_per_point);

}  // namespace dravik_qes_core::appearance
