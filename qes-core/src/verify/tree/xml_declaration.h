// The XML declaration read as XML 1.0 writes it: version, then the encoding and standalone pseudo-attributes.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace dravik_qes_core::verify::tree {

struct XmlDeclaration {
  bool ascii = false;  // declared US-ASCII: every byte of the document must then be below 0x80
};

// `body` is what stands between "<?" and "?>", starting with "xml". Only UTF-8 and US-ASCII are read, since
// the bytes are always taken as UTF-8: a document in another encoding would read otherwise in every other
// reader. The error is an English description.
std::expected<XmlDeclaration, std::string> xml_declaration_read(std::string_view body);

}  // namespace dravik_qes_core::verify::tree
