// DocMdpRefusal: why a document may not be signed (certified, unreadable permissions, attachments, encryption).
#pragma once

#include <cstdint>
#include <string_view>

namespace dravik_qes_core::pades {

enum class DocMdpRefusal : std::uint8_t {
  Certified = 0,
  Unreadable = 1,
  EmbeddedFiles = 2,
  EmbeddedFilesUnreadable = 3,
  Encrypted = 4,
};

// The byte that stands for "no refusal" where a single byte is passed.
inline constexpr std::uint8_t kNoRefusalByte = 255;

// The Turkish text shown for the refusal.
std::string_view docmdp_refusal_text(DocMdpRefusal refusal);
// The signing flow's code for the refusal ("BELGE_SERTIFIKALI", ...).
std::string_view docmdp_refusal_code(DocMdpRefusal refusal);

}  // namespace dravik_qes_core::pades
