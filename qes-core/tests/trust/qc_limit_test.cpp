// Transaction-limit reading from certificates made by openssl with hand-built qcStatements, and its display text.
#include <gtest/gtest.h>


#include <optional>
#include <string>
#include <vector>

#include "asn1/der.h"
#include "kit/cert_factory.h"
#include "trust/qc_limit.h"
#include "trust/qc_lists.h"

namespace {

namespace der = dravik_qes_core::asn1::der;
using dravik_qes_core::trust::format_limit_amount;
using dravik_qes_core::trust::MonetaryLimit;
using dravik_qes_core::trust::qc_statements_parse;
using dravik_qes_core::trust::QcLimitReading;
using Kind = QcLimitReading::Kind;

// Id of the statement that carries the limit. kCompliance names a statement of another kind, which
// the reader has to pass over: alone it gives None, and before a limit statement it does not hide
// the limit.
const std::string kLimitOid = "0.4.0.1862.1.2";
const std::string kCompliance = "0.4.0.1862.1.1";

// Two upper-case digits per byte, high half first and without separators, so 0x05 becomes "05" and
// the text keeps exactly twice the length of the bytes.
std::string hex(const der::Bytes& b) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (auto c : b) out += {d[c >> 4], d[c & 15]};
  return out;
}

// Writes all eight bytes, highest first, then drops the leading ones that carry no information.
// 949 is 0x03B5, so 00 00 00 00 00 00 03 B5 shrinks to 03 B5, and -1 shrinks from eight FF bytes
// to one.
der::Bytes integer(std::int64_t v) {
  // Minimal two's complement content.
  der::Bytes content;
  for (int i = 7; i >= 0; --i) content.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i)));
  // A leading byte may go only if the next byte still shows the same sign. 250 therefore stays 00
  // FA, because FA alone would read as negative. The size check keeps one byte for zero.
  while (content.size() > 1 && ((content[0] == 0x00 && (content[1] & 0x80) == 0) ||
                                (content[0] == 0xFF && (content[1] & 0x80) != 0))) {
    content.erase(content.begin());
  }
  return der::integer_from_content(content);
}

// Tag 0x13 is PrintableString. The same letters under the UTF8String tag 0x0C are expected to be
// refused, so the tag matters as well as the text.
der::Bytes printable(const std::string& s) { return der::tlv(0x13, s); }

// Takes fields that are already encoded, so a case can supply an amount that integer() would not
// produce.
der::Bytes money(const der::Bytes& currency, const der::Bytes& amount, const der::Bytes& exponent) {
  return der::sequence({currency, amount, exponent});
}

// Without info the SEQUENCE holds the id alone, which is how the "no statementInfo" case is made.
der::Bytes statement(const std::string& id, std::optional<der::Bytes> info = std::nullopt) {
  std::vector<der::Bytes> parts = {der::oid(id)};
  if (info) parts.push_back(*info);
  return der::sequence(parts);
}

// Amount and exponent go through integer() and are therefore minimal. Only the currency arrives
// encoded, since cases vary its type.
der::Bytes limit_statement(const der::Bytes& currency, std::int64_t amount, std::int64_t exponent) {
  return statement(kLimitOid, money(currency, integer(amount), integer(exponent)));
}

// Puts the bytes into the extension unchanged, so a damaged value reaches the certificate as it
// is. qc_ext first wraps the statements in the outer SEQUENCE.
std::string qc_ext_raw(const der::Bytes& value) { return "1.3.6.1.5.5.7.1.3=DER:" + hex(value); }
std::string qc_ext(const std::vector<der::Bytes>& statements) { return qc_ext_raw(der::sequence(statements)); }

class QcLimit : public ::testing::Test {
 protected:
  static std::vector<std::uint8_t> make(const std::vector<std::string>& addext) {
    return dravik_test::addext_cert("Limit", addext);
  }
};

QcLimitReading value(std::string currency, std::int64_t amount, std::int32_t exponent) {
  return {Kind::Value, MonetaryLimit{std::move(currency), amount, exponent}};
}
// None means that no limit is stated. Unreadable means that a limit seems to be stated but its
// value cannot be relied on, so the two must not be merged.
const QcLimitReading kNone{Kind::None, std::nullopt};
const QcLimitReading kUnreadable{Kind::Unreadable, std::nullopt};

TEST_F(QcLimit, ReadsCertificates) {
  const der::Bytes try_num = integer(949);
  struct Case {
    std::string name;
    std::vector<std::string> ext;
    QcLimitReading expected;
  };
  // The 8 OID bytes of QcLimitValue inside a value that is not a SEQUENCE OF QCStatement.
  der::Bytes broken_with_oid = der::sequence({limit_statement(try_num, 5000, 0)});
  // The extra byte lies outside the length the SEQUENCE declares, so the value no longer decodes
  // as one element while the OID bytes remain findable.
  broken_with_oid.push_back(0x00);
  der::Bytes broken_without_oid = der::sequence({statement(kCompliance)});
  // Same damage without the limit OID. The expected result is None, so damage alone does not make
  // a limit unreadable.
  broken_without_oid.push_back(0x00);
  der::Bytes four_fields = statement(kLimitOid, der::sequence({try_num, integer(1), integer(0), integer(0)}));
  // A zero sign byte followed by eight FF bytes is 2^64 - 1, a positive number above INT64_MAX. It
  // must be refused, not wrapped to -1.
  der::Bytes amount_too_wide =
      statement(kLimitOid, money(try_num, der::integer_from_content({0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
                                 integer(0)));
  // The number 5 with a needless leading zero byte. integer() would strip it, so the content is
  // given directly.
  der::Bytes padded_amount = statement(kLimitOid, money(try_num, der::integer_from_content({0x00, 0x05}), integer(0)));

  // Currencies 949, 840 and 978 are read as letters, while 36 stays the text "36". Numeric codes 0
  // and 1000 are refused, as are exponents 19 and -19; -18 is still accepted. Repeated statements
  // must agree in currency, amount and exponent.
  const std::vector<Case> cases = {
      {"no qcStatements", {}, kNone},
      {"no limit statement", {qc_ext({statement(kCompliance)})}, kNone},
      {"numeric TRY", {qc_ext({statement(kCompliance), limit_statement(try_num, 5000, 0)})}, value("TRY", 5000, 0)},
      {"numeric USD", {qc_ext({limit_statement(integer(840), 1, 3)})}, value("USD", 1, 3)},
      {"numeric EUR", {qc_ext({limit_statement(integer(978), 1500, -2)})}, value("EUR", 1500, -2)},
      {"numeric other", {qc_ext({limit_statement(integer(36), 7, 0)})}, value("36", 7, 0)},
      {"alphabetic", {qc_ext({limit_statement(printable("GBP"), 250, -18)})}, value("GBP", 250, -18)},
      {"repeated equal", {qc_ext({limit_statement(try_num, 5000, 0), limit_statement(try_num, 5000, 0)})},
       value("TRY", 5000, 0)},
      // 949 and "TRY" name one currency, so the two statements agree.
      {"repeated same currency spelled apart",
       {qc_ext({limit_statement(try_num, 5000, 0), limit_statement(printable("TRY"), 5000, 0)})},
       value("TRY", 5000, 0)},
      {"repeated different amount", {qc_ext({limit_statement(try_num, 5000, 0), limit_statement(try_num, 5001, 0)})},
       kUnreadable},
      {"repeated different exponent", {qc_ext({limit_statement(try_num, 5000, 0), limit_statement(try_num, 5000, 1)})},
       kUnreadable},
      {"repeated different currency",
       {qc_ext({limit_statement(try_num, 5000, 0), limit_statement(printable("EUR"), 5000, 0)})}, kUnreadable},
      {"valid then damaged", {qc_ext({limit_statement(try_num, 5000, 0), statement(kLimitOid)})}, kUnreadable},
      {"amount -1", {qc_ext({limit_statement(try_num, -1, 0)})}, kUnreadable},
      {"exponent 19", {qc_ext({limit_statement(try_num, 1, 19)})}, kUnreadable},
      {"exponent -19", {qc_ext({limit_statement(try_num, 1, -19)})}, kUnreadable},
      {"lower-case try", {qc_ext({limit_statement(printable("try"), 5000, 0)})}, kUnreadable},
      {"four letters", {qc_ext({limit_statement(printable("TRYX"), 5000, 0)})}, kUnreadable},
      {"utf8 currency", {qc_ext({limit_statement(der::tlv(0x0C, std::string("TRY")), 5000, 0)})}, kUnreadable},
      {"numeric 0", {qc_ext({limit_statement(integer(0), 5000, 0)})}, kUnreadable},
      {"numeric 1000", {qc_ext({limit_statement(integer(1000), 5000, 0)})}, kUnreadable},
      {"no statementInfo", {qc_ext({statement(kLimitOid)})}, kUnreadable},
      {"four fields", {qc_ext({four_fields})}, kUnreadable},
      {"amount beyond 64 bits", {qc_ext({amount_too_wide})}, kUnreadable},
      {"non-minimal amount", {qc_ext({padded_amount})}, kUnreadable},
      {"undecodable with limit OID", {qc_ext_raw(broken_with_oid)}, kUnreadable},
      {"undecodable without limit OID", {qc_ext_raw(broken_without_oid)}, kNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qc_statements_parse(make(c.ext)), c.expected) << c.name;
  }
}

// Input that is no certificate reads as None, not Unreadable, whether it is empty or a small piece
// of DER.
TEST_F(QcLimit, NotACertificateStatesNoLimit) {
  EXPECT_EQ(qc_statements_parse(std::vector<std::uint8_t>{}), kNone);
  EXPECT_EQ(qc_statements_parse(std::vector<std::uint8_t>{0x30, 0x03, 0x02, 0x01, 0x05}), kNone);
}

TEST_F(QcLimit, ReadLimitFormatsForDisplay) {
  // The two assertions that follow end the test before the optional limit is dereferenced.
  const auto reading = qc_statements_parse(make({qc_ext({limit_statement(integer(949), 5000, 0)})}));
  ASSERT_EQ(reading.kind, Kind::Value);
  ASSERT_TRUE(reading.limit);
  EXPECT_EQ(format_limit_amount(*reading.limit), "5.000 TL");
}

TEST(FormatLimitAmount, Table) {
  struct Case {
    std::int64_t amount;
    std::int32_t exponent;
    std::string currency;
    std::string text;
  };
  // The value is amount times 10^exponent, with dots between groups of three and a comma before
  // decimals. 1234560 with -3 is 1234.560, shown as "1.234,56" once the trailing zero is dropped.
  // Exponents 19 and -20 switch to the "x 10^" form. A zero with exponent 3 keeps its appended
  // zeros, "0.000", and INT64_MIN must print although its magnitude does not fit in int64_t.
  const std::vector<Case> cases = {
      {100000, 0, "TRY", "100.000 TL"},
      {5, -2, "EUR", "0,05 EUR"},
      {1500, -2, "EUR", "15 EUR"},
      {12345, 2, "USD", "1.234.500 USD"},
      {0, 3, "TRY", "0.000 TL"},
      {-7, 0, "EUR", "-7 EUR"},
      {5000, 0, "TRY", "5.000 TL"},
      {123, 0, "TRY", "123 TL"},
      {1234, 0, "try", "1.234 try"},
      {1234567, -3, "EUR", "1.234,567 EUR"},
      {1234560, -3, "EUR", "1.234,56 EUR"},
      {-12345, -2, "USD", "-123,45 USD"},
      {0, 0, "USD", "0 USD"},
      {0, -2, "USD", "0 USD"},
      {7, -18, "EUR", "0,000000000000000007 EUR"},
      {1, 18, "TRY", "1.000.000.000.000.000.000 TL"},
      {7, -20, "TRY", "7 x 10^-20 TL"},
      {-7, 19, "EUR", "-7 x 10^19 EUR"},
      {INT64_MAX, 0, "36", "9.223.372.036.854.775.807 36"},
      {INT64_MIN, 0, "EUR", "-9.223.372.036.854.775.808 EUR"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_limit_amount(MonetaryLimit{c.currency, c.amount, c.exponent}), c.text)
        << c.amount << " e" << c.exponent << " " << c.currency;
  }
}

TEST(QcLists, Tests) {
  using dravik_qes_core::trust::any_in_btk_nes_arc;
  using dravik_qes_core::trust::any_outside_eu_eea;
  using dravik_qes_core::trust::list_contains;
  using L = std::vector<std::string>;

  EXPECT_TRUE(list_contains(L{"a", "1.2.3"}, "1.2.3"));
  EXPECT_FALSE(list_contains(L{"1.2.3.4"}, "1.2.3"));
  EXPECT_FALSE(list_contains(L{}, ""));

  // The arc itself and anything below it match, at component borders only: "...1.1.2" is inside,
  // while "...1.10" is outside although it begins with the same characters. The parent arc is
  // outside too.
  EXPECT_TRUE(any_in_btk_nes_arc(L{"1.2", "2.16.792.1.61.0.1.5070.1.1"}));
  EXPECT_TRUE(any_in_btk_nes_arc(L{"2.16.792.1.61.0.1.5070.1.1.2"}));
  EXPECT_FALSE(any_in_btk_nes_arc(L{"2.16.792.1.61.0.1.5070.1.10"}));
  EXPECT_FALSE(any_in_btk_nes_arc(L{"2.16.792.1.61.0.1.5070.1"}));
  EXPECT_FALSE(any_in_btk_nes_arc(L{"x2.16.792.1.61.0.1.5070.1.1"}));
  EXPECT_FALSE(any_in_btk_nes_arc(L{}));

  // One outside country is enough, and an empty list has none. Greece passes as both "EL" and
  // "GR". Codes are case-sensitive, so "de" counts as outside.
  EXPECT_FALSE(any_outside_eu_eea(L{}));
  EXPECT_FALSE(any_outside_eu_eea(L{"DE", "EL", "GR", "NO", "IS", "LI"}));
  EXPECT_TRUE(any_outside_eu_eea(L{"DE", "CH"}));
  EXPECT_TRUE(any_outside_eu_eea(L{"de"}));
  EXPECT_TRUE(any_outside_eu_eea(L{"TR"}));
  EXPECT_TRUE(any_outside_eu_eea(L{"GB"}));
}

}  // namespace
