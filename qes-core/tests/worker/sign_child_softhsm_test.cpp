// Protocol 2 end to end: the desktop side drives the real sealrunner against SoftHSM2 tokens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/sign_test_support.h"
#include "support/softhsm_fixture.h"
#include "support/temp_dir.h"
#include "worker/sign_child.h"

namespace {

using namespace dravik_qes_core::pkcs11;
using namespace dravik_qes_core::worker;
using dravik_qes_core::sign_proto::KeyKind;
using dravik_test::TestKeyKind;
using Bytes = std::vector<std::uint8_t>;

// Runs the real sealrunner through run_sign_child on a SoftHSM token and checks the signature that
// comes back, or the error each refusal turns into. The constructor moves HOME to a temporary
// folder, approves the module there and creates the token "Kart". A test then adds certificates,
// looks the token up and passes everything through args(), which reads the PIN from a field shared
// by the whole fixture. Approval, token and certificate must all exist before a signing call can
// succeed.
class SignChildSoftHsm : public ::testing::Test {
 protected:
  SignChildSoftHsm() : home_env_("HOME", home_.path().string()), trial_env_("DRAVIK_MODULE_TRIAL_TOKEN", "x") {
    module_ = dravik_test::softhsm_module_canonical();
    dravik_test::approve_module(home_.path(), module_);
    hsm_.init_token("Kart");
  }

  SignChildArgs args(const dravik_test::TestCertificate& cert, KeyKind kind, const Bytes& digest, const Bytes& ckaid,
                     const dravik_test::ListedToken& token) {
    SignChildArgs a;
    a.program = dravik_test::sealrunner_binary();
    a.module_path = module_;
    a.digest = digest;
    a.ckaid = ckaid;
    a.key_kind = kind;
    a.slot_id = token.slot;
    // The child compares this pair with the token it finds in the slot. A mismatch ends as
    // TokenChanged, so a test can simulate a swapped card by altering one field.
    a.expected = {token.serial, token.label};
    // Copied at the time of the call: a test that wants another PIN must set pin_ before it calls
    // args().
    a.pin = pin_;
    a.cert_der = cert.der;
    return a;
  }

  // Declared before home_env_, because members are built in declaration order and HOME needs the
  // folder's path. It is also removed last, after the environment is restored.
  dravik_test::TempDir home_;
  dravik_test::ScopedEnv home_env_;
  dravik_test::ScopedEnv trial_env_;  // must never reach the signing child
  dravik_test::SoftHsmFixture hsm_;
  std::string module_;
  Bytes pin_ = {'1', '2', '3', '4'};
};

TEST_F(SignChildSoftHsm, EveryKeyKindSignsAndTheSignatureVerifies) {
  struct Case {
    TestKeyKind test_kind;
    KeyKind kind;
    std::size_t digest_len;
    std::string id;
  };
  // The digest length goes with the key kind, and P-521 is paired with 64 bytes. The id is the
  // CKA_ID in hexadecimal.
  const std::vector<Case> cases = {{TestKeyKind::Rsa2048, KeyKind::Rsa, 32, "a1"},
                                   {TestKeyKind::P256, KeyKind::EcP256, 32, "a2"},
                                   {TestKeyKind::P384, KeyKind::EcP384, 48, "a3"},
                                   {TestKeyKind::P521, KeyKind::EcP521, 64, "a4"}};
  std::vector<dravik_test::TestCertificate> certs;
  for (const auto& c : cases)
    certs.push_back(hsm_.add_certificate("Kart", c.test_kind, c.id, "/C=TR/CN=Imzaci " + c.id));
  const auto token = dravik_test::softhsm_token("Kart");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const Bytes digest = dravik_test::test_digest(c.digest_len, static_cast<std::uint8_t>(i));
    // Rebuilds the id of the table row as a byte: i = 0 gives 0xa1 and i = 3 gives 0xa4. The ids
    // in the table must therefore stay consecutive and in order.
    const Bytes ckaid = {static_cast<std::uint8_t>(0xa1 + i)};
    auto sig = run_sign_child(args(certs[i], c.kind, digest, ckaid, token));
    ASSERT_TRUE(sig.has_value()) << c.id << ": " << token_worker_error_text(sig.error());
    EXPECT_TRUE(dravik_test::openssl_verifies(certs[i].der_path, c.kind == KeyKind::Rsa, digest, *sig)) << c.id;
  }
}

TEST_F(SignChildSoftHsm, CardAnswersBecomeWorkerErrors) {
  const auto cert = hsm_.add_certificate("Kart", TestKeyKind::P256, "b1", "/C=TR/CN=Imzaci");
  const auto token = dravik_test::softhsm_token("Kart");
  const Bytes digest = dravik_test::test_digest(32);
  const Bytes ckaid = {0xb1};

  // Each step from here on changes one input and puts it right again, so that every error has a
  // single cause.
  pin_ = {'9', '9', '9', '9'};
  auto wrong_pin = run_sign_child(args(cert, KeyKind::EcP256, digest, ckaid, token));
  ASSERT_FALSE(wrong_pin.has_value());
  EXPECT_EQ(wrong_pin.error(), TokenWorkerError(TokenWorkerError::LoginFailed{}));

  pin_ = {'1', '2', '3', '4'};
  auto moved = args(cert, KeyKind::EcP256, digest, ckaid, token);
  moved.expected.serial = "ffffffffffffffff";
  auto changed = run_sign_child(moved);
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error(), TokenWorkerError(TokenWorkerError::TokenChanged{}));

  const Bytes other_id = {0xee};
  auto no_key = run_sign_child(args(cert, KeyKind::EcP256, digest, other_id, token));
  ASSERT_FALSE(no_key.has_value());
  // Asserted first because the next check dereferences get_if, which is null for any other error.
  ASSERT_TRUE(no_key.error().is<TokenWorkerError::KeyResolutionFailed>());
  // The diagnosis, never the child's own (Turkish) words.
  EXPECT_EQ(no_key.error().get_if<TokenWorkerError::KeyResolutionFailed>()->text.rfind("diag=none stderr_len=", 0), 0u);

  // The gate refuses the module once its approval is gone: exit 9, the "any other" row.
  std::filesystem::remove(home_.path() / ".dravik-qes" / "config.json");
  // Must stay the last step: without the approval no later signing call in this test could
  // succeed.
  auto refused = run_sign_child(args(cert, KeyKind::EcP256, digest, ckaid, token));
  ASSERT_FALSE(refused.has_value());
  ASSERT_TRUE(refused.error().is<TokenWorkerError::DerParse>());
  EXPECT_EQ(
      refused.error().get_if<TokenWorkerError::DerParse>()->text.rfind("sealrunner exited with code 9: diag=none", 0),
      0u);
}

TEST_F(SignChildSoftHsm, SignatureFromAnotherCertificatesKeyIsRefused) {
  // The card signs with the key of CKA_ID c1, but the caller chose the certificate c2.
  const auto signer = hsm_.add_certificate("Kart", TestKeyKind::P256, "c1", "/C=TR/CN=Bir");
  // Both keys are P-256, so the check of the key kind passes and only the verification against the
  // chosen certificate can refuse.
  const auto chosen = hsm_.add_certificate("Kart", TestKeyKind::P256, "c2", "/C=TR/CN=Iki");
  const auto token = dravik_test::softhsm_token("Kart");
  const Bytes digest = dravik_test::test_digest(32);
  const Bytes signer_id = {0xc1};
  auto r = run_sign_child(args(chosen, KeyKind::EcP256, digest, signer_id, token));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), TokenWorkerError(TokenWorkerError::DerParse{
                           "sealrunner signature check failed: the signature does not verify with the certificate's "
                           "public key"}));
  (void)signer;
}

}  // namespace
