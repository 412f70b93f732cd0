// Protocol 3 from the child's side: the real sealrunner fed with frames against SoftHSM2 tokens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sign_proto/proto3_frame.h"
#include "support/sign_test_support.h"
#include "support/softhsm_fixture.h"
#include "support/temp_dir.h"

namespace {

namespace sp = dravik_qes_core::sign_proto;
using dravik_test::TestKeyKind;
using Bytes = std::vector<std::uint8_t>;

// Drives the real sealrunner under protocol 3 by handing it prepared frames on standard input and
// reading its replies once it has ended. Small helpers build the request frames as raw bytes, and
// parse splits the output into the handshake line and decoded reply frames. The fixture approves
// the module in a temporary home and creates one token, Kart. The tests then check the number and
// order of frames, error codes and exit codes, and let OpenSSL verify the signatures.
std::string wire(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The payload is the confirm byte, one byte of PIN length and the PIN, so "1234" gives 00 04 31 32
// 33 34. The length is cast to a single byte, so pin may have at most 255 bytes.
std::string login_frame(const std::string& pin, int confirm = 0) {
  const Bytes head = {static_cast<std::uint8_t>(confirm), static_cast<std::uint8_t>(pin.size())};
  const Bytes p(pin.begin(), pin.end());
  return wire(sp::proto3_write_frame(sp::kProto3Login, {head, p}));
}

// The payload is the id as four big-endian bytes followed by the digest; id 1 starts it with 00 00
// 00 01.
std::string sign_frame(std::uint32_t id, const Bytes& digest) {
  std::uint8_t b[4];
  sp::proto3_put_be32(id, b);
  return wire(sp::proto3_write_frame(sp::kProto3Sign, {std::span<const std::uint8_t>(b), digest}));
}

std::string simple_frame(std::uint8_t type) { return wire(sp::proto3_write_frame(type, {})); }

// When clean is false, frames still holds what was decoded before the bad spot.
struct Parsed {
  std::string handshake;
  std::vector<sp::Proto3ReplyFrame> frames;
  bool clean = true;  // the output was whole frames only
};

// A reply is a four-byte big-endian length, a type byte and the payload. The length counts the
// type byte but not itself: with length 5 the payload has four bytes and the next frame starts 9
// bytes further on.
Parsed parse(const std::string& out) {
  Parsed p;
  const auto nl = out.find('\n');
  if (nl == std::string::npos) {
    // Without a newline there is no handshake, which is in order only if nothing was printed at
    // all.
    p.clean = out.empty();
    return p;
  }
  p.handshake = out.substr(0, nl + 1);
  std::size_t at = nl + 1;
  while (at < out.size()) {
    // Length and type take five bytes, and both are read below before the rest is looked at.
    if (out.size() - at < 5) return p.clean = false, p;
    const auto* b = reinterpret_cast<const std::uint8_t*>(out.data() + at);
    const std::uint32_t len = sp::proto3_be32(std::span<const std::uint8_t, 4>(b, 4));
    // A length of zero has to be refused first, as len - 1 would wrap below. The remaining size is
    // compared by subtraction, so a huge length cannot overflow a sum.
    if (len == 0 || out.size() - at - 4 < len || !sp::proto3_reply_len_ok(b[4], len)) return p.clean = false, p;
    auto f = sp::proto3_decode_reply(b[4], std::span<const std::uint8_t>(b + 5, len - 1));
    if (!f) return p.clean = false, p;
    p.frames.push_back(std::move(*f));
    at += 4 + len;
  }
  return p;
}

// No key is created here; a test that logs in successfully adds its own certificate and passes the
// matching CKA_ID.
class Proto3Server : public ::testing::Test {
 protected:
  Proto3Server() : home_env_("HOME", home_.path().string()) {
    module_ = dravik_test::softhsm_module_canonical();
    dravik_test::approve_module(home_.path(), module_);
    hsm_.init_token("Kart");
  }

  dravik_test::ProgramRun run(const std::vector<std::string>& args, const std::string& input,
                              const std::optional<std::string>& expect) {
    std::vector<std::string> argv = {dravik_test::sealrunner_binary(), "--proto=3"};
    argv.insert(argv.end(), args.begin(), args.end());
    return dravik_test::run_program(argv, input, {{"DRAVIK_EXPECT_TOKEN", expect}}, std::chrono::seconds(60));
  }

  // Spells out the hex form by hand, so the label "Kart" becomes 4b617274. The loop variable is
  // unsigned because a negative char would give a negative index into hex.
  std::string expect_value(const dravik_test::ListedToken& t) {
    std::string v;
    static const char* hex = "0123456789abcdef";
    for (unsigned char c : t.serial) v += {hex[c >> 4], hex[c & 15]};
    v += ':';
    for (unsigned char c : t.label) v += {hex[c >> 4], hex[c & 15]};
    return v;
  }

  dravik_test::TempDir home_;
  dravik_test::ScopedEnv home_env_;
  dravik_test::SoftHsmFixture hsm_;
  std::string module_;
};

TEST_F(Proto3Server, OneLoginManySignaturesThenBye) {
  const auto cert = hsm_.add_certificate("Kart", TestKeyKind::P384, "c1", "/C=TR/CN=Oturum");
  const auto token = dravik_test::softhsm_token("Kart");
  std::string input = login_frame("1234");
  std::vector<Bytes> digests;
  // Ids start at 1 and go up by one, as the server demands. Each digest has its own seed, so a
  // signature sent under the wrong id fails to verify.
  for (std::uint32_t i = 1; i <= 5; ++i) {
    digests.push_back(dravik_test::test_digest(48, static_cast<std::uint8_t>(i)));
    input += sign_frame(i, digests.back());
  }
  input += simple_frame(sp::kProto3GetTokenFlags) + simple_frame(sp::kProto3End);
  auto r = run({module_, "c1", "ec-p384", std::to_string(token.slot)}, input, expect_value(token));
  ASSERT_EQ(r.exit_code(), 0) << r.err;
  auto p = parse(r.out);
  ASSERT_TRUE(p.clean);
  EXPECT_EQ(p.handshake, "<<DRAVIK_SIGN_PROTO_3 v=0.1.0>>\n");
  // READY, LOGIN_OK, five signatures, the token flags and BYE: nine frames, which puts the flags
  // at index 7 and BYE at index 8.
  ASSERT_EQ(p.frames.size(), 1u + 1u + 5u + 1u + 1u);
  EXPECT_TRUE(std::holds_alternative<sp::Proto3ReadyFrame>(p.frames[0]));
  const auto& ok = std::get<sp::Proto3LoginOkFrame>(p.frames[1]);
  EXPECT_EQ(ok.key_kind, 3);  // ec-p384
  EXPECT_FALSE(ok.always_authenticate);
  for (std::size_t i = 0; i < 5; ++i) {
    const auto& sig = std::get<sp::Proto3SignatureFrame>(p.frames[2 + i]);
    EXPECT_EQ(sig.id, i + 1);
    EXPECT_TRUE(dravik_test::openssl_verifies(cert.der_path, false, digests[i], sig.signature)) << i;
  }
  EXPECT_NE(std::get<sp::Proto3TokenFlagsFrame>(p.frames[7]).flags & 0x400u, 0u);  // CKF_TOKEN_INITIALIZED
  EXPECT_TRUE(std::holds_alternative<sp::Proto3ByeFrame>(p.frames[8]));
  // The module's own printing never reaches the protocol output: only whole frames came.
}

struct ErrorCase {
  std::string name;
  std::string input;
  std::uint8_t code;
  int frames_before;  // READY, LOGIN_OK, SIGNATUREs before the error
};

TEST_F(Proto3Server, ErrorFramesEndTheSession) {
  hsm_.add_certificate("Kart", TestKeyKind::Rsa2048, "d1", "/C=TR/CN=Hata");
  const auto token = dravik_test::softhsm_token("Kart");
  const Bytes d32 = dravik_test::test_digest(32);
  // A frames_before of 1 means only READY came first, so the login itself was refused; 2 adds
  // LOGIN_OK and 3 one signature. In the last row 00 00 08 01 is 0x801, or 2049. Its explicit size
  // of 5 is needed because the text starts with zero bytes.
  const std::vector<ErrorCase> cases = {
      {"sign first", sign_frame(1, d32), 1, 1},
      {"wrong pin", login_frame("9999"), 6, 1},
      {"ids 1 then 3", login_frame("1234") + sign_frame(1, d32) + sign_frame(3, d32), 1, 3},
      {"first id 0", login_frame("1234") + sign_frame(0, d32), 1, 2},
      {"48 bytes for rsa", login_frame("1234") + sign_frame(1, dravik_test::test_digest(48)), 13, 2},
      {"login twice", login_frame("1234") + login_frame("1234"), 1, 2},
      {"empty pin", wire(sp::proto3_write_frame(sp::kProto3Login, {Bytes{0, 0}})), 1, 1},
      {"confirm 2", login_frame("1234", 2), 1, 1},
      {"length 2049", std::string("\x00\x00\x08\x01\x01", 5), 1, 1},
  };
  for (const auto& c : cases) {
    auto r = run({module_, "d1", "rsa", std::to_string(token.slot)}, c.input, expect_value(token));
    EXPECT_EQ(r.exit_code(), 1) << c.name << ": " << r.err;
    auto p = parse(r.out);
    ASSERT_TRUE(p.clean) << c.name;
    // The error has to be the last frame, with no BYE or further reply after it.
    ASSERT_EQ(p.frames.size(), static_cast<std::size_t>(c.frames_before + 1)) << c.name;
    const auto& e = std::get<sp::Proto3ErrorFrame>(p.frames.back());
    EXPECT_EQ(e.code, c.code) << c.name;
    if (c.name == "wrong pin") {
      // 0xA0 is CKR_PIN_INCORRECT, the module's own return value carried through to the frame.
      EXPECT_EQ(e.rv, 0xA0u);
      EXPECT_TRUE(e.has_flags);  // the flags read after the failed login
    }
    EXPECT_NE(r.err.find("sealrunner proto3: error code=" + std::to_string(c.code)), std::string::npos) << c.name;
  }
}

TEST_F(Proto3Server, StartUpOutcomes) {
  const auto token = dravik_test::softhsm_token("Kart");
  const std::string expect = expect_value(token);
  // Argument errors: exit 2, nothing on the protocol output.
  auto usage = run({module_, "", "rsa"}, "", expect);
  EXPECT_EQ(usage.exit_code(), 2);
  EXPECT_EQ(usage.out, "");
  EXPECT_NE(usage.err.find("sealrunner proto3: usage: --proto=3"), std::string::npos);
  auto no_expect = run({module_, "", "rsa", "0"}, "", std::nullopt);
  EXPECT_EQ(no_expect.exit_code(), 2);
  EXPECT_NE(no_expect.err.find("missing or invalid expected token"), std::string::npos);
  EXPECT_EQ(run({"", "", "rsa", "0"}, "", expect).err, "sealrunner proto3: missing module path\n");

  // Input closed right after READY: BYE and exit 0, the module never touched.
  auto closed = run({module_, "", "rsa", std::to_string(token.slot)}, "", expect);
  EXPECT_EQ(closed.exit_code(), 0) << closed.err;
  auto p = parse(closed.out);
  ASSERT_EQ(p.frames.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<sp::Proto3ByeFrame>(p.frames[1]));

  // A module that is not approved: handshake, then ERROR 2 without flags.
  auto refused = run({"/usr/lib/x86_64-linux-gnu/libc.so.6", "", "rsa", "0"}, login_frame("1234"), expect);
  EXPECT_EQ(refused.exit_code(), 1);
  auto rp = parse(refused.out);
  EXPECT_EQ(rp.handshake, "<<DRAVIK_SIGN_PROTO_3 v=0.1.0>>\n");
  // The refusal comes before READY, so ERROR is the sole frame.
  ASSERT_EQ(rp.frames.size(), 1u);
  const auto& e = std::get<sp::Proto3ErrorFrame>(rp.frames[0]);
  EXPECT_EQ(e.code, 2);
  EXPECT_EQ(e.rv, 0u);
  EXPECT_FALSE(e.has_flags);
  EXPECT_NE(refused.err.find("child module path rejected: not_known"), std::string::npos);

  // Another token's serial: ERROR 5 before any PIN is sent.
  auto other = run({module_, "", "rsa", std::to_string(token.slot)}, login_frame("1234"), "3939:4b617274");
  EXPECT_EQ(other.exit_code(), 1);
  auto op = parse(other.out);
  // READY comes first here, since the token is only looked at once the login frame has arrived.
  ASSERT_EQ(op.frames.size(), 2u);
  EXPECT_EQ(std::get<sp::Proto3ErrorFrame>(op.frames[1]).code, 5);
}

}  // namespace
