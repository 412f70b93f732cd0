/*
 * Builds CRLs and OCSP responses as DER from plain specs and signs them with the key passed in
 * beside the certificate. CRLs go through OpenSSL's X509_CRL objects, while OCSP responses are put
 * together value by value with the der helpers, from the single entries outwards to the envelope.
 * For OCSP, issuer names and key hashes are read from the issuer's certificate, so they match it
 * byte for byte. The checks made here end in fail, which throws std::runtime_error.
 */
#include "support/revocation_pki.h"

#include <ctime>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "asn1/der.h"

namespace dravik_test {
namespace der = dravik_qes_core::asn1::der;

namespace {

[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string("revocation_pki: ") + what); }

// UTC to the second with a closing Z, the form DER asks of GeneralizedTime: 0 gives
// 19700101000000Z.
std::string gt_text(std::int64_t when) {
  const std::time_t t = static_cast<std::time_t>(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M%SZ", &tm);
  return buf;
}

// Shortest DER INTEGER. The do-while gives 0 its one zero byte, and a zero goes in front when the
// top bit is set, or the number would read as negative: 200 becomes 02 02 00 C8.
Bytes integer_u64(std::uint64_t v) {
  Bytes content;
  do {
    content.insert(content.begin(), static_cast<std::uint8_t>(v & 0xff));
    v >>= 8;
  } while (v != 0);
  if (content[0] & 0x80) content.insert(content.begin(), 0);
  return der::tlv(0x02, content);
}

Bytes extension_der(const RawExt& e) {
  std::vector<Bytes> parts = {der::oid(e.oid)};
  // Critical defaults to false and DER leaves defaults out, so the BOOLEAN is written only for
  // true.
  if (e.critical) parts.push_back(Bytes{0x01, 0x01, 0xff});
  parts.push_back(der::octet_string(e.value));
  return der::sequence(parts);
}

// The create call copies `obj` and `os`, so both can be freed here; the caller owns the result.
// The 1 passed to OBJ_txt2obj admits dotted numbers only, not names.
X509_EXTENSION* openssl_ext(const RawExt& e) {
  std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> obj(OBJ_txt2obj(e.oid.c_str(), 1), ASN1_OBJECT_free);
  std::unique_ptr<ASN1_OCTET_STRING, decltype(&ASN1_OCTET_STRING_free)> os(ASN1_OCTET_STRING_new(), ASN1_OCTET_STRING_free);
  ASN1_OCTET_STRING_set(os.get(), e.value.data(), static_cast<int>(e.value.size()));
  X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, obj.get(), e.critical ? 1 : 0, os.get());
  if (ext == nullptr) fail("extension");
  return ext;
}

Bytes digest(const EVP_MD* md, const unsigned char* data, std::size_t len) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data, len, out, &n, md, nullptr);
  return Bytes(out, out + n);
}

Bytes sign(const Key& key, const Bytes& tbs) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) fail("sign init");
  std::size_t len = 0;
  if (EVP_DigestSign(ctx.get(), nullptr, &len, tbs.data(), tbs.size()) != 1) fail("sign size");
  Bytes sig(len);
  if (EVP_DigestSign(ctx.get(), sig.data(), &len, tbs.data(), tbs.size()) != 1) fail("sign");
  sig.resize(len);
  return sig;
}

// Has to name what `sign` does, which asks for SHA-256 whatever the key: RSA carries NULL
// parameters, ECDSA none. A key that is not RSA is taken to be EC.
Bytes sig_alg(const Key& key) {
  if (EVP_PKEY_base_id(key.get()) == EVP_PKEY_RSA) {
    return der::sequence({der::oid("1.2.840.113549.1.1.11"), der::null_value()});
  }
  return der::sequence({der::oid("1.2.840.10045.4.3.2")});
}

std::unique_ptr<X509, decltype(&X509_free)> parse_cert(const Bytes& d) {
  const unsigned char* p = d.data();
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(d.size())), X509_free);
  if (!cert) fail("certificate");
  return cert;
}

}  // namespace

Bytes generalized_time(std::int64_t when) { return der::tlv(0x18, gt_text(when)); }

// An ENUMERATED of one byte: reason 1 gives 0A 01 01.
RawExt reason_ext(std::uint8_t reason) { return {"2.5.29.21", false, Bytes{0x0A, 0x01, reason}}; }

RawExt invalidity_ext(std::int64_t when) { return {"2.5.29.24", false, generalized_time(when)}; }

std::uint64_t serial_of(const Bytes& cert_der) {
  auto cert = parse_cert(cert_der);
  std::uint64_t v = 0;
  ASN1_INTEGER_get_uint64(&v, X509_get0_serialNumber(cert.get()));
  return v;
}

Bytes subject_der(const Bytes& cert_der) {
  auto cert = parse_cert(cert_der);
  unsigned char* out = nullptr;
  const int len = i2d_X509_NAME(X509_get_subject_name(cert.get()), &out);
  Bytes d(out, out + len);
  OPENSSL_free(out);
  return d;
}

Bytes build_crl(const Issued& issuer, const CrlSpec& spec, const Bytes& issuer_name_der) {
  std::unique_ptr<X509_CRL, decltype(&X509_CRL_free)> crl(X509_CRL_new(), X509_CRL_free);
  // Counted from zero: 1 means v2, which CRL and entry extensions need.
  X509_CRL_set_version(crl.get(), 1);
  // A name passed in replaces the issuer's subject, so the CRL can name someone other than the
  // holder of the signing key.
  const Bytes name_bytes = issuer_name_der.empty() ? subject_der(issuer.der) : issuer_name_der;
  const unsigned char* p = name_bytes.data();
  std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> name(d2i_X509_NAME(nullptr, &p, static_cast<long>(name_bytes.size())),
                                                           X509_NAME_free);
  X509_CRL_set_issuer_name(crl.get(), name.get());
  std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> t(ASN1_TIME_new(), ASN1_TIME_free);
  ASN1_TIME_set(t.get(), static_cast<time_t>(spec.this_update));
  X509_CRL_set1_lastUpdate(crl.get(), t.get());
  if (spec.next_update) {
    ASN1_TIME_set(t.get(), static_cast<time_t>(*spec.next_update));
    X509_CRL_set1_nextUpdate(crl.get(), t.get());
  }
  for (const auto& e : spec.entries) {
    X509_REVOKED* r = X509_REVOKED_new();
    ASN1_INTEGER* serial = ASN1_INTEGER_new();
    ASN1_INTEGER_set_uint64(serial, e.serial);
    X509_REVOKED_set_serialNumber(r, serial);
    ASN1_INTEGER_free(serial);
    ASN1_TIME_set(t.get(), static_cast<time_t>(e.date));
    X509_REVOKED_set_revocationDate(r, t.get());
    std::vector<RawExt> exts;
    if (e.reason) exts.push_back(reason_ext(*e.reason));
    exts.insert(exts.end(), e.extensions.begin(), e.extensions.end());
    for (const auto& x : exts) {
      X509_EXTENSION* ext = openssl_ext(x);
      X509_REVOKED_add_ext(r, ext, -1);
      X509_EXTENSION_free(ext);
    }
    // The CRL takes `r` over, so it is not freed here.
    X509_CRL_add0_revoked(crl.get(), r);
  }
  for (const auto& x : spec.extensions) {
    X509_EXTENSION* ext = openssl_ext(x);
    X509_CRL_add_ext(crl.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  if (X509_CRL_sign(crl.get(), issuer.key.get(), EVP_sha256()) <= 0) fail("crl sign");
  unsigned char* out = nullptr;
  const int len = i2d_X509_CRL(crl.get(), &out);
  if (len <= 0) fail("crl encode");
  Bytes d(out, out + len);
  OPENSSL_free(out);
  return d;
}

// `signer` answers and signs, while each single names its own issuer, so a delegated responder
// fits too.
Bytes build_ocsp(const Issued& signer, const OcspSpec& spec) {
  std::vector<Bytes> singles;
  for (const auto& s : spec.singles) {
    if (s.issuer == nullptr) fail("single without issuer");
    // A name other than these three falls back to SHA-1. The choice of OID below must stay in
    // step, or the CertID would name a hash it was not made with.
    const EVP_MD* md = s.hash == "sha256"   ? EVP_sha256()
                       : s.hash == "sha384" ? EVP_sha384()
                       : s.hash == "sha512" ? EVP_sha512()
                                            : EVP_sha1();
    const char* md_oid = s.hash == "sha256"   ? "2.16.840.1.101.3.4.2.1"
                         : s.hash == "sha384" ? "2.16.840.1.101.3.4.2.2"
                         : s.hash == "sha512" ? "2.16.840.1.101.3.4.2.3"
                                              : "1.3.14.3.2.26";
    const Bytes issuer_name = subject_der(s.issuer->der);
    auto issuer_cert = parse_cert(s.issuer->der);
    // The key hash covers the bits of the public key alone, without tag, length or the unused-bits
    // byte; ASN1_STRING data leaves these out.
    const ASN1_BIT_STRING* key = X509_get0_pubkey_bitstr(issuer_cert.get());
    const Bytes cert_id = der::sequence({der::sequence({der::oid(md_oid), der::null_value()}),
                                         der::octet_string(digest(md, issuer_name.data(), issuer_name.size())),
                                         der::octet_string(digest(md, ASN1_STRING_get0_data(key),
                                                                  static_cast<std::size_t>(ASN1_STRING_length(key)))),
                                         integer_u64(s.serial)});
    Bytes status;
    if (s.status == OcspStatus::Good) {
      status = {0x80, 0x00};
    } else if (s.status == OcspStatus::Unknown) {
      status = {0x82, 0x00};
    } else {
      // RevokedInfo is tagged implicitly: A1 takes the place of the SEQUENCE tag, so the parts are
      // joined with no SEQUENCE around them. The reason inside has an explicit tag and keeps its
      // own.
      std::vector<Bytes> parts = {generalized_time(s.revocation_time)};
      if (s.reason) parts.push_back(der::tlv(0xA0, Bytes{0x0A, 0x01, *s.reason}));
      Bytes content;
      for (const auto& x : parts) content.insert(content.end(), x.begin(), x.end());
      status = der::tlv(0xA1, content);
    }
    std::vector<Bytes> fields = {cert_id, status, generalized_time(s.this_update)};
    if (s.next_update) fields.push_back(der::tlv(0xA0, generalized_time(*s.next_update)));
    if (!s.extensions.empty()) {
      std::vector<Bytes> exts;
      for (const auto& e : s.extensions) exts.push_back(extension_der(e));
      fields.push_back(der::tlv(0xA1, der::sequence(exts)));
    }
    singles.push_back(der::sequence(fields));
  }
  // A1 picks the responder by name; the version is left out since v1 is the default.
  const Bytes tbs = der::sequence({der::tlv(0xA1, subject_der(signer.der)), generalized_time(spec.produced_at),
                                   der::sequence(singles)});
  // A BIT STRING starts with its count of unused bits, 0 for whole bytes.
  Bytes bits = {0x00};
  const Bytes sig = sign(signer.key, tbs);
  bits.insert(bits.end(), sig.begin(), sig.end());
  std::vector<Bytes> basic_parts = {tbs, sig_alg(signer.key), der::tlv(0x03, bits)};
  // with_certs_field writes the field even for an empty list, which differs from leaving it out.
  if (!spec.certs.empty() || spec.with_certs_field) basic_parts.push_back(der::tlv(0xA0, der::sequence(spec.certs)));
  const Bytes basic = der::sequence(basic_parts);
  // `bare` gives the BasicOCSPResponse without the outer OCSPResponse that carries the status.
  if (spec.bare) return basic;
  return der::sequence({der::tlv(0x0A, Bytes{0x00}),
                        der::tlv(0xA0, der::sequence({der::oid("1.3.6.1.5.5.7.48.1.1"), der::octet_string(basic)}))});
}

}  // namespace dravik_test
