// Fuzz target: the whole verification of one input through the one entry, offline at a fixed time, and the
// same bytes once more as the detached content of a CMS signature.
#include <cstdint>
#include <optional>
#include <span>

#include "verify/dispatch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace v = dravik_qes_core::verify;
  constexpr std::int64_t kNow = 1767225600;  // 2026-01-01T00:00:00Z
  const std::span<const std::uint8_t> input(data, size);
  (void)v::verify_file_dispatch(input, std::nullopt, {}, kNow);
  (void)v::verify_file_dispatch(input, input.first(size / 2), {}, kNow);
  return 0;
}
