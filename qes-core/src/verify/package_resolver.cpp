/*
 * Maps a signature's detached reference to bytes in two steps: a URI that fails the byte tests is
 * refused before the entries are looked at, and the rest must equal an entry name byte for byte.
 */
#include "verify/package_resolver.h"

namespace dravik_qes_core::verify {

std::optional<std::span<const std::uint8_t>> resolve_package_reference(const PackageContext& context,
                                                                       std::string_view uri) {
  if (uri.empty()) return std::nullopt;
  // Plain byte tests, in this order; nothing is decoded or normalised first.
  if (uri.find("://") != std::string_view::npos || uri.starts_with('/') || uri.find("..") != std::string_view::npos ||
      uri.find('%') != std::string_view::npos || uri.find('\\') != std::string_view::npos ||
      uri.find(':') != std::string_view::npos) {
    // An entry whose own stored name holds one of these patterns, such as "a:b.xml", can therefore
    // never be resolved.
    return std::nullopt;
  }
  for (const PackageEntry& entry : context.entries) {
    if (entry.name == uri) return entry.content;
  }
  return std::nullopt;
}

}  // namespace dravik_qes_core::verify
