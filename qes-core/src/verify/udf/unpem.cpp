/*
 * Decodes a PEM signature line by line, and falls back to the input bytes whenever a step does not
 * succeed. The view form tests for the header first, so input without one is not copied.
 */
#include "verify/udf/unpem.h"

#include "util/base64.h"
#include "util/utf8.h"
#include "verify/udf/number.h"

namespace dravik_qes_core::verify::udf {

bool is_pem_cms(std::string_view bytes) {
  return bytes.find("-----BEGIN PKCS7-----") != std::string_view::npos ||
         bytes.find("-----BEGIN CMS-----") != std::string_view::npos;
}

std::string unpem_signature(std::string_view input) {
  // The whole marker must fit into the first 64 bytes: one that begins at byte 50 is cut off and
  // not seen.
  if (!is_pem_cms(input.substr(0, 64)) || !util::utf8_valid(input)) return std::string(input);
  std::string body;
  bool inside = false;
  std::size_t pos = 0;
  while (pos <= input.size()) {
    const std::size_t nl = input.find('\n', pos);
    std::string_view line = input.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    line = udf_trim(line);
    if (!inside) {
      inside = line.starts_with("-----BEGIN");
    } else if (line.starts_with("-----END")) {
      break;
    } else if (!line.starts_with("-----BEGIN")) {
      body.append(line);
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  auto der = util::base64_decode(body);
  if (!der) return std::string(input);
  return std::string(der->begin(), der->end());
}

std::string_view unpem_view(std::string_view input, std::string& storage) {
  if (!is_pem_cms(input.substr(0, 64))) return input;
  // Even the fallback copy lands in storage, so the returned view lasts only as long as storage is
  // left unchanged.
  storage = unpem_signature(input);
  return storage;
}

}  // namespace dravik_qes_core::verify::udf
