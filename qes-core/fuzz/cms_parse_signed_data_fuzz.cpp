// Fuzz target: decoding a CMS SignedData, with the crls retry.
#include <cstdint>
#include <span>

#include "cms/signed_data.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)dravik_qes_core::cms::cms_parse_signed_data(std::span(data, size));
  return 0;
}
