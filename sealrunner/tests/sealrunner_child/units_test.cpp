// The signing child's pure parts: key kinds on the card, ECDSA DER, arguments, the PIN reader, outcomes.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sealrunner_child/card_key.h"
#include "sealrunner_child/ecdsa_der.h"
#include "sealrunner_child/pin_input.h"
#include "sealrunner_child/proto2_entry.h"
#include "sealrunner_child/sign_outcome.h"
#include "sealrunner_child/token_check.h"

namespace {

using namespace dravik_qes_core::sealrunner_child;
using Bytes = std::vector<std::uint8_t>;

// OpenSSL's own DER of (r, s), the reference for ecdsa_raw_to_der.
Bytes openssl_der(const Bytes& raw) {
  // raw holds r and s as two halves of equal width, so a 64-byte input splits into 32 and 32
  // bytes.
  const std::size_t half = raw.size() / 2;
  ECDSA_SIG* sig = ECDSA_SIG_new();
  BIGNUM* r = BN_bin2bn(raw.data(), static_cast<int>(half), nullptr);
  BIGNUM* s = BN_bin2bn(raw.data() + half, static_cast<int>(half), nullptr);
  // ECDSA_SIG_set0 takes ownership of r and s, so ECDSA_SIG_free below releases them as well;
  // freeing them separately would be a double free.
  ECDSA_SIG_set0(sig, r, s);
  unsigned char* out = nullptr;
  // With out null on entry, i2d_ECDSA_SIG allocates the buffer itself and stores its address
  // there, which is why it is released with OPENSSL_free after the copy.
  const int len = i2d_ECDSA_SIG(sig, &out);
  Bytes der(out, out + len);
  OPENSSL_free(out);
  ECDSA_SIG_free(sig);
  return der;
}

TEST(EcdsaRawToDer, MatchesOpenSslForRandomValuesOfEveryCurve) {
  // Raw lengths are twice the field width of each curve: 32 bytes for P-256, 48 for P-384 and 66
  // for P-521.
  for (std::size_t len : {64u, 96u, 132u}) {
    // The forced patterns below make the rare DER shapes occur at fixed rounds instead of by luck.
    // They can overlap: in round 21 both the first and the third apply, and the zeros written last
    // replace the 0x80.
    for (int i = 0; i < 200; ++i) {
      Bytes raw(len);
      ASSERT_EQ(RAND_bytes(raw.data(), static_cast<int>(len)), 1);
      if (i % 3 == 0) raw[0] = 0x80;           // top bit set: a 0x00 in front
      if (i % 5 == 0) raw[len / 2] = 0x00;     // leading zero of s skipped
      if (i % 7 == 0) raw[1] = raw[0] = 0x00;  // two leading zeros of r
      auto der = ecdsa_raw_to_der(raw);
      ASSERT_TRUE(der.has_value());
      EXPECT_EQ(*der, openssl_der(raw)) << len << " " << i;
    }
  }
}

TEST(EcdsaRawToDer, EdgeCases) {
  Bytes raw(64, 0x01);
  raw[0] = 0x80;
  // The layout read below is SEQUENCE tag, length, INTEGER tag, length of r, content of r. The
  // body is (2 + 33) + (2 + 32) = 69 bytes, under 128, so the sequence length takes one byte and
  // r's tag sits at index 2.
  auto der = ecdsa_raw_to_der(raw);
  ASSERT_TRUE(der.has_value());
  EXPECT_EQ((*der)[2], 0x02);
  EXPECT_EQ((*der)[3], 33);  // r has 33 content bytes, the first 0x00
  EXPECT_EQ((*der)[4], 0x00);
  EXPECT_EQ((*der)[5], 0x80);

  // A zero r or s can't occur in a valid ECDSA signature, so the converter has to refuse it and
  // not encode INTEGER 0.
  Bytes zero_r(64, 0x05);
  std::fill(zero_r.begin(), zero_r.begin() + 32, 0);
  EXPECT_FALSE(ecdsa_raw_to_der(zero_r).has_value());
  Bytes zero_s(64, 0x05);
  std::fill(zero_s.begin() + 32, zero_s.end(), 0);
  EXPECT_FALSE(ecdsa_raw_to_der(zero_s).has_value());
  // An odd length can't be split into equal halves, and an empty input has no r or s at all.
  EXPECT_FALSE(ecdsa_raw_to_der(Bytes(63, 1)).has_value());
  EXPECT_FALSE(ecdsa_raw_to_der(Bytes()).has_value());

  // P-521: 132 bytes with the top bit set on both halves needs the two-byte form 0x81.
  Bytes big(132, 0xff);
  auto long_der = ecdsa_raw_to_der(big);
  ASSERT_TRUE(long_der.has_value());
  EXPECT_EQ((*long_der)[1], 0x81);
  // Each 66-byte half gains a 0x00 in front, giving 67 content bytes plus tag and length. The
  // total of 138 is over 127, so 0x81 comes first and the length itself moves to index 2.
  EXPECT_EQ((*long_der)[2], 2 * (2 + 67));
}

// Drives key_kind_check through the combinations of what the certificate asks for and what the
// token reports. Exit code 6 marks a contradiction between the two, 7 a key that can't be used
// whatever the certificate says.
TEST(KeyKindCheck, Table) {
  using K = KeyKind;
  const Bytes p256 = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
  const Bytes p384 = {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22};
  const Bytes p521 = {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x23};
  const Bytes brainpool = {0x06, 0x09, 0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x07};
  struct Case {
    // The kind taken from the certificate; it appears as "sertifika" in the mismatch texts.
    std::optional<K> requested;
    // False means the token gave no key type. The type column is then ignored, and the result is
    // the requested kind, or RSA when none was requested.
    bool known;
    CK_KEY_TYPE type;
    // Without curve parameters an EC key takes its curve from the request. If there is no request
    // the curve stays undecided, which gives code 7, and an RSA request is a contradiction, which
    // gives 6.
    std::optional<Bytes> params;
    // When this is set, the last two columns are not compared.
    std::optional<K> kind;  // or the failure below
    int exit_code;
    std::string line;
  };
  // The row with the last byte of p256 cut off shows that the parameters must match in full, not
  // by prefix. It ends in code 7 although the request names the same curve, because the
  // unsupported curve is reported before any comparison with the certificate.
  const std::vector<Case> cases = {
      {std::nullopt, false, 0, std::nullopt, K::Rsa, 0, ""},
      {K::EcP384, false, 0, std::nullopt, K::EcP384, 0, ""},
      {std::nullopt, true, CKK_RSA, std::nullopt, K::Rsa, 0, ""},
      {K::Rsa, true, CKK_RSA, std::nullopt, K::Rsa, 0, ""},
      {K::EcP256, true, CKK_RSA, std::nullopt, std::nullopt, 6,
       "sealrunner: KEY_RESOLUTION_FAILED — anahtar türü sertifikayla çelişiyor (token: rsa, sertifika: ec-p256)\n"},
      {K::EcP521, true, CKK_EC, std::nullopt, K::EcP521, 0, ""},
      {std::nullopt, true, CKK_EC, std::nullopt, std::nullopt, 7,
       "sealrunner: UNSUPPORTED_KEY_TYPE: EC anahtarın eğrisi okunamadı\n"},
      {K::Rsa, true, CKK_EC, std::nullopt, std::nullopt, 6,
       "sealrunner: KEY_RESOLUTION_FAILED — anahtar türü sertifikayla çelişiyor (token: EC, sertifika: rsa)\n"},
      {std::nullopt, true, CKK_EC, p256, K::EcP256, 0, ""},
      {std::nullopt, true, CKK_EC, p384, K::EcP384, 0, ""},
      {K::EcP521, true, CKK_EC, p521, K::EcP521, 0, ""},
      {K::EcP256, true, CKK_EC, p384, std::nullopt, 6,
       "sealrunner: KEY_RESOLUTION_FAILED — anahtar türü sertifikayla çelişiyor (token: ec-p384, sertifika: "
       "ec-p256)\n"},
      {K::Rsa, true, CKK_EC, p256, std::nullopt, 6,
       "sealrunner: KEY_RESOLUTION_FAILED — anahtar türü sertifikayla çelişiyor (token: ec-p256, sertifika: rsa)\n"},
      {std::nullopt, true, CKK_EC, brainpool, std::nullopt, 7,
       "sealrunner: UNSUPPORTED_KEY_TYPE: EC anahtarın eğrisi desteklenmiyor\n"},
      {K::EcP256, true, CKK_EC, Bytes(p256.begin(), p256.end() - 1), std::nullopt, 7,
       "sealrunner: UNSUPPORTED_KEY_TYPE: EC anahtarın eğrisi desteklenmiyor\n"},
      {std::nullopt, true, CKK_DSA, std::nullopt, std::nullopt, 7,
       "sealrunner: UNSUPPORTED_KEY_TYPE: anahtar türü desteklenmiyor (CKK 0x1)\n"},
      {std::nullopt, true, CKK_EC_EDWARDS, std::nullopt, std::nullopt, 7,
       "sealrunner: UNSUPPORTED_KEY_TYPE: anahtar türü desteklenmiyor (CKK 0x40)\n"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    auto r = key_kind_check(c.requested, c.known, c.type, c.params);
    if (c.kind) {
      // ASSERT stops the test before std::get, which would throw on the wrong alternative. The row
      // index is printed because the rows carry no name.
      ASSERT_TRUE(std::holds_alternative<KeyKind>(r)) << i;
      EXPECT_EQ(std::get<KeyKind>(r), *c.kind) << i;
    } else {
      ASSERT_TRUE(std::holds_alternative<SignOutcome>(r)) << i;
      EXPECT_EQ(outcome_exit_code(std::get<SignOutcome>(r)), c.exit_code) << i;
      EXPECT_EQ(outcome_line(std::get<SignOutcome>(r), false), c.line) << i;
    }
  }
}

// Pins the exact output line and exit code of the outcomes. PIN_INCORRECT and PIN_LOCKED share
// exit code 3, so only the line tells a caller which of them happened.
TEST(SignOutcomeLines, TextsAndExitCodes) {
  struct Case {
    SignOutcome outcome;
    // Changes only the text of a Signed outcome; outcome_exit_code doesn't take it, and both forms
    // exit with 0.
    bool verify_only;
    std::string line;
    int code;
  };
  // The byte count in the OK line comes from the signature's size, and a PKCS#11 return value is
  // padded to eight hex digits, so 0x100 prints as 0x00000100. A malformed signature is reported
  // with the value 0 but still exits with 4.
  const std::vector<Case> cases = {
      {Signed{Bytes(256, 1)}, false, "sealrunner: OK (256 bytes signature)\n", 0},
      {Signed{}, true, "sealrunner: VERIFY OK\n", 0},
      {TokenChanged{}, false, "sealrunner: TOKEN_CHANGED (PIN not sent)\n", 10},
      {DlopenFailed{"x.so: cannot open"}, false, "sealrunner: dlopen failed: x.so: cannot open\n", 5},
      {PinIncorrect{}, false, "sealrunner: PIN_INCORRECT\n", 3},
      {PinLocked{}, false, "sealrunner: PIN_LOCKED — PUK needed to unlock\n", 3},
      {Pkcs11Failed{"C_Login", 0x100}, false, "sealrunner: C_Login rv=0x00000100\n", 4},
      {Pkcs11Failed{"C_Sign (malformed ECDSA signature)", 0}, false,
       "sealrunner: C_Sign (malformed ECDSA signature) rv=0x00000000\n", 4},
      {KeyResolutionFailed{"a"}, false, "sealrunner: KEY_RESOLUTION_FAILED — a\n", 6},
      {UnsupportedKeyType{"b"}, false, "sealrunner: UNSUPPORTED_KEY_TYPE: b\n", 7},
      {DigestKeyMismatch{digest_mismatch_text(KeyKind::Rsa, 48)}, false,
       "sealrunner: DIGEST_KEY_MISMATCH: rsa anahtarı 32 baytlık özet imzalar, 48 bayt geldi\n", 8},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome_line(c.outcome, c.verify_only), c.line);
    EXPECT_EQ(outcome_exit_code(c.outcome), c.code) << c.line;
  }
}

TEST(ChildArguments, HexAndSlotParsing) {
  EXPECT_EQ(decode_hex_arg("00aBFf"), (Bytes{0x00, 0xab, 0xff}));
  // Empty text is a valid encoding of no bytes, which differs from the nullopt returned for an odd
  // digit count, a non-hex character or a sign.
  EXPECT_EQ(decode_hex_arg(""), Bytes());
  EXPECT_FALSE(decode_hex_arg("abc").has_value());
  EXPECT_FALSE(decode_hex_arg("0g").has_value());
  EXPECT_FALSE(decode_hex_arg("+1").has_value());

  EXPECT_EQ(parse_slot_id("0"), 0u);
  // One leading '+' and leading zeros are accepted, and the digits are read as decimal, so "007"
  // is 7.
  EXPECT_EQ(parse_slot_id("+17"), 17u);
  EXPECT_EQ(parse_slot_id("007"), 7u);
  EXPECT_EQ(parse_slot_id("4294967295"), 4294967295u);
  // 4294967296 is one past the 32-bit maximum accepted above, and the twenty nines don't fit 64
  // bits either, so overflow has to be refused and not wrapped. Blanks, a minus sign, a second
  // plus and a 0x prefix are refused too.
  for (const char* bad : {"4294967296", "-1", "", "+", "1 ", " 1", "0x10", "++1", "99999999999999999999"}) {
    EXPECT_FALSE(parse_slot_id(bad).has_value()) << bad;
  }
}

TEST(ExpectedTokenCheck, ParseAndMatchRule) {
  // The argument is the serial and the label, each in hex, around one colon: 31 32 is "12" and 41
  // 42 is "AB". Either side may be empty, but the colon must be there.
  auto both = expected_token_parse("3132:4142");
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(both->serial, "12");
  EXPECT_EQ(both->label, "AB");
  EXPECT_EQ(expected_token_parse("3A3B:"), (ExpectedToken{":;", ""}));  // upper case
  EXPECT_EQ(expected_token_parse(":"), (ExpectedToken{"", ""}));
  EXPECT_EQ(expected_token_parse(":3a:3a"), std::nullopt);  // a further ':' is not hexadecimal
  // "ff:" and ":c3" are well-formed hex but are still refused; neither byte is valid UTF-8 by
  // itself.
  for (const char* bad : {"", "3132", "313:4142", "3132:414", "zz:", "ff:", ":c3"}) {
    EXPECT_FALSE(expected_token_parse(bad).has_value()) << bad;
  }

  dravik_qes_core::pkcs11::TokenIdentity token;
  token.serial = "S1";
  token.label = "Kart";
  EXPECT_TRUE(token_identity_matches(token, {"S1", "Başka"}));  // the label is not looked at
  EXPECT_FALSE(token_identity_matches(token, {"S2", "Kart"}));
  EXPECT_FALSE(token_identity_matches(token, {"", "Kart"}));  // a token with a serial never matches by label
  // Once the token has no serial the label decides, and it must be equal in full: "Kar" doesn't
  // match "Kart". Two empty labels count as equal.
  token.serial.clear();
  EXPECT_TRUE(token_identity_matches(token, {"", "Kart"}));
  EXPECT_FALSE(token_identity_matches(token, {"", "Kar"}));
  token.label.clear();
  EXPECT_TRUE(token_identity_matches(token, {"", ""}));
}

// Writes bytes into a pipe and reads them as the PIN.
PinRead read_from(const std::string& input, PinBuffer& pin) {
  int p[2];
  // EXPECT is used because ASSERT macros need a function returning void, and this one returns the
  // result.
  EXPECT_EQ(::pipe(p), 0);
  std::size_t done = 0;
  // write may take only part of the data, so the loop goes on from done. Nothing reads yet, so the
  // input has to fit the pipe's buffer or the call would block; the longest case is 1025 bytes.
  while (done < input.size()) {
    const ssize_t n = ::write(p[1], input.data() + done, input.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(p[1]);
  // The write end is closed by now, so the reader meets end of file after the last byte. If it
  // were left open, a reader waiting for the end would hang.
  const PinRead r = read_pin(p[0], pin);
  ::close(p[0]);
  return r;
}

TEST(PinInput, LimitsLineEndsAndWiping) {
  struct Case {
    std::string input;
    PinRead result;
    std::string pin;
  };
  // The limit is 1024 bytes as read, line ends included, so 1024 digits pass while the same digits
  // plus a newline are refused. Input of line ends alone is Empty and not an empty PIN, and a byte
  // that breaks UTF-8 makes the PIN Unreadable.
  const std::vector<Case> cases = {
      {"1234", PinRead::Ok, "1234"},
      {"1234\r\n", PinRead::Ok, "1234"},
      {"1234\n\r\n\r", PinRead::Ok, "1234"},
      {"1234 ", PinRead::Ok, "1234 "},      // a trailing blank stays part of the PIN
      {"12\n34\n", PinRead::Ok, "12\n34"},  // only trailing line ends go
      {"şifre", PinRead::Ok, "şifre"},
      {std::string(1024, '7'), PinRead::Ok, std::string(1024, '7')},
      {std::string(1025, '7'), PinRead::Unreadable, ""},
      {std::string(1024, '7') + "\n", PinRead::Unreadable, ""},  // over the limit before stripping
      {"12\xff", PinRead::Unreadable, ""},
      {"\r\n\r\n", PinRead::Empty, ""},
      {"", PinRead::Empty, ""},
  };
  for (const auto& c : cases) {
    PinBuffer pin;
    EXPECT_EQ(read_from(c.input, pin), c.result) << c.input.size();
    const auto got = pin.pin();
    // For a refused input the expected text is empty, so this also checks that pin() exposes
    // nothing of what was read.
    EXPECT_EQ(std::string(got.begin(), got.end()), c.pin) << c.input.size();
    if (c.result != PinRead::Ok) {
      // A refused PIN leaves nothing behind in the buffer.
      for (auto b : pin.storage()) ASSERT_EQ(b, 0);
    }
    // An accepted PIN stays in the buffer until wipe, which must clear the whole storage and not
    // just the PIN's length.
    pin.wipe();
    for (auto b : pin.storage()) ASSERT_EQ(b, 0);
  }
}

}  // namespace
