// SignatureValue checks: candidate order, the six signature methods, RSA key rules and P1363 ECDSA values.
#include "verify/xmldsig/signature_check.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <memory>

#include "verify/c14n/canonical_sink.h"
#include "verify/tree/accessors.h"
#include "x509/signature_value.h"

namespace dravik_qes_core::verify::xmldsig {

namespace {

constexpr std::size_t kMaxKeyInfoCerts = 16;
constexpr std::string_view kNotRsa = "imzacı anahtarı RSA değil";
constexpr std::string_view kEcSpki = "EC SPKI okunamadı";
constexpr std::string_view kEcCurve = "desteklenmeyen EC eğrisi (yalnız P-256/P-384)";
constexpr std::string_view kNotP1363 = "ECDSA imza kodlaması P1363 (r‖s) değil";

struct Method {
  std::string_view uri;
  c14n::DigestKind digest;
  DigestAlgId digest_id;
  bool rsa;
};

constexpr Method kMethods[] = {
    {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256", c14n::DigestKind::Sha256, DigestAlgId::Sha256, true},
    {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha384", c14n::DigestKind::Sha384, DigestAlgId::Sha384, true},
    {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha512", c14n::DigestKind::Sha512, DigestAlgId::Sha512, true},
    {"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256", c14n::DigestKind::Sha256, DigestAlgId::Sha256, false},
    {"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha384", c14n::DigestKind::Sha384, DigestAlgId::Sha384, false},
    {"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha512", c14n::DigestKind::Sha512, DigestAlgId::Sha512, false},
};

using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

Bn bn_param(const EVP_PKEY* key, const char* name) {
  BIGNUM* out = nullptr;
  EVP_PKEY_get_bn_param(key, name, &out);
  return Bn(out, BN_free);
}

bool acceptable_rsa_key(const EVP_PKEY* key) {
  if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return false;
  const Bn n = bn_param(key, OSSL_PKEY_PARAM_RSA_N);
  const Bn e = bn_param(key, OSSL_PKEY_PARAM_RSA_E);
  if (!n || !e) return false;
  if (!BN_is_odd(n.get()) || BN_num_bits(n.get()) > 4096) return false;
  // e odd, 3 <= e < 2^33, e < n
  return BN_is_odd(e.get()) && !BN_is_one(e.get()) && BN_num_bits(e.get()) <= 33 && BN_cmp(e.get(), n.get()) < 0;
}

}  // namespace

std::vector<const XmlElement*> keyinfo_certificates(std::span<const tree::XmlNode> signature_children) {
  std::vector<const XmlElement*> out;
  const XmlElement* key_info = tree::xml_child(signature_children, "KeyInfo");
  if (key_info == nullptr) return out;
  for (const auto& child : key_info->children) {
    const XmlElement* data = tree::as_element(child);
    if (data == nullptr || data->local != "X509Data") continue;
    for (const auto& inner : data->children) {
      const XmlElement* cert = tree::as_element(inner);
      if (cert == nullptr || cert->local != "X509Certificate") continue;
      out.push_back(cert);
      if (out.size() == kMaxKeyInfoCerts) return out;
    }
  }
  return out;
}

std::optional<ParsedCert> next_keyinfo_certificate(ElementCursor& cursor) {
  while (cursor.pos < cursor.items.size()) {
    const XmlElement* e = cursor.items[cursor.pos++];
    const auto der = tree::xml_base64_decode(tree::xml_text(*e));
    if (!der) continue;
    if (auto cert = x509::parse_certificate(*der)) return std::move(*cert);
  }
  return std::nullopt;
}

ElementBase64 element_base64(const XmlElement* element) {
  if (element == nullptr) return {};
  auto bytes = tree::xml_base64_decode(tree::xml_text(*element));
  if (!bytes) return {ElementBase64::Kind::Invalid, {}};
  return {ElementBase64::Kind::Bytes, std::move(*bytes)};
}

KeyCheck verify_rsa_pkcs1_v15(const X509& cert, DigestAlgId digest_id, std::span<const std::uint8_t> digest,
                              std::span<const std::uint8_t> value) {
  EVP_PKEY* key = X509_get0_pubkey(&cert);
  if (!acceptable_rsa_key(key)) {
    ERR_clear_error();
    return std::string(kNotRsa);
  }
  if (value.size() != static_cast<std::size_t>(EVP_PKEY_get_size(key))) return false;
  return x509::pkcs1v15_verify_digest(key, digest_id, digest, value, false);
}

KeyCheck verify_ecdsa_p1363(const X509& cert, std::span<const std::uint8_t> digest,
                            std::span<const std::uint8_t> value) {
  const x509::Der spki = x509::spki_der(&cert);
  if (spki.empty()) return std::string(kEcSpki);
  const unsigned char* p = spki.data();
  PKey key(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())), EVP_PKEY_free);
  // The curve is the named-curve OID of the key's parameters. OpenSSL also names the group of a key whose
  // parameters are spelled out explicitly when they equal P-256 or P-384; such a key is not taken.
  int nid = NID_undef;
  if (key && p == spki.data() + spki.size() && EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_EC) {
    if (x509::is_p256_key(&cert))
      nid = NID_X9_62_prime256v1;
    else if (x509::is_p384_key(&cert))
      nid = NID_secp384r1;
  }
  ERR_clear_error();
  std::size_t half = 0;
  if (nid == NID_X9_62_prime256v1)
    half = 32;
  else if (nid == NID_secp384r1)
    half = 48;
  else
    return std::string(kEcCurve);
  if (value.size() != 2 * half) return std::string(kNotP1363);
  std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> ec_group(EC_GROUP_new_by_curve_name(nid), EC_GROUP_free);
  if (!ec_group) return std::string(kEcCurve);
  const BIGNUM* order = EC_GROUP_get0_order(ec_group.get());
  Bn r(BN_bin2bn(value.data(), static_cast<int>(half), nullptr), BN_free);
  Bn s(BN_bin2bn(value.data() + half, static_cast<int>(half), nullptr), BN_free);
  if (!r || !s) return std::string(kNotP1363);
  for (const BIGNUM* v : {r.get(), s.get()}) {
    if (BN_is_zero(v) || BN_cmp(v, order) >= 0) return std::string(kNotP1363);
  }
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(ECDSA_SIG_new(), ECDSA_SIG_free);
  if (!sig || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) return false;
  r.release();
  s.release();
  unsigned char* der = nullptr;
  const int der_len = i2d_ECDSA_SIG(sig.get(), &der);
  if (der_len <= 0) return false;
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> der_owner(der, [](unsigned char* b) { OPENSSL_free(b); });
  PKeyCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
  const bool ok = ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
                  EVP_PKEY_verify(ctx.get(), der, static_cast<std::size_t>(der_len), digest.data(), digest.size()) == 1;
  ERR_clear_error();
  return ok;
}

SignatureCheck check_signature_value(std::string_view method_uri, std::string_view canonical_signed_info,
                                     std::span<const std::uint8_t> value, std::span<const SignerCandidate> candidates) {
  const Method* method = nullptr;
  for (const Method& m : kMethods) {
    if (m.uri == method_uri) method = &m;
  }
  std::vector<std::uint8_t> digest;
  if (method != nullptr) {
    digest = c14n::digest_of(method->digest, {reinterpret_cast<const std::uint8_t*>(canonical_signed_info.data()),
                                              canonical_signed_info.size()});
  }
  std::optional<std::string> first_text;
  for (const bool bound_pass : {true, false}) {
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (candidates[i].bound != bound_pass || candidates[i].cert == nullptr) continue;
      KeyCheck result = std::string("SignatureMethod: ") + std::string(method_uri);
      if (method != nullptr) {
        result = method->rsa ? verify_rsa_pkcs1_v15(*candidates[i].cert, method->digest_id, digest, value)
                             : verify_ecdsa_p1363(*candidates[i].cert, digest, value);
      }
      if (const bool* verified = std::get_if<bool>(&result)) {
        if (*verified) return SigVerified{i};
      } else if (!first_text) {
        first_text = std::get<std::string>(result);
      }
    }
  }
  if (first_text) return SigUnsupported{*first_text};
  return SigInvalid{};
}

}  // namespace dravik_qes_core::verify::xmldsig
