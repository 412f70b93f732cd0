// What the benchmarks that drive the program's services share: a key as PKCS#8 PEM for the signing child,
// and a coroutine run to its end on the program's runtime.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <asio/co_spawn.hpp>

#include <cstdlib>
#include <exception>
#include <future>
#include <string>
#include <utility>

#include "runtime/runtime.h"

namespace dravik_bench {

inline std::string pkcs8_pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PKCS8PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  return out;
}

// Blocks until the task ends on the runtime; a task that throws ends the benchmark.
template <class T>
T run_on(dravik_zozo_derez::runtime::Runtime& rt, asio::awaitable<T> task) {
  std::promise<T> p;
  auto f = p.get_future();
  asio::co_spawn(rt.io(), std::move(task), [&p](std::exception_ptr e, T v) {
    if (e) std::abort();
    p.set_value(std::move(v));
  });
  return f.get();
}

}  // namespace dravik_bench
