// Fuzz target: the same PDF bytes read from the bytes and by qpdf (the two roads of the content scan and the object
// walks). Any difference in the table, an object's value, what the walk learns of an object it does not build, or
// the scan's verdict is a crash, with the difference printed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "../tests/support/road_agreement.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (const auto difference = dravik_test::roads::road_difference(bytes)) {
    std::fprintf(stderr, "pdf roads differ: %s\n", difference->c_str());
    std::abort();
  }
  return 0;
}
