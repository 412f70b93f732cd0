// Fuzz target: the Office macro scan (packages and compound files) and its part attribute test.
#include <cstdint>
#include <string_view>

#include "verify/office_macro_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace v = dravik_qes_core::verify;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)v::office_macro_scan(bytes);
  (void)v::part_reveals_macros(bytes.substr(0, 1 << 16));
  return 0;
}
