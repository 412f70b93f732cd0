// Fuzz target: the raw PDF signature finder with revision states, and the covered bytes of what it accepts.
#include <cstdint>
#include <string_view>

#include "verify/pdf_signatures.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace v = dravik_qes_core::verify;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const v::SignatureScan scan = v::pdf_collect_signatures(bytes);
  for (const auto& e : scan.entries) (void)v::byte_range_slices(e, bytes);
  return 0;
}
