// The wire form of protocol 2 of the signing child.
#include "sign_proto/proto2.h"

#include "util/hex.h"
#include "util/utf8.h"

namespace dravik_qes_core::sign_proto {

std::vector<std::string> proto2_arguments(std::string_view module_path, std::span<const std::uint8_t> digest,
                                          std::span<const std::uint8_t> ckaid, KeyKind kind, std::uint64_t slot_id) {
  return {std::string(kProto2Flag), std::string(module_path),         util::hex_lower(digest),
          util::hex_lower(ckaid),   std::string(key_kind_word(kind)), std::to_string(slot_id)};
}

bool is_proto2_marker_line(std::string_view line) {
  // Invalid bytes become U+FFFD, which is not white space and never matches.
  std::u32string text = util::utf8_decode_lossy(line);
  std::size_t begin = 0, end = text.size();
  // Unicode White_Space, as the parent trims the first line.
  while (begin < end && util::is_unicode_white_space(text[begin])) ++begin;
  while (end > begin && util::is_unicode_white_space(text[end - 1])) --end;
  return util::utf8_encode(std::u32string_view(text).substr(begin, end - begin)) == kProto2Marker;
}

}  // namespace dravik_qes_core::sign_proto
