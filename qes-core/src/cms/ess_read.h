// Reading the ESS signing-certificate-v2 signed attribute of a SignerInfo: the first certificate hash.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "cms/signed_data.h"
#include "x509/sig_alg.h"

namespace dravik_qes_core::cms {

struct EssCertHash {
  std::vector<std::uint8_t> cert_hash;  // as stored; its length is not checked here
  x509::DigestAlgId id = x509::DigestAlgId::Sha256;
  bool operator==(const EssCertHash&) const = default;
};
struct EssAbsent {
  bool operator==(const EssAbsent&) const = default;
};
struct EssUnreadable {
  bool operator==(const EssUnreadable&) const = default;
};
using EssReading = std::variant<EssCertHash, EssAbsent, EssUnreadable>;

// Only signingCertificateV2 (1.2.840.113549.1.9.16.2.47) is read; the version 1 attribute counts as absent.
EssReading read_signing_certificate_v2(const SignerInfo& si);

}  // namespace dravik_qes_core::cms
