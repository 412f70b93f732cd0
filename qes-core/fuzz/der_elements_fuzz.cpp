// Fuzz target: the tolerant DER walkers over arbitrary bytes, and the BER rewrite to definite lengths, whose
// output must read back as one definite element.
#include <cstdint>
#include <span>

#include <cstdlib>

#include "asn1/ber_definite.h"
#include "asn1/der_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace walk = dravik_qes_core::asn1::walk;
  const std::span<const std::uint8_t> bytes(data, size);
  if (auto els = walk::der_elements(bytes)) {
    for (const auto& e : *els) (void)walk::der_elements(e.content);
  }
  (void)walk::der_sequence_children(bytes);
  (void)walk::der_element_len(bytes);
  const auto length = dravik_qes_core::asn1::ber_element_len(bytes);
  const auto definite = dravik_qes_core::asn1::ber_definite(bytes);
  if (length.has_value() != definite.has_value()) std::abort();
  if (definite && walk::der_element_len(*definite) != definite->size()) std::abort();
  return 0;
}
