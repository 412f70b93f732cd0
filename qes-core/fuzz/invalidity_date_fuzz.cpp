// Fuzz target: the invalidityDate reader, with its repair of fractional seconds.
#include <cstdint>
#include <span>

#include "trust/crl_read.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace tr = dravik_qes_core::trust;
  const std::span<const std::uint8_t> bytes(data, size);
  (void)tr::invalidity_date_value(bytes);
  (void)tr::der_generalized_time(bytes);
  return 0;
}
