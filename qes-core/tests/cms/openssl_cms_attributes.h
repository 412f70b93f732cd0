// Test helper: CMS signatures made through OpenSSL's own API with attributes of the test's choosing, signed or
// unsigned, for the attributes that `openssl cms -sign` cannot add.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include <openssl/cms.h>
#include <openssl/pem.h>

#include "cms/openssl_cms.h"

namespace dravik_test {

struct CmsExtraAttribute {
  const char* oid;
  std::vector<std::uint8_t> value;  // one DER element, signed as it is
  bool signed_attr = true;
};

// An attached CAdES signature by the leaf of `pki` over `content`, carrying the extra attributes, each with one
// value. DER orders a set by encoding, so of two signed attributes of one type the shorter comes first.
inline std::vector<std::uint8_t> openssl_cms_with_attributes(const OpensslPki& pki, std::string_view content,
                                                             const std::vector<CmsExtraAttribute>& extra) {
  FILE* f = std::fopen(pki.leaf_pem.c_str(), "r");
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  f = std::fopen(pki.leaf_key.c_str(), "r");
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  BIO* in = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
  CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_BINARY);
  CMS_SignerInfo* si = CMS_add1_signer(cms, cert, key, EVP_sha256(), CMS_CADES | CMS_BINARY);
  auto attribute = [](const CmsExtraAttribute& a) {
    // The whole element goes in as the value, so its bytes are signed exactly as they are given.
    ASN1_STRING* raw = ASN1_STRING_type_new(V_ASN1_OTHER);
    ASN1_STRING_set(raw, a.value.data(), static_cast<int>(a.value.size()));
    int nid = OBJ_txt2nid(a.oid);
    if (nid == NID_undef) nid = OBJ_create(a.oid, nullptr, nullptr);
    return X509_ATTRIBUTE_create(nid, V_ASN1_OTHER, raw);
  };
  for (const CmsExtraAttribute& a : extra) {
    if (!a.signed_attr) continue;
    X509_ATTRIBUTE* attr = attribute(a);
    CMS_signed_add1_attr(si, attr);
    X509_ATTRIBUTE_free(attr);
  }
  CMS_final(cms, in, nullptr, CMS_BINARY);
  for (const CmsExtraAttribute& a : extra) {
    if (a.signed_attr) continue;
    X509_ATTRIBUTE* attr = attribute(a);
    CMS_unsigned_add1_attr(si, attr);
    X509_ATTRIBUTE_free(attr);
  }
  unsigned char* out = nullptr;
  const int n = i2d_CMS_ContentInfo(cms, &out);
  std::vector<std::uint8_t> der(out, out + (n > 0 ? n : 0));
  OPENSSL_free(out);
  CMS_ContentInfo_free(cms);
  BIO_free(in);
  EVP_PKEY_free(key);
  X509_free(cert);
  return der;
}

}  // namespace dravik_test
