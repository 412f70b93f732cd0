// Fuzz target: the XML tree reader under small limits.
#include <cstdint>
#include <span>

#include "verify/tree/tree_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)dravik_qes_core::verify::tree::xml_tree_parse(std::span(data, size), 100000, 64u << 20);
  return 0;
}
