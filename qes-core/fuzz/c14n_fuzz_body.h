// Shared body of the canonical-XML fuzz targets: one form of canonical XML over every parsed
// document, and over each element as an apex.
#pragma once

#include <cstdint>
#include <span>

#include "verify/c14n/c14n.h"
#include "verify/tree/tree_parse.h"

namespace c14n_fuzz {
namespace tree = dravik_qes_core::verify::tree;
namespace c14n = dravik_qes_core::verify::c14n;

using DocumentForm = void (*)(const tree::XmlElement&, const tree::XmlElement*, c14n::CanonicalSink&);
using SubtreeForm = std::string (*)(const tree::XmlElement&, const c14n::NamespaceMap&);

inline void apexes(const tree::XmlElement& root, const tree::XmlElement& at, SubtreeForm subtree, int& budget) {
  for (const auto& child : at.children) {
    const tree::XmlElement* e = tree::as_element(child);
    if (e == nullptr || budget-- <= 0) continue;
    const auto path = tree::xml_path_to(root, *e);
    (void)subtree(*e, tree::xml_in_scope_namespaces(*path));
    apexes(root, *e, subtree, budget);
  }
}

inline int run(const std::uint8_t* data, std::size_t size, DocumentForm document, SubtreeForm subtree) {
  const auto t = tree::xml_tree_parse(std::span(data, size), 100000, 64u << 20);
  if (!t) return 0;
  c14n::DigestSink sink(c14n::DigestKind::Sha256);
  document(*t->root, nullptr, sink);
  (void)sink.finish();
  int budget = 64;
  apexes(*t->root, *t->root, subtree, budget);
  return 0;
}

}  // namespace c14n_fuzz
