// Counts the bytes handed to a digest in this test program: libcrypto's digest entry points are wrapped (the
// real ones do the work), so a test can measure how often a step reads a file where it costs. Include this file
// in exactly one source of a test program: it defines the wrappers.
#pragma once

#include <dlfcn.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace dravik_test::digest_counter {

inline std::atomic<bool> counting{false};
inline std::atomic<std::uint64_t> digested{0};
// A wrapped entry point that libcrypto calls itself (EVP_Digest feeding EVP_DigestUpdate) counts once.
inline thread_local int depth = 0;

struct Outer {
  explicit Outer(std::size_t n) {
    if (depth++ == 0 && counting.load()) digested += n;
  }
  ~Outer() { --depth; }
  Outer(const Outer&) = delete;
  Outer& operator=(const Outer&) = delete;
};

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// The bytes digested while one of these lives (on every thread of the program).
class Counting {
 public:
  Counting() {
    digested = 0;
    counting = true;
  }
  ~Counting() { counting = false; }
  Counting(const Counting&) = delete;
  Counting& operator=(const Counting&) = delete;
  std::uint64_t bytes() const { return digested.load(); }
};

}  // namespace dravik_test::digest_counter

extern "C" int EVP_DigestUpdate(EVP_MD_CTX* ctx, const void* data, size_t count) {
  static const auto next = dravik_test::digest_counter::real<int (*)(EVP_MD_CTX*, const void*, size_t)>("EVP_DigestUpdate");
  dravik_test::digest_counter::Outer outer(count);
  return next(ctx, data, count);
}

extern "C" int EVP_Digest(const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type,
                          ENGINE* impl) {
  static const auto next = dravik_test::digest_counter::real<int (*)(const void*, size_t, unsigned char*,
                                                                     unsigned int*, const EVP_MD*, ENGINE*)>("EVP_Digest");
  dravik_test::digest_counter::Outer outer(count);
  return next(data, count, md, size, type, impl);
}

extern "C" unsigned char* SHA256(const unsigned char* data, size_t count, unsigned char* md) {
  static const auto next =
      dravik_test::digest_counter::real<unsigned char* (*)(const unsigned char*, size_t, unsigned char*)>("SHA256");
  dravik_test::digest_counter::Outer outer(count);
  return next(data, count, md);
}
