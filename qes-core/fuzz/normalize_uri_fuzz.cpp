// Fuzz target: URI normalisation of distribution-point names, the fetch URL test and the package resolver.
#include <cstdint>
#include <string_view>

#include "trust/crl_read.h"
#include "trust/revocation_fetch.h"
#include "verify/package_resolver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace tr = dravik_qes_core::trust;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string once = tr::normalize_uri(text);
  // Normalising is idempotent: a second pass changes nothing.
  if (tr::normalize_uri(once) != once) __builtin_trap();
  (void)tr::is_http_url(text);
  static const std::uint8_t content[] = {1, 2};
  static const std::vector<dravik_qes_core::verify::PackageEntry> entries = {{"a/b.xml", content}};
  (void)dravik_qes_core::verify::resolve_package_reference({entries}, text);
  return 0;
}
