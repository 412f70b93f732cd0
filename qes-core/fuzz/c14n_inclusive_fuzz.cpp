// Fuzz target: inclusive canonical XML of every parsed document and of each element as an apex.
#include "c14n_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return c14n_fuzz::run(data, size, c14n_fuzz::c14n::c14n_inclusive_document, c14n_fuzz::c14n::c14n_inclusive_subtree);
}
