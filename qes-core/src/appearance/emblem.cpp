/*
 * Copies the PNG bytes linked into the program into a new vector, which the caller owns and may
 * change.
 */
#include "appearance/emblem.h"

#include <cstddef>

namespace dravik_qes_core::appearance {

namespace emblem_data {
extern const unsigned char emblem_png[];
extern const std::size_t emblem_png_size;
}  // namespace emblem_data

std::vector<std::uint8_t> default_emblem_png() {
  return std::vector<std::uint8_t>(emblem_data::emblem_png, emblem_data::emblem_png + emblem_data::emblem_png_size);
}

}  // namespace dravik_qes_core::appearance
