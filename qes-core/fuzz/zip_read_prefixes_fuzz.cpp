// Fuzz target: the ZIP reader's prefix listing over arbitrary archives.
#include <cstdint>
#include <string_view>

#include "verify/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)dravik_qes_core::verify::zip_read_prefixes(bytes, 4096);
  (void)dravik_qes_core::verify::zip_read_prefixes(bytes, 0);
  return 0;
}
