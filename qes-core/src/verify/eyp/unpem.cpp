/*
 * Turns a text-armoured signature into its raw bytes and hands back other input as it came.
 */
#include "verify/eyp/unpem.h"

#include "util/base64.h"
#include "util/utf8.h"

namespace dravik_qes_core::verify::eyp {

std::string unpem_signature(std::string_view input) {
  // substr clamps, so input shorter than 64 bytes is accepted; the whole marker must lie within
  // this window.
  const std::string_view head = input.substr(0, 64);
  const bool marked = head.find("-----BEGIN PKCS7-----") != std::string_view::npos ||
                      head.find("-----BEGIN CMS-----") != std::string_view::npos;
  if (!marked || !util::utf8_valid(input)) return std::string(input);
  std::string body;
  bool inside = false;
  std::size_t pos = 0;
  // With <=, input ending in a newline gives one last empty line at pos == size, which substr
  // allows.
  while (pos <= input.size()) {
    const std::size_t nl = input.find('\n', pos);
    std::string_view line = input.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!inside) {
      if (line.starts_with("-----BEGIN")) inside = true;
    } else {
      if (line.starts_with("-----END")) break;
      for (char c : line) {
        if (c != ' ' && c != '\t') body.push_back(c);
      }
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  auto der = util::base64_decode(body);
  // A body that does not decode gives back the untouched input.
  if (!der) return std::string(input);
  return std::string(der->begin(), der->end());
}

}  // namespace dravik_qes_core::verify::eyp
