// ds:Object content, QualifyingProperties bounds, the ASiC signatures root and package digest items.
#include "verify/xmldsig/objects.h"

namespace dravik_qes_core::verify::xmldsig {

// Answers structural questions about signature containers: whether an Object belongs to XMLDSig
// and holds real content, which QualifyingProperties it has, and whether a root is a plain ASiC
// list of signatures. Namespaces are resolved from the tree root, so where a tree has no root the
// namespace tests fail instead of guessing. The two cursor readers share one pattern: each call
// advances the caller's ElementCursor and returns the next usable item, or nothing at the end.
bool is_ds_element(const XmlTree& tree, const XmlElement& element, std::string_view local) {
  return element.local == local && tree.root && tree::xml_namespace_uri(*tree.root, element) == kDsigNamespace;
}

bool object_carries_content(const XmlTree& tree, const XmlElement& object) {
  if (!tree::xml_is_white_space_only(tree::xml_text(object))) return true;
  const XmlElement* only = nullptr;
  std::size_t count = 0;
  for (const auto& child : object.children) {
    if (const XmlElement* e = tree::as_element(child)) {
      only = e;
      ++count;
    }
  }
  // Only an Object whose single element is a XAdES QualifyingProperties counts as carrying
  // nothing. An empty Object (count 0) and one with two elements both count as content.
  if (count != 1) return true;
  return !(only->local == "QualifyingProperties" && tree.root &&
           is_xades_namespace(tree::xml_namespace_uri(*tree.root, *only)));
}

bool is_content_object(const XmlTree& tree, const XmlElement& element) {
  return is_ds_element(tree, element, "Object") && object_carries_content(tree, element);
}

std::optional<std::vector<const XmlElement*>> object_qualifying_properties(const XmlElement& object) {
  std::vector<const XmlElement*> out;
  for (const auto& child : object.children) {
    const XmlElement* e = tree::as_element(child);
    if (e == nullptr || e->local != "QualifyingProperties") continue;
    out.push_back(e);
    // Four are still returned; the fifth ends the scan with none, which
    // check_signed_properties_reference reports as too many. Namespaces are not looked at here, so
    // callers filter the list themselves.
    if (out.size() == 5) return std::nullopt;
  }
  return out;
}

const XmlElement* next_in_xades_namespace(ElementCursor& cursor, const XmlTree& tree) {
  while (cursor.pos < cursor.items.size()) {
    // The position moves before the test, so the next call resumes after the element returned and
    // skipped ones are not seen again.
    const XmlElement* e = cursor.items[cursor.pos++];
    if (tree.root && is_xades_namespace(tree::xml_namespace_uri(*tree.root, *e))) return e;
  }
  return nullptr;
}

bool is_asic_signatures_member(const XmlElement& root, const XmlElement& signature) {
  if (root.local != "XAdESSignatures") return false;
  const std::string ns = tree::xml_namespace_uri(root, root);
  if (ns.size() <= 25 || !ns.starts_with("http://uri.etsi.org/02918/")) return false;
  if (!tree::xml_is_white_space_only(tree::xml_text(root))) return false;
  // The children's path is just the root: resolve each child's namespace without a search.
  const XmlElement* const path[] = {&root};
  bool member = false;
  for (const auto& child : root.children) {
    const XmlElement* e = tree::as_element(child);
    if (e == nullptr) continue;
    // One foreign element rejects the whole root, even after the signature was found, which is why
    // the loop does not stop at a match.
    if (e->local != "Signature" || tree::xml_namespace_uri(path, *e) != kDsigNamespace) return false;
    // Compared by address: the signature must be this very node of the tree, not an equal one
    // elsewhere.
    if (e == &signature) member = true;
  }
  return member;
}

std::optional<std::string> element_text_compact(const XmlElement* element) {
  if (element == nullptr) return std::nullopt;
  // Line-wrapped Base64 thus compares equal to an unwrapped digest. A present but blank element
  // gives an empty string, not none.
  return tree::xml_strip_xml_space(tree::xml_text(*element));
}

std::optional<tree::NamespaceMap> namespaces_of_optional_path(const std::optional<tree::ElementPath>& path) {
  if (!path) return std::nullopt;
  return tree::xml_in_scope_namespaces(*path);
}

std::optional<DigestItem> next_digest_item(ElementCursor& cursor) {
  while (cursor.pos < cursor.items.size()) {
    const XmlElement* item = cursor.items[cursor.pos++];
    DigestItem out;
    const auto methods = tree::xml_descendants(*item, "DigestMethod");
    std::optional<std::string_view> alg;
    // The item's own Algorithm attribute is read only when there is no DigestMethod below it; a
    // DigestMethod lacking the attribute does not fall back to it.
    if (!methods.empty()) {
      alg = tree::xml_attr(methods.front()->attributes, "Algorithm");
    } else {
      alg = tree::xml_attr(item->attributes, "Algorithm");
    }
    if (alg && !alg->empty()) out.algorithm = std::string(*alg);
    const auto values = tree::xml_descendants(*item, "DigestValue");
    if (!values.empty()) out.value = tree::xml_strip_white_space(tree::xml_text(*values.front()));
    // An item with neither part is passed over, but one with only an algorithm or only a value is
    // returned, so callers must expect either to be missing.
    if (out.algorithm || !out.value.empty()) return out;
  }
  return std::nullopt;
}

}  // namespace dravik_qes_core::verify::xmldsig
