// Fuzz target: a CAdES signature file verified with and without a detached content.
#include <cstdint>
#include <optional>
#include <span>

#include "verify/cades_verify.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace v = dravik_qes_core::verify;
  constexpr std::int64_t kNow = 1767225600;  // 2026-01-01T00:00:00Z
  const std::span<const std::uint8_t> input(data, size);
  (void)v::verify_cades(input, std::nullopt, {}, kNow);
  (void)v::verify_cades(input, input.last(size / 3), {}, kNow);
  return 0;
}
