// Standard base64: encoding agrees with OpenSSL, decoding is strict and canonical.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <string>
#include <vector>

#include "util/base64.h"

namespace {

using namespace dravik_qes_core::util;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, EncodesLikeOpenSsl) {
  for (std::size_t n = 0; n < 70; ++n) {
    std::vector<std::uint8_t> data(n);
    if (n > 0) {
      ASSERT_EQ(RAND_bytes(data.data(), static_cast<int>(n)), 1);
    }
    std::string expected(4 * ((n + 2) / 3) + 1, '\0');
    const int len =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(expected.data()), data.data(), static_cast<int>(n));
    expected.resize(static_cast<std::size_t>(len));
    EXPECT_EQ(base64_encode(data), expected) << n;
    auto back = base64_decode(expected);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, data);
  }
}

TEST(Base64, DecodingIsStrictAndCanonical) {
  struct Case {
    std::string text;
    std::string error;  // empty: decodes
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"TWFu", ""},
      {"TWE=", ""},
      {"TQ==", ""},
      {"TQ", "invalid length 2"},
      {"TWFuTQ", "invalid length 6"},
      {"TR==", "invalid last symbol 'R' at offset 1"},  // unused bits set: another text for "M"
      {"TWF=", "invalid last symbol 'F' at offset 2"},
      {"T===", "invalid padding at offset 1"},
      {"TQ=A", "invalid padding at offset 2"},
      {"====", "invalid padding at offset 0"},
      {"TW-u", "invalid symbol '-' at offset 2"},
      {"TW_u", "invalid symbol '_' at offset 2"},
      {"TW u", "invalid symbol ' ' at offset 2"},
      {std::string("TW\xffu", 4), "invalid symbol 0xff at offset 2"},
  };
  for (const auto& c : cases) {
    auto r = base64_decode(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.text << ": " << (r ? "" : r.error());
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
  EXPECT_EQ(*base64_decode("TWFu"), bytes("Man"));
  EXPECT_EQ(*base64_decode("TQ=="), bytes("M"));
}

}  // namespace
