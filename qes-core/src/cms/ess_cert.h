// ESS signing-certificate-v2 identifiers on the signing side: building them from a certificate and encoding them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cms/error.h"

namespace dravik_qes_core::cms {

struct IssuerSerial {
  // The issuer as general names; each entry is the DER of a Name, written as a directoryName.
  std::vector<std::vector<std::uint8_t>> directory_names;
  // Big-endian INTEGER content bytes of the serial number.
  std::vector<std::uint8_t> serial_number;
  bool operator==(const IssuerSerial&) const = default;
};

// One ESSCertIDv2 without hashAlgorithm (SHA-256 by default).
struct EssCertIdV2 {
  std::vector<std::uint8_t> cert_hash;
  std::optional<IssuerSerial> issuer_serial;
  bool operator==(const EssCertIdV2&) const = default;
};

// The one identifier of a signer certificate: SHA-256 of its DER, its issuer and serial
// (also known as signer_identity_from_cert).
std::expected<std::vector<EssCertIdV2>, CmsError> ess_cert_ids_for_signer(
    std::span<const std::uint8_t> cert_der);

// DER of one ESSCertIDv2.
std::vector<std::uint8_t> ess_cert_id_v2_entry_der(const EssCertIdV2& id);

// DER of SEQUENCE OF ESSCertIDv2, the records in order; an error text when DER cannot carry it.
std::expected<std::vector<std::uint8_t>, std::string> ess_cert_id_v2_der(const std::vector<EssCertIdV2>& ids);

}  // namespace dravik_qes_core::cms
