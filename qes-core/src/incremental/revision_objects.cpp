/*
 * Builds the text of the PDF objects that a signing revision appends: signature and timestamp
 * dictionaries, the field widget, and the form, resources and image behind a visible signature.
 * Object numbers come from the caller, who must pass the same number wherever one object refers to
 * another. For a visible signature the references run from widget to form, resources, name map and
 * image. Each object is written with generation 0 and ends in a newline, so the texts can be
 * joined directly.
 */
#include "incremental/revision_objects.h"

#include <fmt/format.h>

#include "incremental/object_text.h"
#include "incremental/xref.h"
#include "util/utf8.h"

namespace dravik_qes_core::incremental {

std::string utf16be_hex_string(std::string_view utf8) {
  std::string out = "<FEFF";
  auto append_unit = [&](std::uint32_t u) { out += fmt::format("{:04X}", u); };
  for (char32_t cp : util::utf8_decode_lossy(utf8)) {
    // Above U+FFFF a surrogate pair is needed: U+1F600 leaves 0xF600, whose upper bits 0x3D give
    // D83D and lower ten bits 0x200 give DE00.
    if (cp > 0xFFFF) {
      std::uint32_t v = static_cast<std::uint32_t>(cp) - 0x10000;
      append_unit(0xD800 + (v >> 10));
      append_unit(0xDC00 + (v & 0x3FF));
    } else {
      append_unit(static_cast<std::uint32_t>(cp));
    }
  }
  out += ">";
  return out;
}

std::string prop_build_text(const std::optional<AppIdentity>& identity) {
  if (!identity) return {};
  std::string name;
  // Written as a bare PDF name, so characters that could end it or need escaping are dropped: "My
  // App/2" becomes MyApp2.
  for (char c : identity->name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_') {
      name.push_back(c);
    }
  }
  if (name.empty()) name = "Dravik";
  std::string version;
  // Inside a literal string, a stray parenthesis or backslash could move the string's end.
  for (char c : identity->version) {
    if (c != '(' && c != ')' && c != '\\') version.push_back(c);
  }
  return fmt::format("/Prop_Build<</App<</Name/{}/REx({})/OS[/{}]>>>>", name, version, kPropBuildOsWord);
}

std::string signature_dict_text(std::uint32_t num, std::string_view m_text, std::size_t reserve,
                                const std::optional<std::string>& role) {
  return signature_dict_text(num, m_text, reserve, role, app_identity());
}

// `m_text` enters its literal string unescaped, so it must arrive already escaped; `role` may hold
// any text because it is written as hex.
std::string signature_dict_text(std::uint32_t num, std::string_view m_text, std::size_t reserve,
                                const std::optional<std::string>& role, const std::optional<AppIdentity>& identity) {
  std::string reason = role ? "/Reason" + utf16be_hex_string(*role) : std::string();
  std::string out = fmt::format(
      "{} 0 obj\n<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/ETSI.CAdES.detached/M({}){}{}/ByteRange [{}]/Contents <",
      num, m_text, reason, prop_build_text(identity), kByteRangePlaceholder);
  // Two hex digits per byte: a reserve of 1000 writes 2000 zeros. The first > after them closes
  // the string, the other two the dictionary.
  out.append(2 * reserve, '0');
  out += ">>>\nendobj\n";
  return out;
}

std::string doc_timestamp_dict_text(std::uint32_t num) {
  std::string out = fmt::format(
      "{} 0 obj\n<</Type/DocTimeStamp/Filter/Adobe.PPKLite/SubFilter/ETSI.RFC3161/ByteRange [{}]/Contents <", num,
      kByteRangePlaceholder);
  // Room for 16384 bytes at two digits each.
  out.append(32768, '0');
  out += ">>>\nendobj\n";
  return out;
}

// `title` is not escaped here either.
std::string widget_invisible_text(std::uint32_t widget, std::uint32_t sig, std::string_view title, ObjectRef page) {
  return fmt::format(
      "{} 0 obj\n<</FT/Sig/Type/Annot/Subtype/Widget/Rect[0 0 0 0]/V {} 0 R/T({})/P {} {} R/F 132>>\nendobj\n", widget,
      sig, title, page.num, page.gen);
}

std::string widget_visible_text(std::uint32_t widget, const std::array<double, 4>& rect, std::uint32_t sig,
                                std::string_view title, ObjectRef page, std::uint32_t appearance) {
  return fmt::format(
      "{} 0 obj\n<</FT/Sig/Type/Annot/Subtype/Widget/Rect[{} {} {} {}]/V {} 0 R/T({})/P {} {} R/F 132/AP<</N {} 0 "
      "R>>>>\nendobj\n",
      widget, pdf_number_text(rect[0]), pdf_number_text(rect[1]), pdf_number_text(rect[2]), pdf_number_text(rect[3]),
      sig, title, page.num, page.gen, appearance);
}

// `compressed` must already be zlib data of 8-bit RGB samples. /Length leaves out the newline
// before endstream.
std::string image_xobject_text(std::uint32_t num, std::uint32_t width, std::uint32_t height,
                               std::string_view compressed) {
  std::string out = fmt::format(
      "{} 0 obj\n<</Type/XObject/Subtype/Image/Width {}/Height {}/ColorSpace/DeviceRGB/BitsPerComponent "
      "8/Filter/FlateDecode/Length {}>>\nstream\n",
      num, width, height, compressed.size());
  out.append(compressed);
  out += "\nendstream\nendobj\n";
  return out;
}

// Returns two objects, so the second needs its own offset, just past the first endobj line. Im0
// must match the name drawn in form_xobject_text.
std::string xobject_resources_text(std::uint32_t resources, std::uint32_t name_map, std::uint32_t image) {
  return fmt::format("{} 0 obj\n<</XObject {} 0 R>>\nendobj\n{} 0 obj\n<</Im0 {} 0 R>>\nendobj\n", resources,
                     name_map, name_map, image);
}

std::string form_xobject_text(std::uint32_t num, double width, double height, std::uint32_t resources) {
  std::string w = pdf_number_text(width);
  std::string h = pdf_number_text(height);
  // An image fills the unit square, so the matrix stretches it to width by height.
  std::string content = fmt::format("q\nq\n{} 0 0 {} 0 0 cm\n/Im0 Do\nQ\n1 0 0 1 {} {} cm\nQ\n", w, h, w, h);
  std::string out = fmt::format(
      "{} 0 obj\n<</Type/XObject/Subtype/Form/FormType 1/BBox [0 0 {} {}]/Resources {} 0 R/Length {}>>\nstream\n", num,
      w, h, resources, content.size());
  out += content;
  out += "\nendstream\nendobj\n";
  return out;
}

std::string stream_object_text(std::uint32_t num, std::string_view data) {
  std::string out = fmt::format("{} 0 obj\n<</Length {}>>\nstream\n", num, data.size());
  out.append(data);
  out += "\nendstream\nendobj\n";
  return out;
}

}  // namespace dravik_qes_core::incremental
