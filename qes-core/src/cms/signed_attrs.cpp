/*
 * Produces the bytes that a CAdES signature covers. signed_attributes_build fills four attributes
 * from a ready digest, the certificate identifiers and the key kind; signed_attributes_encode then
 * writes them as one SET. The digest goes in as given, so it must come from the algorithm that
 * digest_algorithm_identifier names for the same kind.
 */
#include "cms/signed_attrs.h"

#include <algorithm>

#include "asn1/der.h"

namespace dravik_qes_core::cms {

namespace der = asn1::der;

namespace {
constexpr const char* kIdData = "1.2.840.113549.1.7.1";
constexpr const char* kContentType = "1.2.840.113549.1.9.3";
constexpr const char* kMessageDigest = "1.2.840.113549.1.9.4";
constexpr const char* kAlgProtection = "1.2.840.113549.1.9.52";
constexpr const char* kSigningCertV2 = "1.2.840.113549.1.9.16.2.47";

// An Attribute holds a SET of values; with a single value that SET needs no sorting.
Bytes attribute(const char* type, const Bytes& value) {
  return der::sequence({der::oid(type), der::tlv(0x31, value)});
}
}  // namespace

Bytes digest_algorithm_identifier(KeyKind kind) {
  switch (x509::digest_id_for_key_kind(kind)) {
    case x509::DigestAlgId::Sha256: return der::sequence({der::oid("2.16.840.1.101.3.4.2.1")});
    case x509::DigestAlgId::Sha384: return der::sequence({der::oid("2.16.840.1.101.3.4.2.2")});
    default: return der::sequence({der::oid("2.16.840.1.101.3.4.2.3")});
  }
}

std::expected<Bytes, CmsError> signature_algorithm_identifier(KeyKind kind) {
  // Selects by the enumerator's number, so renumbering SignerKeyKind would change the algorithm
  // written here.
  switch (static_cast<std::uint8_t>(kind)) {
    case 0: return der::sequence({der::oid("1.2.840.113549.1.1.11"), der::null_value()});
    case 1: return der::sequence({der::oid("1.2.840.10045.4.3.2")});
    case 2: return der::sequence({der::oid("1.2.840.10045.4.3.3")});
    default: return der::sequence({der::oid("1.2.840.10045.4.3.4")});
  }
}

std::expected<SignedAttributeSet, CmsError> signed_attributes_build(std::span<const std::uint8_t> digest,
                                                                      const std::vector<cms::EssCertIdV2>& ess,
                                                                      KeyKind kind) {
  std::vector<Bytes> attrs;
  attrs.push_back(attribute(kContentType, der::oid(kIdData)));

  // CMSAlgorithmProtection: digestAlgorithm, then signatureAlgorithm as [1] IMPLICIT.
  Bytes d = digest_algorithm_identifier(kind);
  auto s = signature_algorithm_identifier(kind);
  if (!s) return std::unexpected(s.error());
  Bytes sig_alg = *s;
  // IMPLICIT tagging replaces the SEQUENCE tag 0x30 with the constructed [1]; length and content
  // stay the same, so changing one byte is enough.
  sig_alg[0] = 0xA1;
  attrs.push_back(attribute(kAlgProtection, der::tlv(0x30, der::concat({&d, &sig_alg}))));

  attrs.push_back(attribute(kMessageDigest, der::octet_string(Bytes(digest.begin(), digest.end()))));

  auto certs = cms::ess_cert_id_v2_der(ess);
  if (!certs) return std::unexpected(CmsError{"signing-cert value: " + certs.error()});
  attrs.push_back(attribute(kSigningCertV2, der::sequence({*certs})));

  // Encoded here only to detect duplicates; the result is dropped and the attributes themselves
  // are kept.
  auto set = der::set_of(attrs);
  if (!set) return std::unexpected(CmsError{"signed attrs set: duplicate attribute"});
  // Bytewise order of the encodings is the order DER demands for a SET OF.
  std::sort(attrs.begin(), attrs.end());
  return SignedAttributeSet{std::move(attrs)};
}

std::expected<Bytes, CmsError> signed_attributes_encode(const SignedAttributeSet& set) {
  auto encoded = der::set_of(set.attributes);
  if (!encoded) return std::unexpected(CmsError{"signed-attrs DER: duplicate attribute"});
  return std::move(*encoded);
}

}  // namespace dravik_qes_core::cms
