/*
 * Picks certificates out of a parsed SignedData and tests candidates for the issuer walk. The
 * SignerIdentifier search and the full listing both pass over entries that hold no plain
 * certificate, and both hand out a duplicate paired with its DER, so callers hold their own pair.
 * Names, serials and key identifiers are compared as bytes, with no normalising.
 */
#include "cms/signer_lookup.h"

#include <algorithm>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "asn1/der.h"

namespace dravik_qes_core::cms {

bool cert_matches_sid(const X509* cert, const SignerIdentifier& sid) {
  if (cert == nullptr) return false;
  if (const auto* ias = std::get_if<IssuerAndSerial>(&sid)) {
    if (x509::name_der(X509_get_issuer_name(cert)) != ias->issuer_der) return false;
    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
    const unsigned char* s = ASN1_STRING_get0_data(serial);
    Bytes bytes(s, s + ASN1_STRING_length(serial));
    if (ASN1_STRING_type(serial) == V_ASN1_NEG_INTEGER) {
      unsigned char* enc = nullptr;
      const int len = i2d_ASN1_INTEGER(serial, &enc);
      if (len <= 0) return false;
      bytes.assign(enc, enc + len);
      OPENSSL_free(enc);
    }
    return bytes == ias->serial;
  }
  const Bytes& key_id = std::get<Bytes>(sid);
  auto ext = x509::find_extension(cert, "2.5.29.14");
  if (!ext) return false;
  // The extension value is itself an OCTET STRING, so its header is peeled off first; the
  // identifier holds the bare key octets.
  auto octets = asn1::der::whole_element(*ext, 0x04);
  return octets && std::ranges::equal(octets->content, key_id);
}

std::vector<CertWithDer> signed_data_certificates(const ParsedSignedData& sd) {
  std::vector<CertWithDer> out;
  if (!sd.certificates) return out;
  for (const CertificateChoice& c : *sd.certificates) {
    if (!c.cert) continue;
    Bytes der = x509::cert_der(c.cert->get());
    if (der.empty()) continue;
    x509::ParsedCert copy(X509_dup(c.cert->get()));
    if (!copy) continue;
    out.emplace_back(std::move(copy), std::move(der));
  }
  return out;
}

std::optional<CertWithDer> find_cert_by_issuer_serial(const ParsedSignedData& sd, const SignerIdentifier& sid) {
  if (!sd.certificates) return std::nullopt;
  for (const CertificateChoice& c : *sd.certificates) {
    if (!c.cert || !cert_matches_sid(c.cert->get(), sid)) continue;
    Bytes der = x509::cert_der(c.cert->get());
    x509::ParsedCert copy(X509_dup(c.cert->get()));
    // A named certificate that cannot be encoded or copied ends the search with nothing; a later
    // match is not tried, unlike the listing above, which skips such an entry.
    if (der.empty() || !copy) return std::nullopt;
    return CertWithDer{std::move(copy), std::move(der)};
  }
  return std::nullopt;
}

std::optional<IssuerCandidate> issuer_candidate(std::span<const std::uint8_t> reference,
                                                std::span<const std::uint8_t> candidate_der) {
  auto names = x509::cert_name_ders(candidate_der);
  // The comparison is on encoded bytes, so a subject that differs from the reference only in
  // string type still passes as another name.
  if (!names || std::ranges::equal(names->first, reference)) return std::nullopt;
  return IssuerCandidate{std::move(names->first), std::move(names->second),
                         Bytes(candidate_der.begin(), candidate_der.end())};
}

}  // namespace dravik_qes_core::cms
