// Extension lookup by exact dotted identifier and the organization-name text of a name attribute.
#include <gtest/gtest.h>

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <vector>

#include "pkcs11/cert_der.h"
#include "x509/name_attrs.h"

namespace {

using namespace dravik_qes_core::x509;

// These deleters let unique_ptr release the OpenSSL objects that the two builders below hand out.
struct ExtFree {
  void operator()(X509_EXTENSION* e) const { X509_EXTENSION_free(e); }
};
struct EntryFree {
  void operator()(X509_NAME_ENTRY* e) const { X509_NAME_ENTRY_free(e); }
};

// Flag 1 makes OBJ_txt2obj read dotted numbers only, not names. The created extension holds its
// own copies of the identifier and the value, so both are freed here and the caller owns just the
// result.
std::unique_ptr<X509_EXTENSION, ExtFree> extension(const char* dotted) {
  ASN1_OBJECT* obj = OBJ_txt2obj(dotted, 1);
  ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
  // The length is passed as 2 because the value contains a zero byte.
  ASN1_OCTET_STRING_set(value, reinterpret_cast<const unsigned char*>("\x30\x00"), 2);
  X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, obj, 0, value);
  ASN1_OBJECT_free(obj);
  ASN1_OCTET_STRING_free(value);
  return std::unique_ptr<X509_EXTENSION, ExtFree>(ext);
}

// A V_ASN1_ type stores the bytes unconverted and unchecked under that tag, which is what lets the
// rows below build a PrintableString holding "&" or a UTF8String that is not UTF-8.
std::unique_ptr<X509_NAME_ENTRY, EntryFree> entry(const char* dotted, int type, const std::string& bytes) {
  ASN1_OBJECT* obj = OBJ_txt2obj(dotted, 1);
  X509_NAME_ENTRY* e = X509_NAME_ENTRY_create_by_OBJ(nullptr, obj, type,
                                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                                     static_cast<int>(bytes.size()));
  ASN1_OBJECT_free(obj);
  return std::unique_ptr<X509_NAME_ENTRY, EntryFree>(e);
}

TEST(ExtensionByOid, ExactTextOnly) {
  auto bc = extension("2.5.29.19");
  // This identifier begins with the whole text of the other one, so a prefix comparison would
  // confuse them.
  auto bc0 = extension("2.5.29.190");
  ASSERT_TRUE(bc && bc0);
  EXPECT_EQ(extension_by_oid("2.5.29.19", bc.get()), bc.get());
  EXPECT_EQ(extension_by_oid("2.5.29.19", bc0.get()), nullptr);
  EXPECT_EQ(extension_by_oid("2.5.29.190", bc0.get()), bc0.get());
  for (const char* wanted : {" 2.5.29.19", "2.5.29.19 ", "2.5.29.19.", "2.5.29.019", "2.5.29", ""}) {
    EXPECT_EQ(extension_by_oid(wanted, bc.get()), nullptr) << "[" << wanted << "]";
  }
  EXPECT_EQ(extension_by_oid("2.5.29.19", nullptr), nullptr);
}

TEST(OrganizationNameText, TypesAndStrings) {
  struct Row {
    const char* oid;
    int type;
    std::string bytes;
    std::optional<std::string> text;
  };
  // T61String and IA5String are refused for their type even with plain letters, and the last two
  // rows for their identifier although their bytes would pass. The BMPString gives its length
  // because it starts with a zero byte.
  const std::vector<Row> rows = {
      {"2.5.4.10", V_ASN1_UTF8STRING, "Türkiye Bilişim A.Ş.", "Türkiye Bilişim A.Ş."},
      {"2.5.4.10", V_ASN1_PRINTABLESTRING, "Kamu SM (Test) 1'2+3,4-5./:=?", "Kamu SM (Test) 1'2+3,4-5./:=?"},
      {"2.5.4.10", V_ASN1_PRINTABLESTRING, "A & B", std::nullopt},
      {"2.5.4.10", V_ASN1_PRINTABLESTRING, "a@b", std::nullopt},
      {"2.5.4.10", V_ASN1_BMPSTRING, std::string("\0A\0B", 4), std::nullopt},
      {"2.5.4.10", V_ASN1_T61STRING, "AB", std::nullopt},
      {"2.5.4.10", V_ASN1_IA5STRING, "AB", std::nullopt},
      {"2.5.4.10", V_ASN1_UTF8STRING, "A\xff" "B", std::nullopt},  // not UTF-8; not a PrintableString either
      {"2.5.4.11", V_ASN1_UTF8STRING, "Birim", std::nullopt},
      {"2.5.4.3", V_ASN1_PRINTABLESTRING, "Ali", std::nullopt},
  };
  for (const auto& r : rows) {
    auto e = entry(r.oid, r.type, r.bytes);
    ASSERT_TRUE(e) << r.bytes;
    EXPECT_EQ(organization_name_text(e.get()), r.text) << r.oid << " " << r.type << " " << r.bytes;
  }
}

// The token listing's holder name takes the organisation only from a name
// attribute that yields a text.
TEST(OrganizationNameText, CertificateHolderUsesIt) {
  // Returns the DER of a certificate signed with its own new key, with the attributes as both
  // subject and issuer.
  auto make = [](const std::vector<std::tuple<const char*, int, std::string>>& attrs) {
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    X509_NAME* name = X509_NAME_new();
    for (const auto& [field, type, value] : attrs) {
      // Position -1 appends and set 0 opens a new RDN, so the attributes keep the order of the
      // list.
      X509_NAME_add_entry_by_txt(name, field, type, reinterpret_cast<const unsigned char*>(value.data()),
                                 static_cast<int>(value.size()), -1, 0);
    }
    // Both setters copy the name, so it is freed once, after the second.
    X509_set_subject_name(cert.get(), name);
    X509_set_issuer_name(cert.get(), name);
    X509_NAME_free(name);
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    X509_set_pubkey(cert.get(), key);
    // Valid for the first day of 1970 only; the holder text is expected from an expired
    // certificate too.
    ASN1_TIME_set(X509_getm_notBefore(cert.get()), 0);
    ASN1_TIME_set(X509_getm_notAfter(cert.get()), 86400);
    // The signature covers the fields set above, so it comes last.
    X509_sign(cert.get(), key, EVP_sha256());
    EVP_PKEY_free(key);
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_X509 allocates the buffer itself, hence the OPENSSL_free after the
    // copy.
    int len = i2d_X509(cert.get(), &der);
    std::vector<std::uint8_t> out(der, der + len);
    OPENSSL_free(der);
    return out;
  };
  // The first O yields no text and is passed over, so the second one supplies the organisation.
  EXPECT_EQ(dravik_qes_core::pkcs11::certificate_holder(
                make({{"CN", MBSTRING_UTF8, "Ali Veli"}, {"O", V_ASN1_BMPSTRING, std::string("\0X", 2)},
                      {"O", V_ASN1_UTF8STRING, "Örnek A.Ş."}})),
            "Ali Veli · Örnek A.Ş.");
  // With no usable O, the separator is left out as well.
  EXPECT_EQ(dravik_qes_core::pkcs11::certificate_holder(
                make({{"CN", MBSTRING_UTF8, "Ali Veli"}, {"O", V_ASN1_BMPSTRING, std::string("\0X", 2)}})),
            "Ali Veli");
}

}  // namespace
