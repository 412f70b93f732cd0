// The token worker thread and its handle, with the real list, flags and signing children on SoftHSM2 tokens.
#include "worker/token_worker.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kit/lateness.h"
#include "kit/wait_until.h"
#include "support/sign_test_support.h"
#include "support/softhsm_fixture.h"
#include "support/temp_dir.h"

namespace {

using namespace dravik_qes_core::pkcs11;
using namespace dravik_qes_core::child;
using namespace dravik_qes_core::worker;
using dravik_qes_core::pkcs11::CertInfo;
using dravik_test::TestKeyKind;
using Bytes = std::vector<std::uint8_t>;

// Sends requests to a TokenWorker and checks the answers, with real child programs on a SoftHSM
// token and with workers that have nothing to run. A test gets a TokenSender from the worker,
// passes it to a request function and calls wait() on the pending result. The listing comes first,
// since its CertInfo values are the input for signing, flags and resolving. The last two tests
// need no token: they check that one thread serves all senders and that a lost worker is reported
// instead of leaving the caller waiting.
std::string desktop_binary() { return std::string(DRAVIK_BINARY_DIR) + "/zavi-ruzed/dravik-zavi-ruzed"; }

// Counts this process's threads by the name the kernel keeps for them under /proc. A thread that
// ends during the scan has no readable comm file and is not counted; if the folder cannot be
// opened the result is 0.
int worker_threads() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) {
      std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
      std::string name;
      if (std::getline(comm, name) && name == "pkcs11-worker") ++n;
    }
    ::closedir(d);
  }
  return n;
}

class TokenWorkerSoftHsm : public ::testing::Test {
 protected:
  TokenWorkerSoftHsm() : home_env_("HOME", home_.path().string()) {
    module_ = dravik_test::softhsm_module_canonical();
    dravik_test::approve_module(home_.path(), module_);
    hsm_.init_token("Kart");
    rsa_ = hsm_.add_certificate("Kart", TestKeyKind::Rsa2048, "e1", "/C=TR/CN=Rsa Imzaci");
    ec_ = hsm_.add_certificate("Kart", TestKeyKind::P256, "e2", "/C=TR/CN=Ec Imzaci");
  }

  TokenWorkerConfig config(std::vector<dravik_qes_core::pkcs11::ModuleCandidate> candidates) {
    // The lambda owns a copy of the list, because the worker may ask for it long after the
    // caller's vector is gone.
    return TokenWorkerConfig{[candidates] { return candidates; }, fixed_program(desktop_binary()),
                             fixed_program(dravik_test::sealrunner_binary())};
  }
  TokenWorkerConfig config() { return config({{module_, std::nullopt}}); }

  // Finds the entry by its DER bytes, so the tests do not depend on the order of the listing. When
  // nothing matches, the failure is recorded but the test continues with an empty CertInfo.
  CertInfo listed(const std::vector<CertInfo>& certs, const dravik_test::TestCertificate& want) {
    for (const auto& c : certs) {
      if (c.der == want.der) return c;
    }
    ADD_FAILURE() << "certificate not listed";
    return {};
  }

  dravik_test::TempDir home_;
  dravik_test::ScopedEnv home_env_;
  dravik_test::SoftHsmFixture hsm_;
  std::string module_;
  dravik_test::TestCertificate rsa_, ec_;
};

TEST_F(TokenWorkerSoftHsm, ListsSignsReadsFlagsAndResolves) {
  ASSERT_TRUE(std::filesystem::exists(desktop_binary())) << "build dravik-zavi-ruzed first";
  TokenWorker worker(config());
  TokenSender tx = token_worker_sender(worker);
  auto certs = token_worker_request(tx).wait();
  ASSERT_TRUE(certs) << token_worker_error_text(certs.error());
  ASSERT_EQ(certs->size(), 2u);
  const CertInfo rsa = listed(*certs, rsa_);
  const CertInfo ec = listed(*certs, ec_);
  const auto token = dravik_test::softhsm_token("Kart");
  EXPECT_EQ(rsa.token.serial, token.serial);
  EXPECT_EQ(rsa.slot_id, token.slot);

  for (const auto& [cert, test_cert, rsa_key] : {std::tuple{rsa, rsa_, true}, std::tuple{ec, ec_, false}}) {
    // A different digest for each key, so that a signature returned for the wrong request would
    // fail to verify.
    const Bytes digest = dravik_test::test_digest(32, rsa_key ? 1 : 2);
    auto sig = token_worker_sign_request(tx, cert, SecretBytes(Bytes{'1', '2', '3', '4'}), digest).wait();
    ASSERT_TRUE(sig) << token_worker_error_text(sig.error());
    EXPECT_TRUE(dravik_test::openssl_verifies(test_cert.der_path, rsa_key, digest, *sig));
  }

  // The approved module has no vendor: its flags come from the flags child.
  auto flags = token_worker_flags_request(tx, rsa.thumbprint).wait();
  ASSERT_TRUE(flags) << token_worker_error_text(flags.error());
  // Only one bit is tested, since a token normally reports several flags together.
  EXPECT_NE(flags->flags & 0x400u, 0u);  // CKF_TOKEN_INITIALIZED
  EXPECT_FALSE(flags->vendor);
  auto missing = token_worker_flags_request(tx, std::string(64, '0')).wait();
  ASSERT_FALSE(missing);
  // The error hands back the thumbprint that was asked for.
  EXPECT_EQ(missing.error(), TokenWorkerError(TokenWorkerError::CertNotFound{std::string(64, '0')}));

  auto target = token_worker_resolve_request(tx, ec).wait();
  ASSERT_TRUE(target) << token_worker_error_text(target.error());
  // Compares the whole target: the CKA_ID 0xe2 is the id ec_ was added with, and the key kind
  // follows from its P-256 certificate.
  EXPECT_EQ(*target, (SigningTarget{module_, token.label, token.serial, Bytes{0xe2}, token.slot, 0, KeyKind::EcP256}));

  auto report = token_worker_module_report(tx).wait();
  ASSERT_TRUE(report);
  // One entry for each candidate module, and this configuration has one.
  ASSERT_EQ(report->size(), 1u);
  ASSERT_NE((*report)[0].outcome.get_if<CertListOutcome::Certs>(), nullptr);
  EXPECT_EQ((*report)[0].outcome.get_if<CertListOutcome::Certs>()->certs.size(), 2u);
}

TEST_F(TokenWorkerSoftHsm, RequestsThatNeverStartAChild) {
  TokenWorker worker(config());
  TokenSender tx = token_worker_sender(worker);
  auto certs = token_worker_request(tx).wait();
  ASSERT_TRUE(certs) << token_worker_error_text(certs.error());
  CertInfo rsa = listed(*certs, rsa_);

  // The card moved to another reader since the listing.
  CertInfo moved = rsa;
  moved.slot_id += 1;
  // The digest length is right for RSA, so the changed slot is what gets the request refused. The
  // PIN is not the token's, so a login could not have succeeded either.
  auto changed = token_worker_sign_request(tx, moved, SecretBytes(Bytes{'1'}), Bytes(32, 1)).wait();
  EXPECT_EQ(changed.error(), TokenWorkerError(TokenWorkerError::TokenChanged{}));

  // The slot is right again and only the length is wrong: 48 bytes suit P-384, whereas an RSA
  // request takes 32.
  auto wrong_len = token_worker_sign_request(tx, rsa, SecretBytes(Bytes{'1'}), Bytes(48, 1)).wait();
  EXPECT_EQ(wrong_len.error(),
            TokenWorkerError(TokenWorkerError::DigestLengthMismatch{"rsa key signs a 32-byte digest, got 48 bytes"}));

  CertInfo unknown = rsa;
  unknown.thumbprint = std::string(64, 'f');
  // Resolving an unlisted thumbprint answers NoTokenPresent, while the flags request answers
  // CertNotFound for the same situation. Callers must expect both.
  EXPECT_EQ(token_worker_resolve_request(tx, unknown).wait().error(),
            TokenWorkerError(TokenWorkerError::NoTokenPresent{}));
}

TEST_F(TokenWorkerSoftHsm, ListCertsWithoutUsableModules) {
  TokenWorker none(config({}));
  EXPECT_EQ(token_worker_request(token_worker_sender(none)).wait().error(),
            TokenWorkerError(TokenWorkerError::NoUsableMiddleware{}));
  // A module the gate refuses in the child: the listing fails, no module loaded.
  TokenWorker refused(config({{"/usr/lib/x86_64-linux-gnu/libc.so.6", std::nullopt}}));
  auto tx = token_worker_sender(refused);
  EXPECT_EQ(token_worker_request(tx).wait().error(), TokenWorkerError(TokenWorkerError::NoUsableMiddleware{}));
  auto report = token_worker_module_report(tx).wait();
  ASSERT_TRUE(report);
  // The listing gives only the general NoUsableMiddleware; the reason for a single module is kept
  // in the report.
  const auto* failed = (*report)[0].outcome.get_if<CertListOutcome::Failed>();
  ASSERT_NE(failed, nullptr);
  EXPECT_NE(token_worker_error_text(failed->error).find("code=Some(6)"), std::string::npos)
      << token_worker_error_text(failed->error);
}

TEST(TokenWorkerHandle, OneThreadForConcurrentFirstCallers) {
  // Workers of earlier tests end once their handles are gone.
  dravik_test::wait_until([] { return worker_threads() == 0; });
  // Taken after the wait, and subtracted below, so that a worker left by an earlier test is not
  // mistaken for one of this test's.
  const int before = worker_threads();
  {
    TokenWorker worker(TokenWorkerConfig{[] { return std::vector<dravik_qes_core::pkcs11::ModuleCandidate>{}; },
                                         fixed_program("/nonexistent"), fixed_program("/nonexistent")});
    std::vector<std::thread> callers;
    // Sized before the threads start: each one writes its own element, so the vector never moves
    // its storage and needs no lock.
    std::vector<TokenSender> senders(8);
    for (int i = 0; i < 8; ++i) callers.emplace_back([&, i] { senders[i] = worker.sender(); });
    for (auto& t : callers) t.join();
    EXPECT_EQ(worker_threads() - before, 1);
    // Each sender is used once, to show that all eight reach a working thread. With no candidate
    // modules the answer comes without starting the nonexistent programs.
    for (auto& s : senders) {
      EXPECT_EQ(token_worker_request(s).wait().error(), TokenWorkerError(TokenWorkerError::NoUsableMiddleware{}));
    }
  }
}

TEST(TokenWorkerHandle, AGoneWorkerAnswersWorkerDeadAtOnce) {
  auto [tx, rx] = Channel<TokenRequest>::make();
  // Assigning an empty receiver destroys the only real one, which leaves the channel as a finished
  // worker would.
  rx = Channel<TokenRequest>::Receiver();  // the worker thread has ended
  dravik_test::Lateness lateness;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(token_worker_request(tx).wait().error(), TokenWorkerError(TokenWorkerError::WorkerDead{}));
  EXPECT_EQ(token_worker_flags_request(tx, "x").wait().error(), TokenWorkerError(TokenWorkerError::WorkerDead{}));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, lateness.allowance(std::chrono::seconds(1)));

  // A request dropped unanswered reads as WorkerDead too; on_ready reports it.
  auto [tx2, rx2] = Channel<TokenRequest>::make();
  auto pending = token_worker_request(tx2);
  std::optional<WorkerResult<std::vector<CertInfo>>> got;
  pending.on_ready([&](WorkerResult<std::vector<CertInfo>> r) { got = std::move(r); });
  // The callback must stay silent while the request is merely queued.
  EXPECT_FALSE(got);
  (void)rx2.recv();  // taken and dropped without a reply
  // Checked without waiting: destroying the taken request has to run the callback at once, on this
  // thread.
  ASSERT_TRUE(got);
  EXPECT_EQ(got->error(), TokenWorkerError(TokenWorkerError::WorkerDead{}));
}

}  // namespace
