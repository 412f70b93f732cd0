// The protocol-3 session client against the real sealrunner on SoftHSM2, and against a scripted child for what a card cannot show.
#include "worker/proto3_client.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "kit/lateness.h"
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
using namespace std::chrono_literals;

std::string desktop_binary() { return std::string(DRAVIK_BINARY_DIR) + "/zavi-ruzed/dravik-zavi-ruzed"; }

TokenWorkerError lost(SealrunnerLostReason r) { return TokenWorkerError(TokenWorkerError::SealrunnerLost{r}); }

SecretBytes pin(const std::string& s) { return SecretBytes(Bytes(s.begin(), s.end())); }

// Our sealrunner children (direct children of this process with that name).
std::vector<pid_t> sealrunner_children() {
  // Stays empty when no such child runs, and also when /proc cannot be opened.
  std::vector<pid_t> out;
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      // Names that are not numbers, such as "self", become 0 and are skipped.
      const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
      if (pid <= 0) continue;
      std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
      std::string line;
      // A process can end between the directory read and this one, so a missing stat line is no
      // error.
      if (!std::getline(stat, line)) continue;
      // The process name stands in parentheses and may itself hold spaces or parentheses, as in
      // "42 (a) b) S 1". Taking the first opening and the last closing one gives "a) b" and leaves
      // the state and parent after it.
      const auto close = line.rfind(')');
      const auto open = line.find('(');
      if (open == std::string::npos || close == std::string::npos) continue;
      const std::string comm = line.substr(open + 1, close - open - 1);
      char state = 0;
      int ppid = 0;
      if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
      // A zombie has already ended and is not counted. The name is compared as a prefix at
      // position 0, so the scripted "fake-sealrunner" does not match.
      if (ppid == ::getpid() && state != 'Z' && comm.rfind("sealrunner", 0) == 0) out.push_back(pid);
    }
    ::closedir(d);
  }
  return out;
}

// A stand-in child speaking protocol 3 as told by FAKE_P3 (one scenario per run).
constexpr const char* kFakeChild = R"PY(#!/usr/bin/python3
import os, sys, struct, time
out = os.fdopen(1, 'wb', buffering=0)
inp = os.fdopen(0, 'rb', buffering=0)
s = os.environ.get('FAKE_P3', '')
kind = {'rsa': 1, 'ec-p256': 2, 'ec-p384': 3, 'ec-p521': 4}[sys.argv[4]]
def frame(t, p=b''): out.write(struct.pack('>I', len(p) + 1) + bytes([t]) + p)
def err(code, rv=0, flags=None): frame(0x8F, bytes([code]) + struct.pack('>Q', rv) + (b'\x01' + struct.pack('>Q', flags) if flags is not None else b'\x00' + b'\x00' * 8))
def read_exact(n):
    b = b''
    while len(b) < n:
        c = inp.read(n - len(b))
        if not c: sys.exit(0)
        b += c
    return b
def req():
    l = struct.unpack('>I', read_exact(4))[0]
    t = read_exact(1)[0]
    return t, read_exact(l - 1)
if s == 'silent':
    time.sleep(30); sys.exit(0)
out.write(b'<<DRAVIK_SIGN_PROTO_3 v=9.9.9>>\n')
if s == 'rejected':
    err(2); sys.exit(1)
frame(0x80)
t, p = req()
with open(os.environ['FAKE_P3_LOG'], 'ab') as f: f.write(bytes([t]) + p)
if s == 'locked':
    err(6, 0xA0, 0x40000); sys.exit(1)
if s == 'final':
    err(6, 0xA0, 0x20000); sys.exit(1)
frame(0x81, bytes([kind + 1 if s == 'kind' else kind, 0]))
while True:
    t, p = req()
    with open(os.environ['FAKE_P3_LOG'], 'ab') as f: f.write(bytes([t]) + p)
    if t == 2:
        rid = struct.unpack('>I', p[:4])[0]
        if s == 'badid': frame(0x82, struct.pack('>I', rid + 1) + b'sig')
        elif s == 'digest': err(13); sys.exit(1)
        else: frame(0x82, struct.pack('>I', rid) + b'sig' + p[4:8])
    elif t == 3:
        if s == 'noflags': err(17, 0x54)
        else: frame(0x83, struct.pack('>Q', 0x60D))
    elif t == 4:
        frame(0x84); sys.exit(0)
)PY";

// Every test gets its own home directory, its own SoftHSM token with one RSA certificate, and a
// real worker to list it. Only the session child varies: the real sealrunner or the script above.
class Proto3ClientSoftHsm : public ::testing::Test {
 protected:
  Proto3ClientSoftHsm()
      : home_env_("HOME", home_.path().string()),
        worker_(TokenWorkerConfig{[this] { return std::vector<dravik_qes_core::pkcs11::ModuleCandidate>{{module_, std::nullopt}}; },
                                  fixed_program(desktop_binary()), fixed_program(dravik_test::sealrunner_binary())}) {
    // The worker's candidate function captures this and reads module_ when it is called, so it
    // sees the path set here although worker_ was built before this body ran. The path must be set
    // before the first request.
    module_ = dravik_test::softhsm_module_canonical();
    // The approval goes under the temporary home, which HOME already points to at this moment.
    dravik_test::approve_module(home_.path(), module_);
    // The token must exist first, because the certificate is added to it by its label.
    hsm_.init_token("Kart");
    rsa_ = hsm_.add_certificate("Kart", TestKeyKind::Rsa2048, "f1", "/C=TR/CN=Toplu Imzaci");
  }

  // Finds the test certificate by its DER bytes, so other certificates on the list cannot be
  // mistaken for it. The function returns a value, which rules out ASSERT macros; on failure it
  // records the error and returns an empty CertInfo.
  CertInfo listed() {
    auto certs = token_worker_request(token_worker_sender(worker_)).wait();
    EXPECT_TRUE(certs) << token_worker_error_text(certs.error());
    // A failed request becomes an empty list here, so the loop does not run and control falls
    // through to the failure below.
    for (const auto& c : certs.value_or(std::vector<CertInfo>{})) {
      if (c.der == rsa_.der) return c;
    }
    ADD_FAILURE() << "certificate not listed";
    return {};
  }

  // Builds a new client on each call. The tests rely on this, since a client keeps its first
  // lasting failure for the rest of its life.
  std::unique_ptr<Proto3Client> client(Proto3Timeouts t = {}) {
    return std::make_unique<Proto3Client>(worker_, listed(), false, t, fixed_program(dravik_test::sealrunner_binary()));
  }

  // A client whose child is the scripted stand-in.
  std::unique_ptr<Proto3Client> fake_client(Proto3Timeouts t = {}) {
    // The script reads FAKE_P3 and FAKE_P3_LOG from its environment, so a test sets both before it
    // asks for this client.
    const auto script = home_.path() / "fake-sealrunner";
    dravik_test::write_file(script, kFakeChild);
    ::chmod(script.c_str(), 0755);
    return std::make_unique<Proto3Client>(worker_, listed(), false, t, fixed_program(script.string()));
  }

  // The order of the members matters. home_ comes before home_env_, which uses its path, and
  // worker_ comes last, so it is destroyed first, while the token and the home directory still
  // exist.
  dravik_test::TempDir home_;
  dravik_test::ScopedEnv home_env_;
  dravik_test::SoftHsmFixture hsm_;
  std::string module_;
  dravik_test::TestCertificate rsa_;
  TokenWorker worker_;
};

// What the caller of a session gets for a failure: a module that could not load or a card session that
// failed while the key was resolved is a dead worker to it; every other failure is passed on as it is.
TEST(Proto3ErrorCopy, ModuleLoadAndSessionFailuresReachTheCallerAsADeadWorker) {
  const TokenWorkerError dead_worker(TokenWorkerError::WorkerDead{});
  struct Case {
    const char* name;
    TokenWorkerError error;
    TokenWorkerError copy;
  };
  // Only the first two change. The session and the sealrunner case both carry 0x30, which shows
  // that the kind of error decides and not the return value; the last five must keep their
  // details.
  const Case cases[] = {
      {"module load", TokenWorkerError(TokenWorkerError::ModuleLoadFailed{"/x.so", Pkcs11Error::library_load("no")}),
       dead_worker},
      {"session", TokenWorkerError(TokenWorkerError::Session{Pkcs11Error::call_failed(0x30, "C_OpenSession")}),
       dead_worker},
      {"login", TokenWorkerError(TokenWorkerError::LoginFailed{}), TokenWorkerError(TokenWorkerError::LoginFailed{})},
      {"no token", TokenWorkerError(TokenWorkerError::NoTokenPresent{}),
       TokenWorkerError(TokenWorkerError::NoTokenPresent{})},
      {"lost", lost(SealrunnerLostReason::Timeout), lost(SealrunnerLostReason::Timeout)},
      {"sealrunner", TokenWorkerError(TokenWorkerError::Sealrunner{Proto3ErrorCode::Pkcs11, 0x30}),
       TokenWorkerError(TokenWorkerError::Sealrunner{Proto3ErrorCode::Pkcs11, 0x30})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(proto3_error_copy(c.error), c.copy);
  }
}

TEST_F(Proto3ClientSoftHsm, OneLoginTwentySignaturesAllVerify) {
  // Stops early with a clear message when the worker's program has not been built, instead of
  // failing later as a missing certificate.
  ASSERT_TRUE(std::filesystem::exists(desktop_binary())) << "build dravik-zavi-ruzed first";
  auto c = client();
  auto login = proto3_login_wait(*c, pin("1234"));
  ASSERT_TRUE(login) << token_worker_error_text(login.error());
  EXPECT_EQ(sealrunner_children().size(), 1u);
  for (int i = 0; i < 20; ++i) {
    // The seed runs from 1 to 19 * 7 + 1 = 134, so it fits a byte and no two digests share one. A
    // repeated old signature would therefore fail the check below.
    const Bytes digest = dravik_test::test_digest(32, static_cast<std::uint8_t>(i * 7 + 1));
    auto sig = proto3_sign_wait(*c, digest);
    ASSERT_TRUE(sig) << i << ": " << token_worker_error_text(sig.error());
    // OpenSSL checks the signature against the certificate file, independently of the client that
    // made it.
    EXPECT_TRUE(dravik_test::openssl_verifies(rsa_.der_path, true, digest, *sig)) << i;
  }
  EXPECT_EQ(sealrunner_children().size(), 1u);  // one process served them all
  auto flags = proto3_token_flags_wait(*c);
  ASSERT_TRUE(flags) << token_worker_error_text(flags.error());
  EXPECT_NE(*flags & 0x400u, 0u);
  // A second login is refused, but the refusal is not kept: the signature on the next line still
  // succeeds.
  EXPECT_EQ(proto3_login_wait(*c, pin("1234")).error(), lost(SealrunnerLostReason::Protocol));  // still live
  EXPECT_TRUE(proto3_sign_wait(*c, dravik_test::test_digest(32, 99)));
  // The end must wait for the child to be gone, as the very next line looks for it.
  proto3_end_wait(*c);
  EXPECT_TRUE(sealrunner_children().empty());
  // After a clean end there is no earlier failure to repeat, so the answer is the same as before a
  // login.
  EXPECT_EQ(proto3_sign_wait(*c, dravik_test::test_digest(32)).error(), lost(SealrunnerLostReason::Protocol));
  proto3_end_wait(*c);  // a second end does nothing
}

// Each block uses a client of its own, because the first lasting failure is stored and returned to
// every later call shown here, even one that would be valid.
TEST_F(Proto3ClientSoftHsm, FailuresAreStickyAndSaidForWhatTheyAre) {
  {
    auto c = client();
    // This refusal is not stored; otherwise the login below would return it instead of
    // LoginFailed.
    EXPECT_EQ(proto3_sign_wait(*c, Bytes(32, 1)).error(), lost(SealrunnerLostReason::Protocol));  // before login
    auto wrong = proto3_login_wait(*c, pin("9999"));
    EXPECT_EQ(wrong.error(), TokenWorkerError(TokenWorkerError::LoginFailed{}));
    EXPECT_TRUE(c->last_error_flags().has_value());  // read back after the failed login
    EXPECT_EQ(proto3_sign_wait(*c, Bytes(32, 1)).error(), TokenWorkerError(TokenWorkerError::LoginFailed{}));
    // Ending the session does not clear the stored failure, as the flags request after it shows.
    proto3_end_wait(*c);
    EXPECT_EQ(proto3_token_flags_wait(*c).error(), TokenWorkerError(TokenWorkerError::LoginFailed{}));
  }
  {
    auto c = client();
    // An empty PIN has its own error, so a caller can tell "nothing entered" from "wrong". The
    // next call repeats it.
    EXPECT_EQ(proto3_login_wait(*c, SecretBytes()).error(), TokenWorkerError(TokenWorkerError::PinRequired{}));
    EXPECT_EQ(proto3_sign_wait(*c, Bytes(32, 1)).error(), TokenWorkerError(TokenWorkerError::PinRequired{}));
  }
  {
    auto c = client();
    // A PIN no card takes is a failed login, like a wrong one; it is never sent.
    auto long_pin = proto3_login_wait(*c, SecretBytes(Bytes(256, '1')));
    EXPECT_EQ(long_pin.error(), TokenWorkerError(TokenWorkerError::LoginFailed{}));
    EXPECT_EQ(proto3_sign_wait(*c, Bytes(32, 1)).error(), TokenWorkerError(TokenWorkerError::LoginFailed{}));
  }
  {
    auto c = client();
    ASSERT_TRUE(proto3_login_wait(*c, pin("1234")));
    // Once logged in, a digest of the wrong length is a lasting failure: the second call has a
    // proper 32-byte digest and still gets the same error.
    EXPECT_EQ(proto3_sign_wait(*c, Bytes(20, 1)).error(),
              TokenWorkerError(TokenWorkerError::DigestLengthMismatch{"digest length"}));
    EXPECT_EQ(proto3_sign_wait(*c, Bytes(32, 1)).error(),
              TokenWorkerError(TokenWorkerError::DigestLengthMismatch{"digest length"}));
  }
  {
    // A certificate no module lists: the worker's answer, not a dead worker.
    CertInfo gone = listed();
    // Everything but the thumbprint still matches the real certificate, so the lookup has to go by
    // thumbprint to find nothing.
    gone.thumbprint = std::string(64, 'e');
    Proto3Client c(worker_, gone, false, {}, fixed_program(dravik_test::sealrunner_binary()));
    EXPECT_EQ(proto3_login_wait(c, pin("1234")).error(), TokenWorkerError(TokenWorkerError::NoTokenPresent{}));
  }
}

TEST_F(Proto3ClientSoftHsm, AStoppedChildIsLostAtTheSignTimeOut) {
  auto c = client();  // the Part's time-outs
  ASSERT_TRUE(proto3_login_wait(*c, pin("1234")));
  // One good signature first, so the failure below can only come from stopping the child.
  ASSERT_TRUE(proto3_sign_wait(*c, dravik_test::test_digest(32, 1)));
  const auto children = sealrunner_children();
  ASSERT_EQ(children.size(), 1u);
  // A stopped child is alive but mute. Its pipes stay open, so no end of stream arrives and only
  // the time-out can end the wait.
  ASSERT_EQ(::kill(children[0], SIGSTOP), 0);
  dravik_test::Lateness lateness;
  const auto start = std::chrono::steady_clock::now();
  auto r = proto3_sign_wait(*c, dravik_test::test_digest(32, 2));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.error(), lost(SealrunnerLostReason::Timeout));
  EXPECT_GE(took, 30s);
  EXPECT_LT(took, lateness.allowance(45s));
  // A stopped process still dies from SIGKILL, while a SIGTERM would stay pending until it is
  // continued.
  EXPECT_TRUE(sealrunner_children().empty());  // killed and reaped
  // The time-out is stored like other lasting failures, so both later calls report it although no
  // child is left to wait for.
  EXPECT_EQ(proto3_sign_wait(*c, dravik_test::test_digest(32, 3)).error(), lost(SealrunnerLostReason::Timeout));
  proto3_end_wait(*c);
  EXPECT_EQ(proto3_token_flags_wait(*c).error(), lost(SealrunnerLostReason::Timeout));
}

TEST_F(Proto3ClientSoftHsm, ScriptedChildAnswers) {
  const auto log = home_.path() / "wire.log";
  // The script looks this variable up without a default and appends to the file, so it must be set
  // for every scenario that gets as far as a login.
  dravik_test::ScopedEnv log_env("FAKE_P3_LOG", log.string());
  // The silent scenario sleeps for 30 s; a short handshake limit lets the test give up after 2 s.
  Proto3Timeouts quick;
  quick.handshake = 2s;
  quick.end_exit = 2s;
  struct Case {
    std::string scenario;
    TokenWorkerError error;
    std::optional<std::uint64_t> flags;
  };
  // "kind" answers the login with 2 where the RSA key has 1. "locked" and "final" send the same
  // code 6 and return value 0xA0, so the flags alone decide: 0x40000 becomes PinLocked and 0x20000
  // stays LoginFailed. "silent" sends no first line at all, which counts as a protocol mismatch
  // and not as a time-out.
  const std::vector<Case> login_cases = {
      {"rejected", TokenWorkerError(TokenWorkerError::Sealrunner{Proto3ErrorCode::ModuleRejected, 0}), std::nullopt},
      {"kind", lost(SealrunnerLostReason::Protocol), std::nullopt},
      {"locked", TokenWorkerError(TokenWorkerError::PinLocked{}), 0x40000},
      {"final", TokenWorkerError(TokenWorkerError::LoginFailed{}), 0x20000},
      {"silent", TokenWorkerError(TokenWorkerError::WorkerProtocolMismatch{}), std::nullopt},
  };
  for (const auto& lc : login_cases) {
    dravik_test::ScopedEnv scenario("FAKE_P3", lc.scenario);
    auto c = fake_client(quick);
    EXPECT_EQ(proto3_login_wait(*c, pin("1234")).error(), lc.error) << lc.scenario;
    // Flags sent along with an error reach the caller. "rejected" marks its flags as absent, so
    // the result is empty and not 0.
    EXPECT_EQ(c->last_error_flags(), lc.flags) << lc.scenario;
  }
  {
    // The child answers the first request, number 1, with number 2. A signature under another
    // number must not be handed out, since it may belong to another digest.
    dravik_test::ScopedEnv scenario("FAKE_P3", "badid");
    auto c = fake_client(quick);
    ASSERT_TRUE(proto3_login_wait(*c, pin("1234")));
    EXPECT_EQ(proto3_sign_wait(*c, Bytes(32, 1)).error(), lost(SealrunnerLostReason::Protocol));
  }
  {
    dravik_test::ScopedEnv scenario("FAKE_P3", "digest");
    auto c = fake_client(quick);
    ASSERT_TRUE(proto3_login_wait(*c, pin("1234")));
    // The text tells who refused: "sealrunner" means the child did, "digest length" is the
    // client's own check before sending.
    EXPECT_EQ(proto3_sign_wait(*c, Bytes(32, 1)).error(),
              TokenWorkerError(TokenWorkerError::DigestLengthMismatch{"sealrunner"}));
  }
  {
    dravik_test::ScopedEnv scenario("FAKE_P3", "noflags");
    auto c = fake_client(quick);
    ASSERT_TRUE(proto3_login_wait(*c, pin("1234")));
    // Unreadable flags do not end the session; the signature after this still works.
    EXPECT_EQ(proto3_token_flags_wait(*c).error(), TokenWorkerError(TokenWorkerError::TokenInfoUnreadable{}));
    EXPECT_TRUE(proto3_sign_wait(*c, Bytes(32, 1)));  // still live
  }
  {
    // The requests on the wire, byte for byte.
    std::filesystem::remove(log);
    // The script has no branch for "ok", so it takes the normal answer everywhere. The log was
    // removed first because the earlier scenarios appended to it.
    dravik_test::ScopedEnv scenario("FAKE_P3", "ok");
    auto c = fake_client(quick);
    ASSERT_TRUE(proto3_login_wait(*c, pin("4321")));
    Bytes d1(32, 0x11), d2(48, 0x22);
    ASSERT_TRUE(proto3_sign_wait(*c, d1));
    ASSERT_TRUE(proto3_sign_wait(*c, d2));
    ASSERT_TRUE(proto3_token_flags_wait(*c));
    // The script logs the end request before it answers, so the log is complete once this returns.
    proto3_end_wait(*c);
    // The log holds type and payload without the four length bytes. The login is type 1 and ends
    // in 4 and the PIN; each signature is type 2, a big-endian number and the digest. The numbers
    // start at 1 and rise by one, and the 48-byte digest shows that the length is not fixed at 32.
    // The last two bytes are the flags and the end request, which have no payload.
    Bytes expected = {0x01, 0x00, 0x04, '4', '3', '2', '1', 0x02, 0, 0, 0, 1};
    expected.insert(expected.end(), d1.begin(), d1.end());
    expected.insert(expected.end(), {0x02, 0, 0, 0, 2});
    expected.insert(expected.end(), d2.begin(), d2.end());
    expected.insert(expected.end(), {0x03, 0x04});
    const std::string got = dravik_test::read_file(log);
    EXPECT_EQ(Bytes(got.begin(), got.end()), expected);
  }
}

}  // namespace
