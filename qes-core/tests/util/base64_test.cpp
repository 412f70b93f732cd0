// Standard base64: encoding agrees with OpenSSL, decoding is strict and canonical.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fmt/format.h>

#include <span>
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

// Long texts decoded four symbols at a time: a refusal anywhere names its own
// offset, in a whole group or in the last one before the padding.
TEST(Base64, RefusalsInLongTextsNameTheirOffset) {
  std::vector<std::uint8_t> data(3 * 16 + 2);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
  for (std::size_t n : {data.size() - 2, data.size() - 1, data.size()}) {
    const std::string good = base64_encode(std::span<const std::uint8_t>(data.data(), n));
    const std::size_t data_len = good.find('=') == std::string::npos ? good.size() : good.find('=');
    for (std::size_t at = 0; at < data_len; ++at) {
      struct Damage {
        char symbol;
        std::string error;
      } damages[] = {
          {'-', "invalid symbol '-' at offset " + std::to_string(at)},
          {'\n', "invalid symbol 0x0a at offset " + std::to_string(at)},
          {'\x80', "invalid symbol 0x80 at offset " + std::to_string(at)},
          {'=', "invalid padding at offset " + std::to_string(at)},
      };
      for (const auto& d : damages) {
        // A '=' put into the last data symbol with less than two of padding only makes the padding longer.
        if (d.symbol == '=' && at + 1 == data_len && good.size() - data_len < 2) continue;
        std::string text = good;
        text[at] = d.symbol;
        auto r = base64_decode(text);
        ASSERT_FALSE(r.has_value()) << text;
        EXPECT_EQ(r.error(), d.error) << n << " " << at;
      }
    }
    // Unused bits set in the last symbol before the padding, after many whole groups.
    if (data_len < good.size()) {
      std::string text = good;
      text[data_len - 1] = text[data_len - 1] == 'z' ? 'x' : 'z';  // 51 and 49: the lowest bit set
      auto r = base64_decode(text);
      ASSERT_FALSE(r.has_value()) << text;
      EXPECT_EQ(r.error(), fmt::format("invalid last symbol '{}' at offset {}", text[data_len - 1], data_len - 1));
    }
  }
}

}  // namespace
