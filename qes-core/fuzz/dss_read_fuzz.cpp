// Fuzz target: reading the document security store of arbitrary PDF bytes.
#include <cstdint>
#include <string_view>

#include "verify/dss.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace v = dravik_qes_core::verify;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)v::dss_has_decodable_item(v::dss_read(bytes));
  return 0;
}
