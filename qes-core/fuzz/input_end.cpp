// The fuzz build's first stop for every input: the fuzz targets are linked with --wrap=LLVMFuzzerTestOneInput
// (dravik_fuzz_target), so libFuzzer calls this, which runs the target and then empties this thread's OpenSSL
// error queue.
//
// A refused decoding leaves its errors, with their allocated texts, in the queue until later errors push them
// out, so the allocations of an input no longer balance its frees. libFuzzer takes such an input for a possible
// leak and scans the whole heap after it; with the queue left filled that came after almost every input, and the
// targets that reach OpenSSL's decoders ran many times slower. A real leak still unbalances its input and is
// still found.
#include <cstddef>
#include <cstdint>

#include <openssl/err.h>

extern "C" int __real_LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

extern "C" int __wrap_LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int result = __real_LLVMFuzzerTestOneInput(data, size);
  ERR_clear_error();
  return result;
}
