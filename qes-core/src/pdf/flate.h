// Flate (zlib) data decoded with a bound on what it may grow to: a stream of a hostile file cannot make a reader
// hold more than the caller allows.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dravik_qes_core::pdf {

// zlib decompression that gives nothing on failure, on data that ends before its end marker, or past `limit`
// bytes (it stops one buffer beyond).
std::optional<std::string> inflate_limited(std::string_view compressed, std::size_t limit);

}  // namespace dravik_qes_core::pdf
