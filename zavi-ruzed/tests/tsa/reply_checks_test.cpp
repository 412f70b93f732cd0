// The reply and nonce checks of a direct time-stamping answer, with their exact texts, over replies made by
// the kit authority (the status check has its table beside the proxy exchange's).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kit/tsa_server.h"
#include "pades/tsa.h"
#include "tsa/reply_checks.h"

namespace {

using namespace dravik_zozo_derez::tsa;
using Bytes = std::vector<std::uint8_t>;

constexpr std::array<std::uint8_t, 8> kNonce = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
const Bytes kDigest(32, 0xAB);

const std::string kRejected = "Zaman damgası sunucusu isteği reddetti.";
const std::string kMalformed = "Zaman damgası yanıtı çözümlenemedi.";
const std::string kNonceText = "Zaman damgası yanıtı bu isteğe ait değil. Lütfen tekrar deneyin.";

// A granted reply of the kit authority for a request with (or without) the nonce.
Bytes kit_reply(dravik_test::KitTsa& kit, bool with_nonce, bool tamper_nonce = false) {
  dravik_test::TsaKnobs knobs;
  knobs.tamper_nonce = tamper_nonce;
  kit.set_knobs(knobs);
  auto tsq = with_nonce ? dravik_qes_core::pades::build_tsq(kDigest, std::span<const std::uint8_t>(kNonce))
                        : dravik_qes_core::pades::build_tsq(kDigest, std::nullopt);
  EXPECT_TRUE(tsq.has_value());
  return kit.respond(*tsq);
}

// The reply with its PKIStatus INTEGER (the first "02 01 00" after the outer header) set to `status`.
Bytes with_status(Bytes reply, std::uint8_t status) {
  for (std::size_t i = 0; i + 2 < reply.size(); ++i) {
    if (reply[i] == 0x02 && reply[i + 1] == 0x01 && reply[i + 2] == 0x00) {
      reply[i + 2] = status;
      return reply;
    }
  }
  ADD_FAILURE() << "no PKIStatus in the reply";
  return reply;
}

TEST(ReplyChecks, ReplyTable) {
  dravik_test::KitTsa kit(dravik_test::make_tsa_identity());
  const Bytes granted = kit_reply(kit, true);
  struct Row {
    const char* name;
    Bytes body;
    const char* code;  // "" passes
    const std::string* text;
  };
  const std::vector<Row> rows = {
      {"granted", granted, "", nullptr},
      {"granted with modifications", with_status(granted, 1), "", nullptr},
      {"rejection", with_status(granted, 2), "TSA_REJECTED", &kRejected},
      {"waiting", with_status(granted, 3), "TSA_REJECTED", &kRejected},
      {"granted without token", Bytes{0x30, 0x05, 0x30, 0x03, 0x02, 0x01, 0x00}, "TSA_MALFORMED", &kMalformed},
      {"empty body", Bytes{}, "TSA_MALFORMED", &kMalformed},
      {"html", Bytes{'<', 'h', 't', 'm', 'l', '>'}, "TSA_MALFORMED", &kMalformed},
      {"truncated", Bytes(granted.begin(), granted.begin() + static_cast<std::ptrdiff_t>(granted.size() / 2)),
       "TSA_MALFORMED", &kMalformed},
  };
  for (const auto& r : rows) {
    auto out = tsa_reply_check(r.body);
    if (std::string(r.code).empty()) {
      ASSERT_TRUE(out.has_value()) << r.name;
      EXPECT_EQ(*out, r.body) << r.name;
    } else {
      ASSERT_FALSE(out.has_value()) << r.name;
      EXPECT_EQ(out.error().code, r.code) << r.name;
      EXPECT_EQ(out.error().message_tr, *r.text) << r.name;
    }
  }
}

TEST(ReplyChecks, NonceTable) {
  dravik_test::KitTsa kit(dravik_test::make_tsa_identity());
  const Bytes own = kit_reply(kit, true);
  struct Row {
    const char* name;
    Bytes body;
    bool passes;
  };
  const std::vector<Row> rows = {
      {"own nonce", own, true},
      {"another request's nonce", kit_reply(kit, true, true), false},
      {"token without nonce", kit_reply(kit, false), false},
      {"not a reply", Bytes{0x04, 0x00}, false},
      {"empty", Bytes{}, false},
  };
  for (const auto& r : rows) {
    auto out = tsa_nonce_check(r.body, kNonce);
    EXPECT_EQ(out.has_value(), r.passes) << r.name;
    if (out) {
      EXPECT_EQ(*out, r.body) << r.name;
    } else {
      EXPECT_EQ(out.error().code, "TSA_NONCE_MISMATCH") << r.name;
      EXPECT_EQ(out.error().message_tr, kNonceText) << r.name;
    }
  }
  // A different nonce of the same length does not pass the reply made for kNonce.
  std::array<std::uint8_t, 8> other = kNonce;
  other[7] ^= 1;
  EXPECT_FALSE(tsa_nonce_check(own, other).has_value());
}

}  // namespace
