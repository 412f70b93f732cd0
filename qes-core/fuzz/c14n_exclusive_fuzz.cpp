// Fuzz target: exclusive canonical XML of every parsed document and of each element as an apex.
#include <cstdint>
#include <span>

#include "verify/c14n/c14n.h"
#include "verify/tree/tree_parse.h"

namespace {
namespace tree = dravik_qes_core::verify::tree;
namespace c14n = dravik_qes_core::verify::c14n;

void apexes(const tree::XmlElement& root, const tree::XmlElement& at, int& budget) {
  for (const auto& child : at.children) {
    const tree::XmlElement* e = tree::as_element(child);
    // The null test comes first, so children that are not elements use up no budget. The counter
    // is shared by reference across the recursion, which caps the whole depth-first walk rather
    // than each level.
    if (e == nullptr || budget-- <= 0) continue;
    // The path from the root supplies the namespaces declared on ancestors, which an apex cut out
    // of its document may still use.
    const auto path = tree::xml_path_to(root, *e);
    (void)c14n::c14n_exclusive_subtree(*e, tree::xml_in_scope_namespaces(*path));
    apexes(root, *e, budget);
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto t = tree::xml_tree_parse(std::span(data, size), 100000, 64u << 20);
  if (!t) return 0;
  c14n::DigestSink sink(c14n::DigestKind::Sha256);
  c14n::c14n_exclusive_document(*t->root, nullptr, sink);
  (void)sink.finish();
  // Each apex is canonicalised with its whole subtree, so deep nesting without a cap would make
  // the work grow quadratically.
  int budget = 64;
  apexes(*t->root, *t->root, budget);
  return 0;
}
