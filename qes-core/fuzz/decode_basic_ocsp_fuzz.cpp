// Fuzz target: OCSP response decoding, authentication and the OCSP half of the revocation check.
#include <cstdint>
#include <span>

#include "revocation_input.h"
#include "trust/ocsp.h"
#include "trust/revocation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace tr = dravik_qes_core::trust;
  const std::span<const std::uint8_t> bytes(data, size);
  (void)tr::decode_basic_ocsp(bytes);
  const auto in = dravik_fuzz::split_revocation_input(bytes);
  const std::int64_t poe = 1800000000;
  for (bool relaxed : {false, true}) (void)tr::check_leaf_ocsp(in.path, {in.material}, poe, relaxed);
  const std::vector<std::vector<std::uint8_t>> blobs = {in.material};
  (void)tr::count_unauthenticated_revocation({}, blobs, in.path);
  return 0;
}
