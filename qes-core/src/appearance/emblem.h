// The built-in emblem drawn when a visible signature wants an image and no stored logo is usable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dravik_qes_core::appearance {

// The emblem's PNG bytes (1904 x 826, 8-bit RGBA), a fresh copy on every call.
std::vector<std::uint8_t> default_emblem_png();

}  // namespace dravik_qes_core::appearance
