// The kinds of file that signed content is sniffed as, with the names shown to the user.
#pragma once

#include <cstdint>
#include <string_view>

namespace dravik_qes_core::verify {

// Ordered: every kind from Xml upward counts as text for the content-type rules.
enum class FileKind : std::uint8_t {
  Pdf = 0,
  Jpeg = 1,
  Gif = 2,
  Png = 3,
  Ole = 4,
  Ooxml = 5,
  Zip = 6,
  Executable = 7,
  Xml = 8,
  Text = 9,
  Unknown = 10,
};

// The Turkish display name ("PDF", "JPEG görüntü", ...).
std::string_view file_kind_display_name(FileKind kind);

}  // namespace dravik_qes_core::verify
