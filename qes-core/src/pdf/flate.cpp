/*
 * Inflates zlib data through a fixed buffer and measures the result after each round, so the bound
 * acts while the data grows.
 */
#include "pdf/flate.h"

#include <zlib.h>

namespace dravik_qes_core::pdf {

std::optional<std::string> inflate_limited(std::string_view in, std::size_t limit) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return std::nullopt;
  std::string out;
  char buf[65536];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  while (true) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
    if (out.size() > limit) break;
    if (rc == Z_STREAM_END) break;
    // Data cut short ends here: with no input left, inflate gives Z_BUF_ERROR instead of Z_OK.
    if (rc != Z_OK) break;
  }
  inflateEnd(&zs);
  if (rc != Z_STREAM_END || out.size() > limit) return std::nullopt;
  return out;
}

}  // namespace dravik_qes_core::pdf
