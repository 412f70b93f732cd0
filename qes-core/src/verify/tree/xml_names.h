// The XML Name production and the qualified names of XML Namespaces, over UTF-8 bytes.
#pragma once

#include <string_view>

namespace dravik_qes_core::verify::tree {

// A Name of XML 1.0 (fifth edition): valid UTF-8, the first character a NameStartChar, the others NameChars.
bool xml_name_valid(std::string_view name);

// A Name without any colon.
bool xml_ncname_valid(std::string_view name);

// An NCName, or two NCNames joined by one colon: every element and attribute name of a namespace-aware reader.
bool xml_qname_valid(std::string_view name);

}  // namespace dravik_qes_core::verify::tree
