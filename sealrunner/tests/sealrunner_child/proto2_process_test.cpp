// The built sealrunner under protocol 2 against SoftHSM2 tokens: signatures, and every refusal with its exit code.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "pkcs11/expected_token.h"
#include "kit/lateness.h"
#include "util/base64.h"
#include "support/sign_test_support.h"
#include "support/softhsm_fixture.h"
#include "support/temp_dir.h"
#include "util/hex.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using dravik_test::TestKeyKind;
using Bytes = std::vector<std::uint8_t>;

// Runs the built sealrunner as a child process with protocol 2 arguments and the PIN on standard
// input, then judges it by exit code, standard output and standard error. The fixture sets up a
// temporary home, approves the module there and creates two tokens, with all four keys on Kart.
// The tests build an argument list, pass the expected token through the environment and compare
// the results; signatures are checked with OpenSSL against the matching certificate. The marker
// below opens standard output as soon as the protocol word is accepted, so it also comes before a
// later refusal.
const std::string kMarkerLine = "<<DRAVIK_SIGN_PROTO_2>>\n";

// Works with or without a final newline. For "a\nb\n", end is 3, the search from index 2 finds the
// newline at 1, and one character from index 2 is returned: "b".
std::string last_line(const std::string& text) {
  if (text.empty()) return {};
  const auto end = text.back() == '\n' ? text.size() - 1 : text.size();
  // Starting at end - 1 skips the final newline, which would otherwise be found first and give an
  // empty result. The test for zero keeps the subtraction from wrapping.
  const auto start = text.rfind('\n', end == 0 ? 0 : end - 1);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

// GoogleTest builds a new fixture object for each test, so a test may remove the approval or add
// another one without touching its neighbours. The IDs 01 to 04 given to the certificates are the
// CKA_ID arguments the tests pass later.
class SealrunnerProto2 : public ::testing::Test {
 protected:
  SealrunnerProto2() : home_env_("HOME", home_.path().string()) {
    module_ = dravik_test::softhsm_module_canonical();
    // The approval is kept under the temporary home that HOME points to. Without it the child ends
    // with exit code 9 before it gets to the token.
    dravik_test::approve_module(home_.path(), module_);
    hsm_.init_token("Kart");
    hsm_.init_token("Yedek");
    rsa_ = hsm_.add_certificate("Kart", TestKeyKind::Rsa2048, "01", "/C=TR/CN=Rsa Imzaci");
    p256_ = hsm_.add_certificate("Kart", TestKeyKind::P256, "02", "/C=TR/CN=P256 Imzaci");
    p384_ = hsm_.add_certificate("Kart", TestKeyKind::P384, "03", "/C=TR/CN=P384 Imzaci");
    p521_ = hsm_.add_certificate("Kart", TestKeyKind::P521, "04", "/C=TR/CN=P521 Imzaci");
    // Slot and serial are read back from a listing because the tokens were created by label alone,
    // and the tests need both to build their arguments.
    kart_ = dravik_test::softhsm_token("Kart");
    yedek_ = dravik_test::softhsm_token("Yedek");
  }

  // Takes serial and label from the listing, so the value names a token that really exists. Tests
  // that want a refusal build their own value instead.
  std::string expect(const dravik_test::ListedToken& t) {
    return dravik_qes_core::pkcs11::expected_token_env_value(t.serial, t.label);
  }

  // Puts the program's path in front of args. With expect_env set to nullopt the child runs
  // without DRAVIK_EXPECT_TOKEN, and hold_stdin keeps the PIN pipe open after the PIN was written.
  // A child that is not done after 30 s is reported through timed_out.
  dravik_test::ProgramRun run(std::vector<std::string> args, const std::string& pin,
                              std::optional<std::string> expect_env, bool hold_stdin = false) {
    args.insert(args.begin(), dravik_test::sealrunner_binary());
    return dravik_test::run_program(args, pin, {{"DRAVIK_EXPECT_TOKEN", std::move(expect_env)}}, 30s, hold_stdin);
  }

  // The child reads its arguments by position: module, digest, CKA_ID, kind, slot. An empty ckaid
  // or kind is still passed as an empty argument, because leaving it out would move the slot to
  // another place.
  std::vector<std::string> sign_args(const Bytes& digest, const std::string& ckaid, const std::string& kind,
                                     const std::string& slot) {
    return {"--proto=2", module_, dravik_qes_core::util::hex_lower(digest), ckaid, kind, slot};
  }
  std::string slot() const { return std::to_string(kart_.slot); }

  // home_ must stay declared before home_env_, since members are built in this order and home_env_
  // takes its value from home_.path().
  dravik_test::TempDir home_;
  dravik_test::ScopedEnv home_env_;
  dravik_test::SoftHsmFixture hsm_;
  std::string module_;
  dravik_test::TestCertificate rsa_, p256_, p384_, p521_;
  dravik_test::ListedToken kart_, yedek_;
};

TEST_F(SealrunnerProto2, SignsWithEveryKeyKindAndOpenSslAccepts) {
  struct Case {
    const dravik_test::TestCertificate* cert;
    std::string kind;
    std::size_t digest_len;
  };
  // The digest length has to fit the key: 32 bytes for RSA and P-256, 48 for P-384 and 64 for
  // P-521. Another pairing ends with exit code 8 instead of a signature.
  const std::vector<Case> cases = {
      {&rsa_, "rsa", 32}, {&p256_, "ec-p256", 32}, {&p384_, "ec-p384", 48}, {&p521_, "ec-p521", 64}};
  for (const auto& c : cases) {
    const Bytes digest = dravik_test::test_digest(c.digest_len, 3);
    // The slot carries a leading plus sign here, so this test also shows that the child takes that
    // form; the other tests pass the bare number.
    auto r = run(sign_args(digest, c.cert->id_hex, c.kind, "+" + slot()), "1234", expect(kart_));
    ASSERT_EQ(r.exit_code(), 0) << c.kind << "\n" << r.err;
    ASSERT_EQ(r.out.rfind(kMarkerLine, 0), 0u) << c.kind;
    const std::string line = r.out.substr(kMarkerLine.size());
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.back(), '\n');
    // The first newline must also be the last character, so a second line or any text after the
    // signature fails.
    ASSERT_EQ(line.find('\n'), line.size() - 1) << "exactly one line after the marker";
    auto sig = dravik_qes_core::util::base64_decode(line.substr(0, line.size() - 1));
    ASSERT_TRUE(sig.has_value()) << sig.error();
    // The public key comes from the certificate file, not from anything the child printed, and the
    // second argument selects RSA or EC checking.
    EXPECT_TRUE(dravik_test::openssl_verifies(c.cert->der_path, c.kind == "rsa", digest, *sig)) << c.kind;
    // The number in the line is the size of the decoded signature, not the length of the Base64
    // text.
    EXPECT_EQ(last_line(r.err), "sealrunner: OK (" + std::to_string(sig->size()) + " bytes signature)");
    EXPECT_NE(r.err.find("✓ Key kind: " + c.kind), std::string::npos);

    // The oracle itself refuses a signature over another digest.
    EXPECT_FALSE(dravik_test::openssl_verifies(c.cert->der_path, c.kind == "rsa",
                                               dravik_test::test_digest(c.digest_len, 4), *sig));
  }
}

// With an empty kind the child has to take the kind from the key itself. Key 03 is P-384, so the
// digest is 48 bytes. The CR LF after the PIN must be dropped before login, or the token would see
// a wrong PIN.
TEST_F(SealrunnerProto2, KindFromTheTokenWhenNoneIsRequestedAndPinWithCrLf) {
  const Bytes digest = dravik_test::test_digest(48);
  auto r = run(sign_args(digest, "03", "", slot()), "1234\r\n", expect(kart_));
  ASSERT_EQ(r.exit_code(), 0) << r.err;
  // Cuts off the marker in front and the newline at the end. This needs the exit code check above,
  // since substr throws when the output is shorter than the marker.
  auto sig = dravik_qes_core::util::base64_decode(
      r.out.substr(kMarkerLine.size(), r.out.size() - kMarkerLine.size() - 1));
  ASSERT_TRUE(sig.has_value());
  EXPECT_TRUE(dravik_test::openssl_verifies(p384_.der_path, false, digest, *sig));
}

// The word VERIFY_ONLY takes the place of the digest, while CKA_ID and kind are empty. Several
// private keys sit on the token, so success also shows that this mode does not insist on a single
// key.
TEST_F(SealrunnerProto2, VerifyOnlyChecksThePinAndPrintsNoSignature) {
  auto r = run({"--proto=2", module_, "VERIFY_ONLY", "", "", slot()}, "1234", expect(kart_));
  EXPECT_EQ(r.exit_code(), 0) << r.err;
  // Full equality, not a prefix test: anything after the marker would be output that this mode
  // must not give.
  EXPECT_EQ(r.out, kMarkerLine);
  EXPECT_EQ(last_line(r.err), "sealrunner: VERIFY OK");
  EXPECT_NE(r.err.find("hash=<VERIFY_ONLY>"), std::string::npos);
}

// Exit codes in the table: 2 for bad arguments, a bad expected token or an unusable PIN, 3 for a
// wrong PIN, 6 when the key cannot be settled, 8 when digest and key do not fit, 9 for a refused
// module and 10 for a changed token. The marker field is false only where the protocol word was
// not accepted.
TEST_F(SealrunnerProto2, BadInputsGiveTheirExitCodeAndLine) {
  // 64 hex characters make a digest of 32 bytes, the length that the RSA key 01 takes.
  const std::string d32 = std::string(64, 'a');
  const std::string sr = dravik_test::sealrunner_binary();
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string pin;
    std::optional<std::string> expect_env;
    int code;
    std::string line;
    bool marker;
  };
  const std::string e = expect(kart_);
  // Several rows sit right at a limit. 4294967296 is 2^32, one more than 32 bits can hold. A PIN
  // of 1024 bytes is read and reaches the login, which gives 3, while 1025 bytes fail at reading
  // with 2. "12\xc3" ends in a UTF-8 lead byte with nothing after it, "4b61727" has an odd number
  // of hex digits, and "\r\n" leaves an empty PIN once the line ends are removed.
  const std::vector<Case> cases = {
      {"no arguments", {}, "1234", e, 2, "unsupported invocation: --proto=2 required", false},
      {"another protocol word",
       {"--proto=9", module_},
       "1234",
       e,
       2,
       "unsupported invocation: --proto=2 required",
       false},
      {"protocol word alone", {"--proto=2"}, "1234", e, 2, "  stdin: PIN bytes", true},
      {"module and digest only", {"--proto=2", module_, d32}, "1234", e, 2, "missing or invalid slot id", true},
      {"digest of 63 characters",
       {"--proto=2", module_, std::string(63, 'a'), "01", "rsa", slot()},
       "1234",
       e,
       2,
       "hash must be 64, 96 or 128 hex chars, got 63",
       true},
      {"digest with a non-hex letter",
       {"--proto=2", module_, std::string(63, 'a') + "g", "01", "rsa", slot()},
       "1234",
       e,
       2,
       "invalid hash hex",
       true},
      {"verify-only word in lower case",
       {"--proto=2", module_, "verify_only", "01", "rsa", slot()},
       "1234",
       e,
       2,
       "hash must be 64, 96 or 128 hex chars, got 11",
       true},
      {"malformed CKA_ID", {"--proto=2", module_, d32, "0g", "rsa", slot()}, "1234", e, 2, "invalid CKA_ID hex", true},
      {"unknown key kind",
       {"--proto=2", module_, d32, "01", "RSA", slot()},
       "1234",
       e,
       2,
       "invalid key kind (rsa | ec-p256 | ec-p384 | ec-p521)",
       true},
      {"slot out of range",
       {"--proto=2", module_, d32, "01", "rsa", "4294967296"},
       "1234",
       e,
       2,
       "missing or invalid slot id",
       true},
      {"negative slot",
       {"--proto=2", module_, d32, "01", "rsa", "-1"},
       "1234",
       e,
       2,
       "missing or invalid slot id",
       true},
      {"relative module path",
       {"--proto=2", "libsofthsm2.so", d32, "01", "rsa", slot()},
       "1234",
       e,
       9,
       "child module path rejected: not_absolute",
       true},
      {"unset expected token",
       {"--proto=2", module_, d32, "01", "rsa", slot()},
       "1234",
       std::nullopt,
       2,
       "missing or invalid expected token",
       true},
      {"malformed expected token",
       {"--proto=2", module_, d32, "01", "rsa", slot()},
       "1234",
       "4b61727:",
       2,
       "missing or invalid expected token",
       true},
      {"over-long PIN",
       {"--proto=2", module_, d32, "01", "rsa", slot()},
       std::string(1025, '1'),
       e,
       2,
       "failed to read PIN from stdin",
       true},
      {"PIN that is not UTF-8",
       {"--proto=2", module_, d32, "01", "rsa", slot()},
       "12\xc3",
       e,
       2,
       "failed to read PIN from stdin",
       true},
      {"only line ends", {"--proto=2", module_, d32, "01", "rsa", slot()}, "\r\n", e, 2, "empty PIN", true},
      {"wrong PIN", {"--proto=2", module_, d32, "01", "rsa", slot()}, "4321", e, 3, "sealrunner: PIN_INCORRECT", true},
      {"exactly 1024 bytes of PIN are read (and are wrong)",
       {"--proto=2", module_, d32, "01", "rsa", slot()},
       std::string(1024, '1'),
       e,
       3,
       "sealrunner: PIN_INCORRECT",
       true},
      // A wrong PIN as well: an attempted login would end with 3, not 10.
      {"another token's serial",
       {"--proto=2", module_, d32, "01", "rsa", slot()},
       "4321",
       dravik_qes_core::pkcs11::expected_token_env_value("0000000000000000", "Kart"),
       10,
       "sealrunner: TOKEN_CHANGED (PIN not sent)",
       true},
      {"no key with that CKA_ID",
       {"--proto=2", module_, d32, "77", "rsa", slot()},
       "1234",
       e,
       6,
       "sealrunner: KEY_RESOLUTION_FAILED — sertifikanın CKA_ID'sine ait imza anahtarı bulunamadı",
       true},
      {"several keys without a CKA_ID",
       {"--proto=2", module_, d32, "", "rsa", slot()},
       "1234",
       e,
       6,
       "sealrunner: KEY_RESOLUTION_FAILED — birden çok imza anahtarı var, sertifikaya ait anahtar belirlenemedi "
       "(CKA_ID gerekli)",
       true},
      {"EC kind for an RSA key",
       {"--proto=2", module_, d32, "01", "ec-p256", slot()},
       "1234",
       e,
       6,
       "sealrunner: KEY_RESOLUTION_FAILED — anahtar türü sertifikayla çelişiyor (token: rsa, sertifika: ec-p256)",
       true},
      {"no kind, P-384 key, 32-byte digest",
       {"--proto=2", module_, d32, "03", "", slot()},
       "1234",
       e,
       8,
       "sealrunner: DIGEST_KEY_MISMATCH: ec-p384 anahtarı 48 baytlık özet imzalar, 32 bayt geldi",
       true},
  };
  for (const auto& c : cases) {
    auto r = run(c.args, c.pin, c.expect_env);
    // A timeout stops the whole test, because the exit code and output of such a run say nothing;
    // a wrong code or line is only recorded and the next row still runs.
    ASSERT_FALSE(r.timed_out) << c.name;
    EXPECT_EQ(r.exit_code(), c.code) << c.name << "\n" << r.err;
    EXPECT_EQ(last_line(r.err), c.line) << c.name;
    // Standard output must hold the marker alone or nothing, so a refusal that still printed a
    // signature would fail here.
    EXPECT_EQ(r.out, c.marker ? kMarkerLine : "") << c.name;
  }
}

TEST_F(SealrunnerProto2, UsageNamesTheProgram) {
  auto r = run({"--proto=2"}, "", expect(kart_));
  // Compares all of standard error, so it also covers the first usage line, which the table above
  // leaves out because it looks at the last line only.
  EXPECT_EQ(r.err, "Usage: " + dravik_test::sealrunner_binary() +
                       " --proto=2 <module-path> <digest-hex|VERIFY_ONLY> <cka_id-hex> <key-kind> <slot-id>\n"
                       "  stdin: PIN bytes\n");
}

TEST_F(SealrunnerProto2, WithoutExpectedTokenThePinIsNotEvenRead) {
  // The PIN pipe stays open: a child that read it would wait for its end.
  dravik_test::Lateness lateness;
  auto r = run(sign_args(dravik_test::test_digest(32), "01", "rsa", slot()), "1234", std::nullopt, true);
  // A child waiting for the end of the open pipe would run into the 30 s limit of run, so a run
  // that ends by itself shows the PIN was not waited for.
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code(), 2);
  EXPECT_EQ(last_line(r.err), "missing or invalid expected token");
  EXPECT_LT(r.took, lateness.allowance(20s));
}

TEST_F(SealrunnerProto2, TokenFoundInAnotherSlotIsFollowed) {
  // The listing said the card sat in Yedek's slot; it is found again by serial and label.
  const Bytes digest = dravik_test::test_digest(32, 9);
  // The slot argument is Yedek's but the expected token is Kart's. Key 02 exists only on Kart, so
  // a signature that verifies against its certificate proves that the child changed slots.
  auto r = run(sign_args(digest, "02", "ec-p256", std::to_string(yedek_.slot)), "1234", expect(kart_));
  ASSERT_EQ(r.exit_code(), 0) << r.err;
  auto sig = dravik_qes_core::util::base64_decode(
      r.out.substr(kMarkerLine.size(), r.out.size() - kMarkerLine.size() - 1));
  ASSERT_TRUE(sig.has_value());
  EXPECT_TRUE(dravik_test::openssl_verifies(p256_.der_path, false, digest, *sig));

  // With the right serial but another label the search does not follow it.
  auto refused = run(sign_args(digest, "02", "ec-p256", std::to_string(yedek_.slot)), "1234",
                     dravik_qes_core::pkcs11::expected_token_env_value(kart_.serial, "Baska"));
  // In the given slot a serial match would be enough, but a search through other slots needs
  // serial and label both equal. Kart's serial with the label "Baska" therefore finds no slot and
  // gives 10.
  EXPECT_EQ(refused.exit_code(), 10) << refused.err;
}

TEST_F(SealrunnerProto2, UnapprovedModuleIsRefusedAndAudited) {
  // Takes back the approval that the constructor wrote, so the same module path is now unknown.
  fs::remove(home_.path() / ".dravik-qes" / "config.json");
  auto r = run(sign_args(dravik_test::test_digest(32), "01", "rsa", slot()), "1234", expect(kart_));
  EXPECT_EQ(r.exit_code(), 9);
  EXPECT_EQ(r.out, kMarkerLine);
  // The rejection must be the whole of standard error: no progress line may come before it, since
  // the module was not loaded.
  EXPECT_EQ(r.err, "child module path rejected: not_known\n");
  const std::string audit = dravik_test::read_file(home_.path() / ".dravik-qes" / "audit.log");
  EXPECT_NE(audit.find("\"child_module_rejected\""), std::string::npos) << audit;
  EXPECT_NE(audit.find("\"child_module_rejected:not_known\""), std::string::npos) << audit;
  EXPECT_NE(audit.find("\"success\":false"), std::string::npos) << audit;
  // One newline means one record, so the refusal is written to the audit log exactly once.
  EXPECT_EQ(std::count(audit.begin(), audit.end(), '\n'), 1);
}

TEST_F(SealrunnerProto2, RsaWithA48ByteDigestIsRefusedBeforeTheModuleIsLoaded) {
  // An approved file that is no library at all: loading it would fail with 5.
  const std::string not_a_module = "/usr/lib/os-release";
  // symlink_status does not follow links, so this makes sure that the path itself is a regular
  // file and not a link to one.
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(not_a_module)));
  dravik_test::approve_module(home_.path(), not_a_module);
  // The kind is given as rsa, so the 48-byte digest can be refused from the arguments alone,
  // without asking the token for its key.
  auto r = run(
      {"--proto=2", not_a_module, dravik_qes_core::util::hex_lower(dravik_test::test_digest(48)), "01", "rsa", slot()},
      "1234", expect(kart_));
  EXPECT_EQ(r.exit_code(), 8) << r.err;
  EXPECT_EQ(last_line(r.err), "sealrunner: DIGEST_KEY_MISMATCH: rsa anahtarı 32 baytlık özet imzalar, 48 bayt geldi");
  EXPECT_EQ(r.err.find("C_Initialize"), std::string::npos);

  // The control run: with a fitting 32-byte digest the same file gets as far as loading and fails
  // with 5. This shows that the 8 above really came from a check made earlier.
  auto loads = run(
      {"--proto=2", not_a_module, dravik_qes_core::util::hex_lower(dravik_test::test_digest(32)), "01", "rsa", slot()},
      "1234", expect(kart_));
  EXPECT_EQ(loads.exit_code(), 5) << loads.err;
  // Only the start of the line is compared, as the rest is the dynamic loader's own message.
  EXPECT_EQ(last_line(loads.err).rfind("sealrunner: dlopen failed: ", 0), 0u) << loads.err;
}

}  // namespace
