// Forwarding definitions of a lazily loaded library's functions (see lazy_library.h). Each definition has
// the exact signature of the library's own declaration (a mismatch does not compile), looks the function up
// once and calls it; without the library it gives the stated failure value.
#pragma once

#include <atomic>

#include "platform/lazy/lazy_library.h"

namespace dravik_platform::lazy {

template <typename Fn>
Fn resolved(Library library, const char* name, std::atomic<void*>& cache) {
  void* f = cache.load(std::memory_order_acquire);
  if (f == nullptr) {
    f = function(library, name);
    cache.store(f, std::memory_order_release);
  }
  return reinterpret_cast<Fn>(f);
}

}  // namespace dravik_platform::lazy

// A function that returns a value: `failed` when the library is missing.
#define DRAVIK_FORWARD(lib, ret, name, params, args, failed)                                              \
  extern "C" ret name params {                                                                            \
    static std::atomic<void*> cache{nullptr};                                                             \
    auto f = ::dravik_platform::lazy::resolved<decltype(&name)>(::dravik_platform::lazy::Library::lib,    \
                                                                #name, cache);                            \
    if (f == nullptr) return failed;                                                                      \
    return f args;                                                                                        \
  }

// A function without a result: nothing happens when the library is missing.
#define DRAVIK_FORWARD_VOID(lib, name, params, args)                                                      \
  extern "C" void name params {                                                                           \
    static std::atomic<void*> cache{nullptr};                                                             \
    auto f = ::dravik_platform::lazy::resolved<decltype(&name)>(::dravik_platform::lazy::Library::lib,    \
                                                                #name, cache);                            \
    if (f != nullptr) f args;                                                                             \
  }
