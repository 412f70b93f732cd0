/*
 * Checks the text side of protocol 2: the words for key kinds, the command line arguments that
 * carry a signing request, and the marker line. Key kinds turn into words and back, and the
 * argument builder places the same words in its fifth item. Arguments are read by position, so the
 * tests fix both their count and their order.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "sign_proto/key_kind.h"
#include "sign_proto/proto2.h"

namespace {

using namespace dravik_qes_core::sign_proto;

TEST(SignProtoKeyKinds, WordsAndDigestLengths) {
  struct Row {
    KeyKind kind;
    std::string_view word;
    std::size_t digest;
  };
  // EC P-521 pairs with a 64-byte digest, the size of SHA-512, not with the 66 bytes of its field.
  for (const Row& r : {Row{KeyKind::Rsa, "rsa", 32}, Row{KeyKind::EcP256, "ec-p256", 32},
                       Row{KeyKind::EcP384, "ec-p384", 48}, Row{KeyKind::EcP521, "ec-p521", 64}}) {
    EXPECT_EQ(key_kind_word(r.kind), r.word);
    EXPECT_EQ(key_kind_digest_len(r.kind), r.digest);
    EXPECT_EQ(parse_key_kind(r.word), r.kind);
  }
  // Matching is exact: other letter case, a trailing blank or a shortened name gives no kind.
  for (std::string_view w : {"RSA", "Rsa", "ec-P256", "ec-p256 ", "", "p256", "ecdsa"}) {
    EXPECT_EQ(parse_key_kind(w), std::nullopt) << w;
  }
  EXPECT_EQ(static_cast<int>(KeyKind::EcP521), 3);
}

TEST(Proto2Arguments, SixItemsInOrderWithLowerCaseHex) {
  const std::vector<std::uint8_t> digest(32, 0xAB);
  const std::vector<std::uint8_t> ckaid = {0x0F, 0xA0};
  // The last number is 2 to the power 32, which would turn into 0 if it passed through a 32-bit
  // integer.
  const auto args = proto2_arguments("/usr/lib/x.so", digest, ckaid, KeyKind::EcP384, 4294967296ull);
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(args[0], "--proto=2");
  EXPECT_EQ(args[1], "/usr/lib/x.so");
  EXPECT_EQ(args[2], [] {
    std::string s;
    for (int i = 0; i < 32; ++i) s += "ab";
    return s;
  }());
  // Each byte gives two digits, so 0x0F keeps its leading zero.
  EXPECT_EQ(args[3], "0fa0");
  EXPECT_EQ(args[4], "ec-p384");
  EXPECT_EQ(args[5], "4294967296");
}

TEST(Proto2Arguments, EmptyCkaIdIsAnEmptyArgumentNotLeftOut) {
  const std::vector<std::uint8_t> digest(48, 1);
  const auto args = proto2_arguments("/m.so", digest, {}, KeyKind::Rsa, 7);
  ASSERT_EQ(args.size(), 6u);
  // Leaving the item out would move the key word and the number one place forward.
  EXPECT_EQ(args[3], "");
  EXPECT_EQ(args[4], "rsa");
}

TEST(Proto2Marker, TrimmedFirstLineMustBeTheMarker) {
  struct Case {
    std::string line;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"<<DRAVIK_SIGN_PROTO_2>>", true},
      {"<<DRAVIK_SIGN_PROTO_2>>\r", true},
      {"  <<DRAVIK_SIGN_PROTO_2>>\t ", true},
      {"\xc2\xa0<<DRAVIK_SIGN_PROTO_2>>", true},  // a no-break space is white space too
      {"<<DRAVIK_SIGN_PROTO_3>>", false},
      {"<<dravik_sign_proto_2>>", false},
      {"<<DRAVIK_SIGN_PROTO_2>> x", false},
      {"x<<DRAVIK_SIGN_PROTO_2>>", false},
      {"<<DRAVIK_SIGN_PROTO_2>>\xff", false},
      {"", false},
  };
  // Blanks are trimmed at both ends only; any other extra byte, even the invalid 0xff, makes the
  // line fail.
  for (const auto& c : cases) EXPECT_EQ(is_proto2_marker_line(c.line), c.accepted) << c.line;
}

}  // namespace
