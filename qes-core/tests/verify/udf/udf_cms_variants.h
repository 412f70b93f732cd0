// Test helper: CMS signatures over content.xml made with OpenSSL's CMS functions, for the variants the
// openssl command cannot write: ESS v1 only, an unusable ESS v2, a failing counter-signature, embedded content.
#pragma once

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "asn1/der.h"
#include "cms/openssl_cms.h"

namespace dravik_test::udf {

enum class Ess { V2, None, V1Only, UnusableV2 };

struct CmsVariant {
  Ess ess = Ess::V2;
  bool failing_counter_signature = false;
  std::optional<std::string> embedded;  // eContent to carry (the signature still covers `content`)
};

namespace detail {

inline X509* load_cert(const std::filesystem::path& pem) {
  BIO* bio = BIO_new_file(pem.c_str(), "r");
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return cert;
}

inline EVP_PKEY* load_key(const std::filesystem::path& pem) {
  BIO* bio = BIO_new_file(pem.c_str(), "r");
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return key;
}

inline std::vector<std::uint8_t> to_der(CMS_ContentInfo* cms) {
  unsigned char* out = nullptr;
  const int len = i2d_CMS_ContentInfo(cms, &out);
  std::vector<std::uint8_t> der(out, out + (len > 0 ? len : 0));
  OPENSSL_free(out);
  return der;
}

inline std::vector<std::uint8_t> cert_der(X509* cert) {
  unsigned char* out = nullptr;
  const int len = i2d_X509(cert, &out);
  std::vector<std::uint8_t> der(out, out + (len > 0 ? len : 0));
  OPENSSL_free(out);
  return der;
}

// The whole encoding of the first SignerInfo of a SignedData ContentInfo.
inline std::vector<std::uint8_t> first_signer_info(const std::vector<std::uint8_t>& cms) {
  namespace der = dravik_qes_core::asn1::der;
  auto ci = der::split_elements(der::whole_element(cms, 0x30)->content).value();
  auto wrapper = der::whole_element(ci[1].whole, 0xA0).value();
  auto sd = der::split_elements(der::whole_element(wrapper.content, 0x30)->content).value();
  auto sis = der::split_elements(sd.back().content).value();
  return {sis[0].whole.begin(), sis[0].whole.end()};
}

}  // namespace detail

// One signature by each of `signers` over `content` (detached unless embedded content is asked for).
inline std::vector<std::uint8_t> cms_sign_variant(const std::vector<const OpensslPki*>& signers,
                                                  const std::string& content, const CmsVariant& variant) {
  namespace der = dravik_qes_core::asn1::der;
  const unsigned flags = CMS_BINARY | CMS_PARTIAL | CMS_DETACHED | CMS_NOSMIMECAP;
  CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, nullptr, nullptr, flags);
  std::vector<std::pair<X509*, EVP_PKEY*>> held;
  for (const OpensslPki* pki : signers) {
    X509* cert = detail::load_cert(pki->leaf_pem);
    EVP_PKEY* key = detail::load_key(pki->leaf_key);
    held.emplace_back(cert, key);
    CMS_SignerInfo* si = CMS_add1_signer(cms, cert, key, EVP_sha256(),
                                         flags | (variant.ess == Ess::V2 ? CMS_CADES : 0u));
    if (variant.ess == Ess::V1Only) {
      std::vector<std::uint8_t> hash(SHA_DIGEST_LENGTH);
      const auto der_cert = detail::cert_der(cert);
      SHA1(der_cert.data(), der_cert.size(), hash.data());
      const auto value = der::sequence({der::sequence({der::sequence({der::octet_string(hash)})})});
      CMS_signed_add1_attr_by_txt(si, "1.2.840.113549.1.9.16.2.12", V_ASN1_SEQUENCE, value.data(),
                                  static_cast<int>(value.size()));
    } else if (variant.ess == Ess::UnusableV2) {
      // MD5 as the hash algorithm: the attribute is there but cannot be used.
      const std::vector<std::uint8_t> hash(16, 0x11);
      const auto alg = der::sequence({der::oid("1.2.840.113549.2.5"), der::null_value()});
      const auto value = der::sequence({der::sequence({der::sequence({alg, der::octet_string(hash)})})});
      CMS_signed_add1_attr_by_txt(si, "1.2.840.113549.1.9.16.2.47", V_ASN1_SEQUENCE, value.data(),
                                  static_cast<int>(value.size()));
    }
  }
  BIO* in = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
  CMS_final(cms, in, nullptr, flags);
  BIO_free(in);
  if (variant.embedded) {
    CMS_set_detached(cms, 0);
    ASN1_OCTET_STRING** pos = CMS_get0_content(cms);
    ASN1_OCTET_STRING_set(*pos, reinterpret_cast<const unsigned char*>(variant.embedded->data()),
                          static_cast<int>(variant.embedded->size()));
  }
  if (variant.failing_counter_signature) {
    // The signer's own SignerInfo as its counter-signature: it signs the content, not the signature value.
    const auto si_der = detail::first_signer_info(detail::to_der(cms));
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
    CMS_unsigned_add1_attr_by_txt(si, "1.2.840.113549.1.9.6", V_ASN1_SEQUENCE, si_der.data(),
                                  static_cast<int>(si_der.size()));
  }
  auto out = detail::to_der(cms);
  CMS_ContentInfo_free(cms);
  for (auto& [cert, key] : held) {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  return out;
}

}  // namespace dravik_test::udf
