/*
 * Builds the scope that ties a signature to its ancestor path, and offers the namespace and child
 * lookups used with it. The scope holds plain pointers into the tree, so the tree must outlive it.
 */
#include "verify/xades/scope.h"

namespace dravik_qes_core::verify::xades {

std::optional<SignatureScope> signature_scope(const XmlTree& tree, const XmlElement& signature) {
  if (!tree.root) return std::nullopt;
  // The root has no ancestors, so its path holds just the signature itself.
  if (&signature == tree.root.get()) return signature_scope_with(tree, signature, {});
  auto path = tree::xml_path_to(*tree.root, signature);
  if (!path) return std::nullopt;
  return signature_scope_with(tree, signature, std::move(*path));
}

SignatureScope signature_scope_with(const XmlTree& tree, const XmlElement& signature, tree::ElementPath ancestors) {
  SignatureScope scope;
  scope.tree = &tree;
  scope.signature = &signature;
  scope.path = std::move(ancestors);
  // Completes the path, so callers must pass ancestors without the signature.
  scope.path.push_back(&signature);
  return scope;
}

std::string namespace_under(std::span<const XmlElement* const> parents, const XmlElement& element) {
  return tree::xml_namespace_uri(parents, element);
}

std::vector<const XmlElement*> child_elements(const XmlElement& element) {
  std::vector<const XmlElement*> out;
  for (const auto& child : element.children) {
    if (const XmlElement* e = tree::as_element(child)) out.push_back(e);
  }
  return out;
}

}  // namespace dravik_qes_core::verify::xades
