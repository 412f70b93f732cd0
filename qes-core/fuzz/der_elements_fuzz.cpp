// Fuzz target: the tolerant DER walkers over arbitrary bytes.
#include <cstdint>
#include <span>

#include "asn1/der_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace walk = dravik_qes_core::asn1::walk;
  const std::span<const std::uint8_t> bytes(data, size);
  if (auto els = walk::der_elements(bytes)) {
    for (const auto& e : *els) (void)walk::der_elements(e.content);
  }
  (void)walk::der_sequence_children(bytes);
  (void)walk::der_element_len(bytes);
  return 0;
}
