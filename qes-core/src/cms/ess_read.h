// Reading the ESS signing-certificate attributes of a SignerInfo (v2, and the older v1 with its SHA-1 hash): the
// first certificate hash, and the digest of a certificate to compare with it.
#pragma once

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "cms/signed_data.h"
#include "x509/sig_alg.h"

namespace dravik_qes_core::cms {

struct EssCertHash {
  std::vector<std::uint8_t> cert_hash;  // as stored; its length is not checked here
  x509::DigestAlgId id = x509::DigestAlgId::Sha256;
  // The version 1 attribute's hash: always SHA-1, whatever `id` says.
  bool sha1 = false;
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

// Only signingCertificate (1.2.840.113549.1.9.16.2.12): the first ESSCertID's certHash, marked SHA-1.
EssReading read_signing_certificate_v1(const SignerInfo& si);

// The binding a signer states: a usable v2 hash, else a usable v1 hash; else Unreadable when either attribute is
// present but unusable, Absent when neither is there. RFC 3161 makes the v1 attribute mandatory in timestamp
// tokens and most authorities and PDF tools still write it, so both forms bind alike.
EssReading read_signing_certificate(const SignerInfo& si);

// The digest of a certificate's DER that `hash` is compared with.
std::vector<std::uint8_t> ess_cert_digest(const EssCertHash& hash, std::span<const std::uint8_t> cert_der);

}  // namespace dravik_qes_core::cms
