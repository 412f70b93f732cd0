// Inclusive and exclusive canonical XML of a tree element, whole documents streamed into a sink.
#pragma once

#include <string>
#include <string_view>

#include "verify/c14n/canonical_sink.h"
#include "verify/tree/accessors.h"
#include "verify/tree/xml_tree.h"

namespace dravik_qes_core::verify::c14n {

using tree::NamespaceMap;
using tree::XmlElement;

// The document element with empty namespace context; `leave_out` (the enveloped signature), wherever it
// occurs as a child element, is skipped with its subtree.
void c14n_inclusive_document(const XmlElement& root, const XmlElement* leave_out, CanonicalSink& sink);
void c14n_exclusive_document(const XmlElement& root, const XmlElement* leave_out, CanonicalSink& sink);

// `element` as the apex of a subset, with the in-scope namespaces of its ancestors. Attributes of the
// xml namespace are not inherited from the ancestors (callers refuse that case).
std::string c14n_inclusive_subtree(const XmlElement& element, const NamespaceMap& inherited);
std::string c14n_exclusive_subtree(const XmlElement& element, const NamespaceMap& inherited);

// The prefix, a colon and the local name; just the local name when the prefix is empty.
std::string xml_qname(std::string_view prefix, std::string_view local);

void c14n_escape_text(std::string_view text, CanonicalSink& sink);
void c14n_escape_attr(std::string_view text, CanonicalSink& sink);

}  // namespace dravik_qes_core::verify::c14n
