// Test material of the extra-roots store alone: an embedded root read from the system's certificate
// collection, and the store's warning lines picked out of a captured log.
#pragma once

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace store_test {

using Der = std::vector<std::uint8_t>;

// DigiCert Global Root G2 from the system's collection, which the program also carries built in.
inline std::optional<Der> embedded_root_copy() {
  const char* path = "/usr/share/ca-certificates/mozilla/DigiCert_Global_Root_G2.crt";
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path, "r"), BIO_free);
  if (!bio) return std::nullopt;
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
  if (!cert) return std::nullopt;
  unsigned char* out = nullptr;
  const int len = i2d_X509(cert.get(), &out);
  if (len <= 0) return std::nullopt;
  Der der(out, out + len);
  OPENSSL_free(out);
  return der;
}

// Warning lines of `log` that end with `message` (the logger puts time and level in front).
inline int warning_count(std::string_view log, std::string_view message) {
  int n = 0;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string_view::npos) end = log.size();
    const std::string_view line = log.substr(start, end - start);
    if (line.ends_with(message) && line.find(" WARN ") != std::string_view::npos) ++n;
    start = end + 1;
  }
  return n;
}

}  // namespace store_test
