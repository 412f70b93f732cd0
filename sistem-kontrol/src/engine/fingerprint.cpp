// SipHash-1-3 through OpenSSL's MAC interface.
#include "engine/fingerprint.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <variant>

namespace dravik_sistem_kontrol::engine {

namespace {

// One deleter with an overload for each handle type serves both smart pointers below.
struct MacDeleter {
  void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

// The fingerprint has no value that means failure, so a failed call ends the process instead of
// returning a number that would pass for a real one.
[[noreturn]] void hash_unavailable() {
  // SipHash is part of OpenSSL's default provider; a build without it cannot run.
  std::fputs("engine: SipHash is not available in this OpenSSL\n", stderr);
  std::abort();
}

std::uint64_t siphash13_zero_key(const std::string& data) {
  std::unique_ptr<EVP_MAC, MacDeleter> mac(EVP_MAC_fetch(nullptr, "SIPHASH", nullptr));
  if (!mac) hash_unavailable();
  std::unique_ptr<EVP_MAC_CTX, MacDeleter> ctx(EVP_MAC_CTX_new(mac.get()));
  if (!ctx) hash_unavailable();
  std::array<unsigned char, 16> key{};
  // The parameter array stores pointers to these variables, so they must stay alive until
  // `EVP_MAC_init` has read them.
  unsigned int c_rounds = 1;
  unsigned int d_rounds = 3;
  std::size_t size = 8;
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
      OSSL_PARAM_construct_end(),
  };
  if (EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1 ||
      EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    hash_unavailable();
  }
  std::array<unsigned char, 8> out{};
  std::size_t written = 0;
  if (EVP_MAC_final(ctx.get(), out.data(), &written, out.size()) != 1 || written != 8) hash_unavailable();
  std::uint64_t v = 0;
  // The first output byte becomes the lowest, so the number is the same whatever the byte order of
  // the machine.
  for (std::size_t i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(out[i]) << (8 * i);
  return v;
}

}  // namespace

// Module order and duplicates do not matter: a certificate listed by two modules counts once.
std::uint64_t fingerprint_certs(const std::vector<real::ModuleDiagnosis>& diagnoses) {
  std::vector<std::string> thumbprints;
  for (const real::ModuleDiagnosis& d : diagnoses) {
    if (const auto* listed = std::get_if<real::ListingCertificates>(&d.listing)) {
      for (const auto& cert : listed->certs) thumbprints.push_back(cert.thumbprint);
    }
  }
  // Sorting has to come first, because `unique` only drops equal neighbours.
  std::sort(thumbprints.begin(), thumbprints.end());
  thumbprints.erase(std::unique(thumbprints.begin(), thumbprints.end()), thumbprints.end());
  std::string data;
  std::uint64_t count = thumbprints.size();
  // A count of 2 is written as 02 followed by seven zero bytes.
  for (int i = 0; i < 8; ++i) data.push_back(static_cast<char>((count >> (8 * i)) & 0xFF));
  for (const std::string& t : thumbprints) {
    // The end byte keeps text borders visible: without it, "ab", "c" and "a", "bc" would feed the
    // same bytes to the hash.
    data += t;
    data.push_back(static_cast<char>(0xFF));
  }
  return siphash13_zero_key(data);
}

}  // namespace dravik_sistem_kontrol::engine
