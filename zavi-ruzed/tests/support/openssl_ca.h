// Revocation data as the openssl command line writes it for an issuer made in a test: its CA database
// (`openssl ca -revoke`), its CRLs (`openssl ca -gencrl`) and its OCSP responder's answers (`openssl ocsp -index`).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kit/cert_factory.h"

namespace dravik_zozo_derez::testsupport {

class OpensslCa {
 public:
  // The database, configuration and the issuer's PEM files go into `dir`, which must exist.
  OpensslCa(std::filesystem::path dir, const dravik_test::Issued& issuer);

  enum class Reason { KeyCompromise, Hold };
  // Adds `cert` to the database as revoked for `reason` (certificateHold with holdInstructionReject for Hold).
  void revoke(const std::vector<std::uint8_t>& cert, Reason reason);
  // Adds `cert` to the database as valid, so that the responder knows it.
  void add_valid(const std::vector<std::uint8_t>& cert);
  // A CRL (DER) of everything revoked so far; `last_update`, when given, backdates it.
  std::vector<std::uint8_t> crl(std::optional<std::int64_t> last_update = std::nullopt);
  // The responder's signed answer (DER) about `cert`, for a request without a nonce.
  std::vector<std::uint8_t> ocsp_response(const std::vector<std::uint8_t>& cert);

 private:
  std::filesystem::path cert_file(const std::vector<std::uint8_t>& cert);
  std::filesystem::path dir_, config_, issuer_pem_, issuer_key_;
  int files_ = 0;
};

}  // namespace dravik_zozo_derez::testsupport
