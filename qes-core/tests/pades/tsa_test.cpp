// RFC 3161 request building and response and token reading, against hand-made DER and `openssl ts`.
#include <gtest/gtest.h>

#include <filesystem>

#include "asn1/der.h"
#include "pades/tsa.h"
#include "support/pades_fixtures.h"
#include "support/temp_dir.h"

namespace {

using namespace dravik_qes_core;
namespace der = asn1::der;
using Bytes = std::vector<std::uint8_t>;

// Gives 0xA0 to 0xBF, 32 bytes that all differ, so a digest that is cut, shifted or reordered no
// longer compares equal. The first four show up as "a0 a1 a2 a3" in the openssl dump.
Bytes digest32() {
  Bytes d(32);
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(0xA0 + i);
  return d;
}

// Falls back to the error's debug form instead of reading through a null pointer, so a wrong
// variant shows up as a readable text mismatch.
std::string malformed_text(const pades::TsaClientError& e) {
  auto* m = std::get_if<pades::TsaClientError::Malformed>(&e.v);
  return m ? m->text : "(not Malformed: " + e.debug() + ")";
}

// TSTInfo { 1, policy, messageImprint, serial, genTime, then `tail` elements }.
Bytes tst_info(const Bytes& imprint, const std::string& gen_time, const std::vector<Bytes>& tail = {},
               const std::string& hash_oid = "2.16.840.1.101.3.4.2.1") {
  // Tag 0x18 is GeneralizedTime. The text goes in unchecked, which lets a test use fractional
  // seconds. What `tail` holds lands after genTime, where accuracy, ordering, nonce and the tsa
  // name belong.
  std::vector<Bytes> els = {der::integer_from_content({1}), der::oid("1.2.3.4.1"),
                            der::sequence({der::sequence({der::oid(hash_oid), der::null_value()}), der::octet_string(imprint)}),
                            der::integer_from_content({0x42}), der::tlv(0x18, gen_time)};
  els.insert(els.end(), tail.begin(), tail.end());
  return der::sequence(els);
}

// ContentInfo { type, [0] SignedData { 3, {}, encapContentInfo { id-ct-TSTInfo, [0] OCTET STRING } } }.
Bytes token_around(const Bytes& tst, const std::string& type = "1.2.840.113549.1.7.2") {
  // The SignedData ends with encapContentInfo. It has no certificates and no signerInfos, which is
  // enough for the field readers but gives nothing to verify.
  Bytes encap = der::sequence({der::oid("1.2.840.113549.1.9.16.1.4"), der::tlv(0xA0, der::octet_string(tst))});
  Bytes sd = der::sequence({der::integer_from_content({3}), der::tlv(0x31, Bytes{}), encap});
  return der::sequence({der::oid(type), der::tlv(0xA0, sd)});
}

// `status_content` is the raw content of the status INTEGER, not a number, so a case can pass no
// bytes at all or the two bytes 01 00.
Bytes response(const Bytes& status_content, const std::optional<Bytes>& token) {
  std::vector<Bytes> els = {der::sequence({der::tlv(0x02, status_content)})};
  if (token) els.push_back(*token);
  return der::sequence(els);
}

// The loop samples random nonces, while the fixed inputs below it pin the shaping. The top bit is
// cleared first and the zero test comes second: 80 00 .. 00 becomes all zero and then ends in 1,
// and FF 01 .. becomes 7F 01 .. with the other bytes untouched.
TEST(TsaNonce, PositiveAndNeverZero) {
  for (int i = 0; i < 512; ++i) {
    auto n = pades::tsa_nonce();
    ASSERT_TRUE(n) << n.error().display();
    EXPECT_LT((*n)[0], 0x80);
    EXPECT_NE(*n, (std::array<std::uint8_t, 8>{}));
  }
  EXPECT_EQ(pades::tsa_nonce_shape({}), (std::array<std::uint8_t, 8>{0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(pades::tsa_nonce_shape({0x80, 0, 0, 0, 0, 0, 0, 0}), (std::array<std::uint8_t, 8>{0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(pades::tsa_nonce_shape({0xFF, 1, 2, 3, 4, 5, 6, 7}), (std::array<std::uint8_t, 8>{0x7F, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(BuildTsq, FieldsAndNonceForms) {
  const Bytes d = digest32();
  struct Case {
    std::optional<Bytes> nonce;
    // The whole INTEGER element, tag and length included.
    Bytes nonce_element;  // empty: none written
  };
  // Leading zero bytes are dropped as DER demands, so seven zeros and a 1 become the single
  // content byte 01. One zero stays when the next byte has its top bit set: 00 80 .. keeps all 8
  // bytes, since without the zero the number would read as negative.
  const Case cases[] = {
      {Bytes{0, 0, 0, 0, 0, 0, 0, 1}, {0x02, 0x01, 0x01}},
      {Bytes{0, 0x80, 0, 0, 0, 0, 0, 1}, {0x02, 0x08, 0x00, 0x80, 0, 0, 0, 0, 0, 1}},
      {Bytes{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}, {0x02, 0x08, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}},
      {std::nullopt, {}},
  };
  for (const Case& c : cases) {
    // The span only views the case's nonce, which outlives the call.
    std::optional<std::span<const std::uint8_t>> nv;
    if (c.nonce) nv = std::span<const std::uint8_t>(*c.nonce);
    auto q = pades::build_tsq(d, nv);
    ASSERT_TRUE(q) << q.error().display();
    // Version 1, then the messageImprint of 0x31 = 49 bytes: 15 for the SHA-256 algorithm with its
    // NULL and 34 for the OCTET STRING that holds the 32-byte digest.
    Bytes expected = {0x02, 0x01, 0x01, 0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                      0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    expected.insert(expected.end(), d.begin(), d.end());
    expected.insert(expected.end(), c.nonce_element.begin(), c.nonce_element.end());
    // BOOLEAN TRUE is certReq, which asks the authority to put its certificate into the token. It
    // follows the nonce, or the imprint directly when there is no nonce.
    expected.insert(expected.end(), {0x01, 0x01, 0xFF});
    EXPECT_EQ(*q, der::tlv(0x30, expected));
    auto back = pades::parse_tsq(*q);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, d);
  }
  auto without = pades::build_tsq(d, std::nullopt);
  // 3 bytes of version, 51 of imprint and 3 of certReq make 57 = 0x39, plus 2 of outer header. The
  // nonce below adds 10, giving 67 = 0x43 and 69 in all.
  EXPECT_EQ(without->size(), 59u);
  EXPECT_EQ(Bytes(without->begin(), without->begin() + 5), (Bytes{0x30, 0x39, 0x02, 0x01, 0x01}));
  const Bytes nonce = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
  auto with = pades::build_tsq(d, std::span<const std::uint8_t>(nonce));
  EXPECT_EQ(with->size(), 69u);
  EXPECT_EQ(Bytes(with->begin(), with->begin() + 5), (Bytes{0x30, 0x43, 0x02, 0x01, 0x01}));
  // A digest one byte short of SHA-256's 32 is refused, not padded.
  EXPECT_FALSE(pades::build_tsq(Bytes(31, 1), std::nullopt));
}

TEST(BuildTsq, OpensslReadsOurRequest) {
  dravik_test::TempDir dir;
  const Bytes nonce = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
  auto q = pades::build_tsq(digest32(), std::span<const std::uint8_t>(nonce));
  ASSERT_TRUE(q);
  auto path = dravik_test::put_file(dir.path(), "req.tsq", dravik_test::to_string(*q));
  // Reading the request with a second implementation catches an encoding mistake that build_tsq
  // and parse_tsq might share.
  auto r = dravik_test::run_with_deadline({"openssl", "ts", "-query", "-in", path.string(), "-text"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("Hash Algorithm: sha256"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Nonce: 0x123456789ABCDEF0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Certificate required: yes"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("a0 a1 a2 a3"), std::string::npos) << r.out;
}

TEST(ParseTsq, RefusalTexts) {
  // The rows follow the parser inwards, each one well formed up to the element its text names. An
  // element that is absent or cut short gives a "TLV" text, a wrong tag gives a "not a" text. In
  // 30 05 02 01 01 30 00 the version is fine and the empty imprint lacks its hashAlgorithm.
  const std::pair<Bytes, std::string> cases[] = {
      {{0x30}, "TSQ outer TLV"},
      {{0x31, 0x00}, "TSQ not a SEQUENCE"},
      {{0x30, 0x00}, "TSQ version TLV"},
      {{0x30, 0x02, 0x04, 0x00}, "TSQ version not an INTEGER"},
      {{0x30, 0x03, 0x02, 0x01, 0x01}, "messageImprint TLV"},
      {{0x30, 0x05, 0x02, 0x01, 0x01, 0x31, 0x00}, "messageImprint not a SEQUENCE"},
      {{0x30, 0x05, 0x02, 0x01, 0x01, 0x30, 0x00}, "hashAlgorithm TLV"},
      {{0x30, 0x07, 0x02, 0x01, 0x01, 0x30, 0x02, 0x05, 0x00}, "hashAlgorithm not a SEQUENCE"},
      {{0x30, 0x07, 0x02, 0x01, 0x01, 0x30, 0x02, 0x30, 0x00}, "hashedMessage TLV"},
      {{0x30, 0x09, 0x02, 0x01, 0x01, 0x30, 0x04, 0x30, 0x00, 0x02, 0x00}, "hashedMessage not an OCTET STRING"},
  };
  for (const auto& [bytes, text] : cases) {
    auto r = pades::parse_tsq(bytes);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(malformed_text(r.error()), text);
  }
}

TEST(ParseTsr, StatusAndTokenTable) {
  const Bytes token = token_around(tst_info(digest32(), "20260101120000Z"));
  using E = pades::TsaClientError;
  struct Case {
    Bytes resp;
    std::optional<E> error;
  };
  // Statuses 0 and 1 both count as granted, and empty INTEGER content reads as 0. Status 2 is
  // refused even with a token present. The content 01 00 must read as 256; looking at the last
  // byte alone would give 0 and pass for granted.
  const Case cases[] = {
      {response({2}, token), E{E::Rejected{2}}},
      {response({1}, token), std::nullopt},
      {response({0}, token), std::nullopt},
      {response({}, token), std::nullopt},
      {response({0}, std::nullopt), E{E::NoToken{}}},
      {response({0x01, 0x00}, token), E{E::Rejected{256}}},
      {Bytes{0x31, 0x00}, E{E::Malformed{"outer tag 0x31 != SEQUENCE"}}},
      {Bytes{0x30}, E{E::Malformed{"outer TLV"}}},
      {der::sequence({}), E{E::Malformed{"statusInfo TLV"}}},
      {der::sequence({der::integer_from_content({0})}), E{E::Malformed{"PKIStatusInfo not a SEQUENCE"}}},
      {der::sequence({der::sequence({})}), E{E::Malformed{"PKIStatus INTEGER"}}},
      {der::sequence({der::sequence({der::null_value()})}), E{E::Malformed{"PKIStatus not an INTEGER"}}},
      {der::sequence({der::sequence({der::integer_from_content({0})}), der::tlv(0x31, Bytes{})}),
       E{E::Malformed{"timeStampToken not a SEQUENCE"}}},
  };
  for (const Case& c : cases) {
    auto r = pades::parse_tsr(c.resp);
    if (c.error) {
      ASSERT_FALSE(r) << c.error->debug();
      EXPECT_EQ(r.error(), *c.error);
    } else {
      ASSERT_TRUE(r) << r.error().debug();
      EXPECT_EQ(*r, token);
    }
  }
  // Anything after the token is ignored; the token comes out as its exact bytes.
  const Bytes with_tail = der::sequence({der::sequence({der::integer_from_content({0})}), token, der::null_value()});
  EXPECT_EQ(pades::parse_tsr(with_tail), token);
}

TEST(DerReadTlv, LengthForms) {
  struct Case {
    Bytes bytes;
    std::optional<pades::DerTlv> expected;
  };
  // The expected fields are tag, content offset, content length and end offset. Long forms that
  // are longer than needed (81 05, 82 00 02) are accepted. The indefinite length 80, multi-byte
  // tags (1F) and content or length bytes running past the buffer are refused. Five length bytes
  // are refused as well, although the length of 1 they spell would fit.
  const Case cases[] = {
      {{0x04, 0x81, 0x05, 1, 2, 3, 4, 5}, pades::DerTlv{0x04, 3, 5, 8}},
      {{0x04, 0x82, 0x00, 0x02, 1, 2}, pades::DerTlv{0x04, 4, 2, 6}},
      {{0x04, 0x02, 1, 2, 9}, pades::DerTlv{0x04, 2, 2, 4}},
      {{0x04, 0x80, 0x00, 0x00}, std::nullopt},
      {{0x04, 0x85, 0, 0, 0, 0, 1, 0}, std::nullopt},
      {{0x1F, 0x01, 0x00}, std::nullopt},
      {{0x04, 0x05, 1, 2, 3, 4}, std::nullopt},
      {{0x04, 0x84, 0xFF, 0xFF}, std::nullopt},
      {{0x04}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(pades::der_read_tlv(c.bytes, 0), c.expected);
  // Offsets in the result count from the start of the buffer, not from the element: the one at 2
  // has its content at 4 and ends at 5. Starting at 4 leaves a lone tag byte, and 9 lies beyond
  // the end.
  const Bytes two = {0x05, 0x00, 0x04, 0x01, 0x07};
  EXPECT_EQ(pades::der_read_tlv(two, 2), (pades::DerTlv{0x04, 4, 1, 5}));
  EXPECT_FALSE(pades::der_read_tlv(two, 4));
  EXPECT_FALSE(pades::der_read_tlv(two, 9));
}

TEST(TstReaders, FieldsOfAToken) {
  const Bytes d = digest32();
  const Bytes token = token_around(tst_info(d, "20260101120000.5Z"));
  EXPECT_EQ(pades::tst_message_imprint(token), d);
  EXPECT_EQ(pades::tst_imprint_algorithm(token), "2.16.840.1.101.3.4.2.1");
  EXPECT_EQ(pades::tst_summary(token), (pades::TstSummary{"1.2.3.4.1", "20260101120000.5Z"}));
  EXPECT_EQ(pades::tst_info_from_token(token), tst_info(d, "20260101120000.5Z"));
  // The ContentInfo type is not compared.
  EXPECT_EQ(pades::tst_message_imprint(token_around(tst_info(d, "20260101120000Z"), "1.2.840.113549.1.7.1")), d);
  // The reader reports whatever algorithm the token names, here SHA-384; holding it against the
  // request is left to the caller.
  EXPECT_EQ(pades::tst_imprint_algorithm(token_around(tst_info(Bytes(48, 1), "20260101120000Z", {}, "2.16.840.1.101.3.4.2.2"))),
            "2.16.840.1.101.3.4.2.2");
  EXPECT_FALSE(pades::tst_summary(Bytes{0x30, 0x00}));
  // The content must sit under tag [0]; A1 is [1].
  EXPECT_FALSE(pades::tst_info_from_token(der::sequence({der::oid("1.2.3"), der::tlv(0xA1, Bytes{})})));
}

TEST(TstReaders, NonceTable) {
  const Bytes d = digest32();
  // The accuracy SEQUENCE has an INTEGER of its own, so the reader must step over it whole and not
  // take that 1 for the nonce.
  const Bytes accuracy = der::sequence({der::integer_from_content({1})});
  const Bytes ordering = der::tlv(0x01, Bytes{0x00});
  const Bytes nonce_2a = der::integer_from_content({0x2A});
  const Bytes tsa_name = der::tlv(0xA0, der::sequence({}));
  struct Case {
    std::vector<Bytes> tail;
    Bytes expected;
    bool matches;
  };
  // Both sides are compared without leading zeros, so 00 2A equals 2A. A zero nonce therefore
  // equals an empty expected value, while a token without a nonce does not match 2A. The [0] name
  // is not mistaken for a nonce.
  const Case cases[] = {
      {{nonce_2a}, {0x00, 0x2A}, true},
      {{nonce_2a}, {0x2A}, true},
      {{nonce_2a}, {0x2B}, false},
      {{accuracy, ordering, nonce_2a}, {0x2A}, true},
      {{tsa_name}, {0x2A}, false},
      {{}, {0x2A}, false},
      {{der::integer_from_content({0x00})}, {}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pades::tst_nonce(token_around(tst_info(d, "20260101120000Z", c.tail)), c.expected), c.matches);
  }
}

}  // namespace
