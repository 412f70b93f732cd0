// Resolves the detached references of an XML signature inside a signed package to entries of that package,
// and to nothing outside it: no file system, no network, no decoding of the reference.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace dravik_qes_core::verify {

// A view of one entry the caller holds: its path inside the container as stored, and its bytes.
struct PackageEntry {
  std::string_view name;
  std::span<const std::uint8_t> content;
};

// Borrows the caller's entries for as long as the verification runs.
struct PackageContext {
  std::span<const PackageEntry> entries;
};

// The content of the first entry named exactly `uri`; nothing for a URI that is empty or holds "://",
// a leading "/", "..", "%", a backslash or ":".
std::optional<std::span<const std::uint8_t>> resolve_package_reference(const PackageContext& context,
                                                                       std::string_view uri);

}  // namespace dravik_qes_core::verify
