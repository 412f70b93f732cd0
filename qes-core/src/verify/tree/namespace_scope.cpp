// Namespace bindings by prefix, undone frame by frame, and the declarations XML Namespaces 1.0 forbids.
#include "verify/tree/namespace_scope.h"

#include <fmt/format.h>

namespace dravik_qes_core::verify::tree {

// `frames_` holds lengths of `log_`, and `log_` the prefixes in binding order. With frames 0 and 2
// and five entries in the log, closing undoes the last three bindings and leaves two.
void NamespaceScope::close() {
  if (frames_.empty()) return;
  const std::size_t from = frames_.back();
  frames_.pop_back();
  while (log_.size() > from) {
    auto it = bound_.find(log_.back());
    it->second.pop_back();
    // Empty stacks are removed because lookup calls back() on whatever it finds.
    if (it->second.empty()) bound_.erase(it);
    log_.pop_back();
  }
}

// Returns a message when the declaration is forbidden. All tests come before the first change, so
// a refused one leaves the bindings as they were.
std::optional<std::string> NamespaceScope::bind(std::string_view prefix, const SharedString& uri) {
  if (prefix == "xmlns") return std::string("the prefix xmlns is declared");
  if (prefix == "xml") {
    if (uri.view() != kXmlNamespace) return std::string("the prefix xml is bound to another namespace");
    return std::nullopt;  // always bound: nothing to add
  }
  if (uri.view() == kXmlNamespace) return fmt::format("the XML namespace is bound to '{}'", prefix.substr(0, 64));
  if (uri.view() == kXmlnsNamespace) return std::string("the xmlns namespace is declared");
  if (!prefix.empty() && uri.empty()) return fmt::format("the prefix '{}' is bound to no namespace", prefix.substr(0, 64));
  log_.emplace_back(prefix);
  bound_[log_.back()].push_back(uri);
  return std::nullopt;
}

// An unbound default prefix means no namespace and gives an empty string; another unbound prefix
// gives no result.
std::optional<SharedString> NamespaceScope::lookup(std::string_view prefix) const {
  if (prefix == "xml") return xml_;
  const auto it = bound_.find(std::string(prefix));
  if (it == bound_.end()) {
    if (prefix.empty()) return SharedString();
    return std::nullopt;
  }
  return it->second.back();
}

}  // namespace dravik_qes_core::verify::tree
