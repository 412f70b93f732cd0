// The parsed XML document: elements with their own namespace declarations, attributes, text and inner instructions.
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "verify/tree/shared_string.h"

namespace dravik_qes_core::verify::tree {

struct XmlNamespaceDecl {
  std::string prefix;  // empty for `xmlns`
  std::string uri;     // empty: the prefix is undeclared
};

struct XmlAttribute {
  SharedString prefix;
  SharedString local;
  SharedString value;  // normalised and entity-resolved
};

struct XmlElement;

struct XmlText {
  SharedString text;  // a text run (entity-resolved) or a CDATA section's content
};

struct XmlProcessingInstruction {
  SharedString content;  // target, white space and data exactly as read
};

using XmlNode = std::variant<std::unique_ptr<XmlElement>, XmlText, XmlProcessingInstruction>;

struct XmlElement {
  std::vector<XmlNamespaceDecl> namespaces;
  std::vector<XmlAttribute> attributes;
  std::vector<XmlNode> children;
  SharedString prefix;
  SharedString local;
  SharedString uri;  // the namespace the parse resolved for the prefix; empty for none
};

struct XmlTree {
  std::unique_ptr<XmlElement> root;
  bool has_outer_pi = false;
  bool has_internal_subset = false;
};

// The child element of a node, or null for text and instructions.
inline const XmlElement* as_element(const XmlNode& node) {
  const auto* e = std::get_if<std::unique_ptr<XmlElement>>(&node);
  return e ? e->get() : nullptr;
}

}  // namespace dravik_qes_core::verify::tree
