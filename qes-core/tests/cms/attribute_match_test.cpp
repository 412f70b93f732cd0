// The 11-digit serialNumber attribute of a person's name, and the content-timestamp tokens of a SignerInfo.
#include <gtest/gtest.h>

#include <openssl/objects.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "cms/attribute_match.h"
#include "cms/openssl_cms.h"

namespace {

using dravik_qes_core::cms::is_eleven_digit_serial;

// The value is a std::string because the BMPString row contains zero bytes, which a plain C string
// would cut short.
struct Case {
  const char* what;
  const char* oid;
  int type;
  std::string value;
  bool expected;
};

TEST(ElevenDigitSerial, OnlyElevenAsciiDigitsOfSerialNumber) {
  // Each refused row breaks one condition: the length, the digits, the attribute or the string
  // type. The prefixed number does hold eleven digits, but the whole value has to match. The
  // BMPString row spells the digits in two bytes each, hence its length of 22.
  const std::vector<Case> cases = {
      {"printable, eleven digits", "2.5.4.5", V_ASN1_PRINTABLESTRING, "12345678901", true},
      {"UTF8String, eleven digits", "2.5.4.5", V_ASN1_UTF8STRING, "98765432109", true},
      {"ten digits", "2.5.4.5", V_ASN1_PRINTABLESTRING, "1234567890", false},
      {"twelve digits", "2.5.4.5", V_ASN1_PRINTABLESTRING, "123456789012", false},
      {"prefixed national number", "2.5.4.5", V_ASN1_PRINTABLESTRING, "TCKTR12345678901", false},
      {"letter among digits", "2.5.4.5", V_ASN1_PRINTABLESTRING, "1234567890A", false},
      {"blank among digits", "2.5.4.5", V_ASN1_PRINTABLESTRING, "12345 678901", false},
      {"common name of digits", "2.5.4.3", V_ASN1_PRINTABLESTRING, "12345678901", false},
      {"BMPString of digits", "2.5.4.5", V_ASN1_BMPSTRING, std::string("\0" "1\0" "2\0" "3\0" "4\0" "5\0" "6\0" "7\0" "8\0" "9\0" "0\0" "1", 22), false},
  };
  for (const auto& c : cases) {
    // The 1 makes OpenSSL accept only the dotted number, not a name.
    std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> obj(OBJ_txt2obj(c.oid, 1), ASN1_OBJECT_free);
    ASSERT_TRUE(obj) << c.what;
    // The length is passed explicitly, so embedded zero bytes become part of the value.
    std::unique_ptr<X509_NAME_ENTRY, decltype(&X509_NAME_ENTRY_free)> entry(
        X509_NAME_ENTRY_create_by_OBJ(nullptr, obj.get(), c.type, reinterpret_cast<const unsigned char*>(c.value.data()),
                                      static_cast<int>(c.value.size())),
        X509_NAME_ENTRY_free);
    ASSERT_TRUE(entry) << c.what;
    EXPECT_EQ(is_eleven_digit_serial(entry.get()), c.expected) << c.what;
  }
  // A missing entry is answered with false, so callers need no check of their own.
  EXPECT_FALSE(is_eleven_digit_serial(nullptr));
}

TEST(ContentTimestampToken, DecodableValuesOfTheContentTimestampOnly) {
  namespace t = dravik_test;
  using dravik_qes_core::cms::Attribute;
  using dravik_qes_core::cms::content_timestamp_token;
  t::TempDir dir;
  const t::OpensslPki pki = t::openssl_pki(dir.path(), "ct", "ec:P-256");
  t::write_file(dir / "c.txt", "icerik");
  // Ordinary CMS signatures stand in as tokens. The text changes before the second one, so the two
  // differ and the order of the result can be checked.
  const std::vector<std::uint8_t> first = t::openssl_cms_sign(dir.path(), pki, dir / "c.txt", {});
  t::write_file(dir / "c.txt", "ikinci");
  const std::vector<std::uint8_t> second = t::openssl_cms_sign(dir.path(), pki, dir / "c.txt", {});
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  // Placed between two good values, so skipping it must neither end the scan nor drop the token
  // after it.
  const std::vector<std::uint8_t> junk = {0x30, 0x03, 0x02, 0x01, 0x05};
  const Attribute content_ts{"1.2.840.113549.1.9.16.2.20", {first, junk, second}};
  EXPECT_EQ(content_timestamp_token(content_ts), (std::vector<std::vector<std::uint8_t>>{first, second}));
  // A value that was accepted above now stands under another attribute type and gives nothing: the
  // type decides before the values are looked at.
  const Attribute signature_ts{"1.2.840.113549.1.9.16.2.14", {first}};
  EXPECT_TRUE(content_timestamp_token(signature_ts).empty());
  EXPECT_TRUE(content_timestamp_token(Attribute{"1.2.840.113549.1.9.16.2.20", {}}).empty());
}

}  // namespace
