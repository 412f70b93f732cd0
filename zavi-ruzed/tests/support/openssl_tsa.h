// A time-stamping authority for tests made of `openssl ts -reply`: its own key, certificate and serial file in a temporary folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace dravik_zozo_derez::testsupport {

class OpensslTsa {
 public:
  OpensslTsa();  // a P-256 key and a self-signed certificate with the timeStamping purpose
  ~OpensslTsa();
  OpensslTsa(const OpensslTsa&) = delete;
  OpensslTsa& operator=(const OpensslTsa&) = delete;

  // A granted TimeStampResp (DER) for a SHA-256 digest given as hex.
  std::vector<std::uint8_t> reply_for_digest(const std::string& sha256_hex);
  // Its timeStampToken alone (the ContentInfo).
  static std::vector<std::uint8_t> token_of(const std::vector<std::uint8_t>& reply);
  // `openssl ts -reply -in <r> -text` of a reply.
  std::string reply_text(const std::vector<std::uint8_t>& reply);
  // Whether `openssl ts -verify -digest <hex> -in <r> -CAfile <cert>` accepts the reply.
  bool verifies(const std::vector<std::uint8_t>& reply, const std::string& sha256_hex);

  const std::filesystem::path& cert_file() const { return cert_; }

 private:
  std::filesystem::path dir_, cert_, key_, config_;
  int counter_ = 0;
};

std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& path);
void write_file_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

}  // namespace dravik_zozo_derez::testsupport
