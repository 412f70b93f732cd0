// The one place where the benchmark reaches a card: the signing certificate and the signature over a digest.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace dravik_bench {

class CardSigner {
 public:
  virtual ~CardSigner() = default;
  virtual const std::vector<std::uint8_t>& certificate() const = 0;
  // The raw signature over the digest of the signed attributes, as the card returns it.
  virtual std::expected<std::vector<std::uint8_t>, std::string> sign(const std::vector<std::uint8_t>& digest) = 0;
};

// The first signing certificate of the first token of the module, signing
// through sealrunner (protocol 2) as the desktop program does.
std::expected<std::unique_ptr<CardSigner>, std::string> open_card_signer(const std::string& module_path,
                                                                         std::string pin);

// A software key (PEM) and its certificate (DER), for measuring the engine alone.
std::expected<std::unique_ptr<CardSigner>, std::string> open_soft_signer(const std::string& key_pem_path,
                                                                         const std::string& cert_der_path);

}  // namespace dravik_bench
