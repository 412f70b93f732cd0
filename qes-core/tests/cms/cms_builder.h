// Test helper: CMS SignedData put together element by element, so a test can give any field any value.
#pragma once

#include <cstdint>
#include <memory>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kit/cert_factory.h"
#include "asn1/der.h"
#include "x509/cert_readers.h"

namespace dravik_test {

inline const std::string kOidSha1 = "1.3.14.3.2.26";
inline const std::string kOidSha256 = "2.16.840.1.101.3.4.2.1";
inline const std::string kOidSha384 = "2.16.840.1.101.3.4.2.2";
inline const std::string kOidSha512 = "2.16.840.1.101.3.4.2.3";
inline const std::string kOidIdData = "1.2.840.113549.1.7.1";

struct SignerSpec {
  Bytes cert_der;
  Key key;
  std::string digest_oid = kOidSha256;
  Bytes signature_alg;                 // AlgorithmIdentifier DER
  std::optional<std::vector<Bytes>> signed_attrs;  // Attribute DERs, kept in this order
  std::vector<Bytes> unsigned_attrs;
  const EVP_MD* sign_md = nullptr;     // hash the key signs with (SHA-256 when null)
  std::optional<int> pss_salt;         // RSASSA-PSS with this salt length
  std::optional<Bytes> signature;      // replaces the computed signature
  bool sid_by_key_id = false;          // subjectKeyIdentifier instead of issuerAndSerialNumber
};

struct SignedDataSpec {
  std::vector<Bytes> certificates;
  std::optional<std::vector<Bytes>> crls;
  std::vector<Bytes> signer_infos;
  std::string econtent_type = kOidIdData;
  std::optional<Bytes> econtent;  // the OCTET STRING content when attached
  std::string content_type = "1.2.840.113549.1.7.2";
};


namespace detail {

inline const EVP_MD* md_of(const std::string& oid) {
  if (oid == kOidSha1) return EVP_sha1();
  if (oid == kOidSha384) return EVP_sha384();
  if (oid == kOidSha512) return EVP_sha512();
  return EVP_sha256();
}

inline Bytes sign_bytes(const SignerSpec& spec, const Bytes& data) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_PKEY_CTX* pctx = nullptr;
  const EVP_MD* md = spec.sign_md != nullptr ? spec.sign_md : EVP_sha256();
  if (EVP_DigestSignInit(ctx.get(), &pctx, md, nullptr, spec.key.get()) != 1) throw std::runtime_error("sign init");
  if (spec.pss_salt) {
    EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
    EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, *spec.pss_salt);
    EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, md);
  }
  std::size_t len = 0;
  if (EVP_DigestSign(ctx.get(), nullptr, &len, data.data(), data.size()) != 1) throw std::runtime_error("sign");
  Bytes sig(len);
  if (EVP_DigestSign(ctx.get(), sig.data(), &len, data.data(), data.size()) != 1) throw std::runtime_error("sign");
  sig.resize(len);
  return sig;
}

}  // namespace detail

// A signature value that no longer verifies but still decodes: one bit of its last byte flipped. For RSA that is
// inside the value; for ECDSA it is the last byte of s, so the DER of (r, s) stays well formed. A byte in the
// middle lands, for some lengths of r and s (which vary from one signature to the next), on the tag or the length
// of s: the value then does not decode at all, which is another answer than a broken value.
inline Bytes broken_value(Bytes value) {
  if (!value.empty()) value.back() ^= 0x01;
  return value;
}

inline Bytes alg_id(const std::string& oid, std::optional<Bytes> params = std::nullopt) {
  std::vector<Bytes> parts = {dravik_qes_core::asn1::der::oid(oid)};
  if (params) parts.push_back(*params);
  return dravik_qes_core::asn1::der::sequence(parts);
}

// Attribute ::= SEQUENCE { type, SET { values in the order given } }
inline Bytes cms_attr(const std::string& type, const std::vector<Bytes>& values) {
  Bytes set;
  for (const Bytes& v : values) set.insert(set.end(), v.begin(), v.end());
  return dravik_qes_core::asn1::der::sequence({dravik_qes_core::asn1::der::oid(type), dravik_qes_core::asn1::der::tlv(0x31, set)});
}

inline Bytes content_type_attr(const std::string& oid) { return cms_attr("1.2.840.113549.1.9.3", {dravik_qes_core::asn1::der::oid(oid)}); }
inline Bytes message_digest_attr(const Bytes& digest) { return cms_attr("1.2.840.113549.1.9.4", {dravik_qes_core::asn1::der::octet_string(digest)}); }

inline Bytes digest_of(const std::string& hash_oid, const Bytes& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, detail::md_of(hash_oid), nullptr);
  return Bytes(out, out + len);
}

// signingCertificateV2 naming `cert_der` by its digest under `hash_oid`; the hashAlgorithm is written out
// unless `implicit` (then the digest is SHA-256).
inline Bytes ess_v2_attr(const Bytes& cert_der, const std::string& hash_oid = kOidSha256, bool implicit = true) {
  std::vector<Bytes> id;
  if (!implicit) id.push_back(alg_id(hash_oid));
  id.push_back(dravik_qes_core::asn1::der::octet_string(digest_of(hash_oid, cert_der)));
  return cms_attr("1.2.840.113549.1.9.16.2.47", {dravik_qes_core::asn1::der::sequence({dravik_qes_core::asn1::der::sequence({dravik_qes_core::asn1::der::sequence(id)})})});
}

// The older signingCertificate (v1) naming `cert_der` by its SHA-1 digest, as most PDF tools and timestamping
// authorities write it.
inline Bytes ess_v1_attr(const Bytes& cert_der) {
  namespace der = dravik_qes_core::asn1::der;
  return cms_attr("1.2.840.113549.1.9.16.2.12",
                  {der::sequence({der::sequence({der::sequence({der::octet_string(digest_of(kOidSha1, cert_der))})})})});
}

inline Bytes signer_info(const SignerSpec& spec) {
  auto cert = dravik_qes_core::x509::parse_certificate(spec.cert_der);
  if (!cert) throw std::runtime_error("signer_info: certificate");
  Bytes sid;
  if (spec.sid_by_key_id) {
    auto ext = dravik_qes_core::x509::find_extension(cert->get(), "2.5.29.14");
    if (!ext) throw std::runtime_error("signer_info: no key id");
    auto octets = dravik_qes_core::asn1::der::whole_element(*ext, 0x04);
    sid = dravik_qes_core::asn1::der::tlv(0x80, Bytes(octets->content.begin(), octets->content.end()));
  } else {
    Bytes issuer = dravik_qes_core::x509::name_der(X509_get_issuer_name(cert->get()));
    unsigned char* serial = nullptr;
    int len = i2d_ASN1_INTEGER(X509_get0_serialNumber(cert->get()), &serial);
    Bytes serial_der(serial, serial + len);
    OPENSSL_free(serial);
    sid = dravik_qes_core::asn1::der::sequence({issuer, serial_der});
  }
  std::vector<Bytes> fields = {dravik_qes_core::asn1::der::integer_from_content({spec.sid_by_key_id ? std::uint8_t{3} : std::uint8_t{1}}), sid,
                               alg_id(spec.digest_oid)};
  Bytes signature;
  if (spec.signed_attrs) {
    Bytes content;
    for (const Bytes& a : *spec.signed_attrs) content.insert(content.end(), a.begin(), a.end());
    fields.push_back(dravik_qes_core::asn1::der::tlv(0xA0, content));
    signature = spec.signature ? *spec.signature : detail::sign_bytes(spec, dravik_qes_core::asn1::der::tlv(0x31, content));
  } else {
    signature = spec.signature ? *spec.signature : Bytes(64, 0x11);
  }
  fields.push_back(spec.signature_alg);
  fields.push_back(dravik_qes_core::asn1::der::octet_string(signature));
  if (!spec.unsigned_attrs.empty()) {
    Bytes content;
    for (const Bytes& a : spec.unsigned_attrs) content.insert(content.end(), a.begin(), a.end());
    fields.push_back(dravik_qes_core::asn1::der::tlv(0xA1, content));
  }
  return dravik_qes_core::asn1::der::sequence(fields);
}

inline Bytes signed_data_content_info(const SignedDataSpec& spec) {
  Bytes digest_algs = dravik_qes_core::asn1::der::tlv(0x31, alg_id(kOidSha256));
  std::vector<Bytes> encap = {dravik_qes_core::asn1::der::oid(spec.econtent_type)};
  if (spec.econtent) encap.push_back(dravik_qes_core::asn1::der::tlv(0xA0, dravik_qes_core::asn1::der::octet_string(*spec.econtent)));
  std::vector<Bytes> fields = {dravik_qes_core::asn1::der::integer_from_content({1}), digest_algs, dravik_qes_core::asn1::der::sequence(encap)};
  if (!spec.certificates.empty()) {
    Bytes content;
    for (const Bytes& c : spec.certificates) content.insert(content.end(), c.begin(), c.end());
    fields.push_back(dravik_qes_core::asn1::der::tlv(0xA0, content));
  }
  if (spec.crls) {
    Bytes content;
    for (const Bytes& c : *spec.crls) content.insert(content.end(), c.begin(), c.end());
    fields.push_back(dravik_qes_core::asn1::der::tlv(0xA1, content));
  }
  Bytes infos;
  for (const Bytes& s : spec.signer_infos) infos.insert(infos.end(), s.begin(), s.end());
  fields.push_back(dravik_qes_core::asn1::der::tlv(0x31, infos));
  return dravik_qes_core::asn1::der::sequence({dravik_qes_core::asn1::der::oid(spec.content_type), dravik_qes_core::asn1::der::tlv(0xA0, dravik_qes_core::asn1::der::sequence(fields))});
}

}  // namespace dravik_test
