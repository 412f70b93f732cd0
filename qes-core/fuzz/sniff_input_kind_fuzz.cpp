// Fuzz target: input sniffing and the detached-signature test over arbitrary bytes.
#include <cstdint>
#include <string_view>

#include "verify/sniff.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)dravik_qes_core::verify::sniff_input_kind(bytes);
  (void)dravik_qes_core::verify::is_cms_signature_file(bytes);
  return 0;
}
