// The namespace bindings in scope while a document is parsed, with the constraints of XML Namespaces 1.0.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "verify/tree/shared_string.h"

namespace dravik_qes_core::verify::tree {

inline constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
inline constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";

// Each lookup and each change costs constant time whatever the depth, so a deep document with many
// declarations stays linear.
class NamespaceScope {
 public:
  // A frame for one element: its declarations are bound until `close`.
  void open() { frames_.push_back(log_.size()); }
  void close();
  // An English description when XML Namespaces forbids the declaration (the reserved prefixes and names, an
  // empty URI for a prefix).
  std::optional<std::string> bind(std::string_view prefix, const SharedString& uri);
  // The URI bound to `prefix` ("xml" is always bound; the empty prefix is the default namespace, empty when
  // none), or none when the prefix is not bound.
  std::optional<SharedString> lookup(std::string_view prefix) const;

 private:
  std::unordered_map<std::string, std::vector<SharedString>> bound_;
  std::vector<std::string> log_;  // the prefixes bound, in order, to undo at `close`
  std::vector<std::size_t> frames_;
  SharedString xml_{kXmlNamespace};
};

}  // namespace dravik_qes_core::verify::tree
