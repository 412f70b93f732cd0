/*
 * Finds out which certificate a signer claims, by reading the hash from the signing-certificate
 * attributes. The version 2 and version 1 readers each fetch their attribute's first value, check
 * that one element fills it, and pass it to reading(), which walks the DER shape.
 * read_signing_certificate tries version 2 first and reads version 1 only when that gave no hash.
 * ess_cert_digest then computes the value to compare with cert_hash, under the algorithm the
 * reading recorded.
 */
#include "cms/ess_read.h"

#include <optional>

#include "asn1/der.h"
#include "asn1/oid_text.h"
#include "cms/signer_attrs_read.h"
#include "x509/sig_alg.h"
#include "x509/signature_value.h"

namespace dravik_qes_core::cms {

namespace {

namespace der = asn1::der;
constexpr std::string_view kSigningCertificateV2 = "1.2.840.113549.1.9.16.2.47";
constexpr std::string_view kSigningCertificateV1 = "1.2.840.113549.1.9.16.2.12";

// IssuerSerial ::= SEQUENCE { issuer GeneralNames, serialNumber INTEGER }
bool issuer_serial(const der::Tlv& t) {
  if (t.tag != 0x30) return false;
  auto parts = der::split_elements(t.content);
  return parts && parts->size() == 2 && (*parts)[0].tag == 0x30 && (*parts)[1].tag == 0x02;
}

// The first entry's hash and algorithm under one of the two readings: entries that begin with the certHash
// (hashAlgorithm left out, SHA-256), or entries that carry the hashAlgorithm.
std::optional<std::optional<EssCertHash>> reading(std::span<const std::uint8_t> value, bool with_algorithm) {
  auto outer = der::whole_element(value, 0x30);
  if (!outer) return std::nullopt;
  auto fields = der::split_elements(outer->content);
  if (!fields || fields->empty() || fields->size() > 2 || (*fields)[0].tag != 0x30) return std::nullopt;
  if (fields->size() == 2 && (*fields)[1].tag != 0x30) return std::nullopt;  // policies
  auto entries = der::split_elements((*fields)[0].content);
  if (!entries) return std::nullopt;
  std::optional<EssCertHash> first;
  // Later entries are checked as strictly as the first, though their hashes are not kept, so one
  // malformed entry rejects the whole reading.
  for (const der::Tlv& entry : *entries) {
    if (entry.tag != 0x30) return std::nullopt;
    auto parts = der::split_elements(entry.content);
    if (!parts) return std::nullopt;
    std::size_t i = 0;
    x509::DigestAlgId id = x509::DigestAlgId::Sha256;
    if (with_algorithm) {
      if (parts->empty() || (*parts)[0].tag != 0x30) return std::nullopt;
      auto alg = der::split_elements((*parts)[0].content);
      if (!alg || alg->empty() || alg->size() > 2 || (*alg)[0].tag != 0x06) return std::nullopt;
      auto oid = asn1::oid_of_element((*alg)[0].whole.data(), (*alg)[0].whole.size());
      if (!oid) return std::nullopt;
      id = x509::digest_alg_of_oid(*oid);
      i = 1;
    }
    // i is the index of the hash: 0 without an algorithm, 1 after one. Only an IssuerSerial may
    // follow, so an entry has at most 2 or 3 parts.
    if (parts->size() <= i || (*parts)[i].tag != 0x04) return std::nullopt;
    const der::Tlv& hash = (*parts)[i];
    if (parts->size() > i + 2 || (parts->size() == i + 2 && !issuer_serial((*parts)[i + 1]))) return std::nullopt;
    if (!first) first = EssCertHash{std::vector<std::uint8_t>(hash.content.begin(), hash.content.end()), id};
  }
  return first;
}

}  // namespace

// SigningCertificate ::= SEQUENCE { certs SEQUENCE OF ESSCertID, policies OPTIONAL } with ESSCertID ::=
// SEQUENCE { certHash OCTET STRING, issuerSerial OPTIONAL }: the shape of the v2 reading without hashAlgorithm.
EssReading read_signing_certificate_v1(const SignerInfo& si) {
  const Bytes* value = first_signed_attr_value(si, kSigningCertificateV1);
  if (value == nullptr) return EssAbsent{};
  auto element = der::read_element(value->data(), value->size());
  if (!element || element->total() != value->size()) return EssUnreadable{};
  auto entries = reading(*value, false);
  if (!entries || !*entries) return EssUnreadable{};
  EssCertHash hash = std::move(**entries);
  // reading() left id at Sha256 because version 1 entries name no algorithm; this flag makes
  // ess_cert_digest use SHA-1 instead.
  hash.sha1 = true;
  return hash;
}

EssReading read_signing_certificate(const SignerInfo& si) {
  EssReading v2 = read_signing_certificate_v2(si);
  if (std::holds_alternative<EssCertHash>(v2)) return v2;
  EssReading v1 = read_signing_certificate_v1(si);
  if (std::holds_alternative<EssCertHash>(v1)) return v1;
  if (std::holds_alternative<EssUnreadable>(v2) || std::holds_alternative<EssUnreadable>(v1)) return EssUnreadable{};
  return EssAbsent{};
}

std::vector<std::uint8_t> ess_cert_digest(const EssCertHash& hash, std::span<const std::uint8_t> cert_der) {
  return hash.sha1 ? x509::sha1_digest(cert_der) : x509::compute_digest(hash.id, cert_der);
}

EssReading read_signing_certificate_v2(const SignerInfo& si) {
  const Bytes* value = first_signed_attr_value(si, kSigningCertificateV2);
  if (value == nullptr) return EssAbsent{};
  auto element = der::read_element(value->data(), value->size());
  if (!element || element->total() != value->size()) return EssUnreadable{};
  // The tag of an entry's first element decides: 0x04 fits this reading, while 0x30 (a
  // hashAlgorithm) fails it and leads to the second one. An empty list already fits here and ends
  // as unreadable.
  if (auto implicit = reading(*value, false)) {
    if (!*implicit) return EssUnreadable{};
    return **implicit;
  }
  if (auto explicit_alg = reading(*value, true)) {
    if (!*explicit_alg || (*explicit_alg)->id == x509::DigestAlgId::None) return EssUnreadable{};
    return **explicit_alg;
  }
  return EssUnreadable{};
}

}  // namespace dravik_qes_core::cms
