// Protocol 2, desktop side, against scripted children that misbehave on purpose.
#include "worker/sign_child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "kit/lateness.h"
#include "kit/wait_until.h"
#include "logging/log.h"
#include "support/sign_test_support.h"
#include "support/softhsm_fixture.h"
#include "support/temp_dir.h"
#include "util/base64.h"

namespace {

using namespace dravik_qes_core::pkcs11;
using namespace dravik_qes_core::worker;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using dravik_qes_core::sign_proto::KeyKind;
using Clock = std::chrono::steady_clock;

// Tests run_sign_child with shell scripts in place of sealrunner, so that each fault of a child
// can be produced at will. FakeChild owns a folder with the script, a P-256 certificate and
// whatever the script records; args() turns its public fields into a request. In a normal exchange
// the script prints the marker line, reads the PIN from stdin until it closes, writes a base64
// line and exits. The tests break one of these steps and compare the exact error, and where the
// PIN must be withheld they read back what arrived on stdin.
TokenWorkerError text(std::string t) { return TokenWorkerError(TokenWorkerError::DerParse{std::move(t)}); }

// A scripted stand-in for sealrunner in its own folder. The script sees the
// folder as $D: it can record its arguments and its stdin there.
class FakeChild {
 public:
  // The certificate is made once here and outlives later set_script calls, so a signature made
  // with its key can be placed in a script written afterwards.
  explicit FakeChild(const std::string& body) {
    program_ = dir_ / "fake-sealrunner";
    set_script(body);
    cert_ = dravik_test::make_certificate(dir_.path(), dravik_test::TestKeyKind::P256, "/CN=Fake Signer", "signer");
  }

  // Replaces the script; files it recorded before are removed.
  void set_script(const std::string& body) {
    // Old records must go, since wait_for only looks at whether a file exists and would be
    // satisfied by one from an earlier script. Removing a file that is not there is no error.
    for (const char* name : {"argv", "env", "stdin", "ready", "done", "grandchild"}) fs::remove(dir_ / name);
    // D is exported because kStdinRecorder starts a nested sh that needs it too.
    dravik_test::write_file(program_, "#!/bin/sh\nD='" + dir_.path().string() + "'\nexport D\n" + body + "\n");
    ::chmod(program_.c_str(), 0755);
  }

  // Takes the current digest_, ckaid_ and pin_, so a test edits those fields first and calls this
  // afterwards.
  SignChildArgs args() {
    SignChildArgs a;
    a.program = program_.string();
    // The scripts never load this path; it only has to arrive unchanged as an argument.
    a.module_path = "/usr/lib/vendor/libp11.so";
    a.digest = digest_;
    a.ckaid = ckaid_;
    a.key_kind = KeyKind::EcP256;
    a.slot_id = 7;
    a.expected = {"SER-1", "Kart"};
    a.pin = pin_;
    a.cert_der = cert_.der;
    return a;
  }

  // A base64 signature of the digest by the fake signer's key.
  std::string signature_b64(const std::vector<std::uint8_t>& digest) {
    dravik_test::write_file(dir_ / "d.bin", std::string(digest.begin(), digest.end()));
    // pkeyutl signs its input as a finished digest without hashing it again, which is what a card
    // does with the digest it is given.
    dravik_test::run_tool_checked({"openssl", "pkeyutl", "-sign", "-inkey", cert_.key_path.string(), "-in",
                                   (dir_ / "d.bin").string(), "-out", (dir_ / "s.bin").string()});
    const auto sig = dravik_test::read_bytes(dir_ / "s.bin");
    return dravik_qes_core::util::base64_encode(sig);
  }

  // A missing file reads as an empty string too. A test that expects "nothing was written" must
  // therefore wait for "done" first, or it would pass without proof.
  std::string recorded(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool wait_for(const std::string& name) {
    return dravik_test::wait_until([&] { return fs::exists(dir_ / name); });
  }

  std::vector<std::uint8_t> digest_ = dravik_test::test_digest(32);
  std::vector<std::uint8_t> ckaid_ = {0xA1, 0x0B};
  std::vector<std::uint8_t> pin_ = {'1', '2', '3', '4'};

 private:
  dravik_test::TempDir dir_;
  fs::path program_;
  dravik_test::TestCertificate cert_;
};

// The line the parent must see before it hands over the PIN. The doubled backslash leaves the line
// feed for the shell's printf to produce.
constexpr const char* kMarker = "printf '<<DRAVIK_SIGN_PROTO_2>>\\n'";

// Records stdin in $D/stdin from a process in a session of its own: the kill of
// the child's group does not reach it, so it keeps whatever was written.
constexpr const char* kStdinRecorder =
    "exec 3<&0\n"  // an asynchronous list would get /dev/null for a plain stdin
    "setsid sh -c 'touch \"$D/ready\"; cat > \"$D/stdin\"; touch \"$D/done\"' <&3 >/dev/null 2>&1 &\n"
    "exec 3<&-\n"
    "while [ ! -e \"$D/ready\" ]; do sleep 0.01; done";

TEST(SignChild, CommandLineAndEnvironment) {
  dravik_test::ScopedEnv trial("DRAVIK_MODULE_TRIAL_TOKEN", "secret-trial");
  dravik_test::ScopedEnv preload("DYLD_INSERT_LIBRARIES", "/x.dylib");
  // Each argument is printed in brackets, so that an empty one still shows, as "[]". Exit code 3
  // gives the call a known ending, LoginFailed.
  FakeChild fake(std::string(kMarker) +
                 "\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$D/argv\"\n"
                 "env > \"$D/env\"\nexit 3");
  // With no CKA_ID the argument must still be passed, as an empty string; dropping it would shift
  // the key kind and the slot one place forward.
  fake.ckaid_.clear();
  auto r = run_sign_child(fake.args());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), TokenWorkerError(TokenWorkerError::LoginFailed{}));
  std::string digest_hex;
  for (auto b : fake.digest_) {
    static const char* h = "0123456789abcdef";
    // The high half of the byte comes first: 0xA1 gives index 10, 'a', then index 1, '1'.
    digest_hex += h[b >> 4];
    digest_hex += h[b & 15];
  }
  EXPECT_EQ(fake.recorded("argv"),
            "[--proto=2]\n[/usr/lib/vendor/libp11.so]\n[" + digest_hex + "]\n[]\n[ec-p256]\n[7]\n");
  const std::string env = fake.recorded("env");
  // Serial and label are each written in hexadecimal and joined by a colon: "SER-1" is 5345522d31
  // and "Kart" is 4b617274. Hexadecimal keeps a colon inside a label from being taken for the
  // separator.
  EXPECT_NE(env.find("DRAVIK_EXPECT_TOKEN=5345522d31:4b617274\n"), std::string::npos);
  // Both variables are set in this process above, so their absence shows that the child does not
  // simply inherit the environment.
  EXPECT_EQ(env.find("DRAVIK_MODULE_TRIAL_TOKEN"), std::string::npos);
  EXPECT_EQ(env.find("DYLD_INSERT_LIBRARIES"), std::string::npos);
}

TEST(SignChild, MarkerWithCarriageReturnOrBlanksIsAcceptedAndThePinWrittenAsIs) {
  for (const std::string marker :
       {"printf '<<DRAVIK_SIGN_PROTO_2>>\\r\\n'", "printf '  <<DRAVIK_SIGN_PROTO_2>> \\n'"}) {
    // cat returns only at end of file, so reaching "exit 3" also shows that the parent closes
    // stdin after the PIN.
    FakeChild fake(marker + "\ncat > \"$D/stdin\"\nexit 3");
    fake.pin_ = {'9', '8', '7', '\n'};  // a trailing line feed in the request is sent with it
    auto r = run_sign_child(fake.args());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), TokenWorkerError(TokenWorkerError::LoginFailed{}));
    EXPECT_EQ(fake.recorded("stdin"), "987\n");
  }
}

TEST(SignChild, WithoutTheMarkerThePinIsNeverWritten) {
  struct Case {
    std::string name;
    std::string first_output;
  };
  const std::vector<Case> cases = {
      {"another line", "printf 'READY\\n'"},
      {"the protocol-3 handshake", "printf '<<DRAVIK_SIGN_PROTO_3 v=1>>\\n'"},
      {"129 bytes without a line feed", "head -c 129 /dev/zero | tr '\\0' 'x'"},
      {"the marker after 128 bytes", "head -c 130 /dev/zero | tr '\\0' ' '; printf '<<DRAVIK_SIGN_PROTO_2>>\\n'"},
  };
  for (const auto& c : cases) {
    // The recorder starts before any output, so it would catch a PIN written at any moment. The
    // sleep keeps the child alive, so that its exit cannot be what ends the call.
    FakeChild fake(std::string(kStdinRecorder) + "\n" + c.first_output + "\nsleep 30");
    dravik_test::Lateness lateness;
    const auto start = Clock::now();
    auto r = run_sign_child(fake.args());
    const auto took = Clock::now() - start;
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), TokenWorkerError(TokenWorkerError::WorkerProtocolMismatch{})) << c.name;
    // Well below the ten seconds granted to a silent child: the wrong output itself must end the
    // wait, not the time limit.
    EXPECT_LT(took, lateness.allowance(8s)) << c.name;
    // The recorder creates "done" after its cat has seen stdin close. Only then is an empty record
    // proof that no byte was sent.
    ASSERT_TRUE(fake.wait_for("done")) << c.name;
    EXPECT_EQ(fake.recorded("stdin"), "") << c.name;
  }
}

TEST(SignChild, SilentChildIsKilledAfterTenSecondsWithoutThePin) {
  FakeChild fake(std::string(kStdinRecorder) + "\nsleep 30");
  dravik_test::Lateness lateness;
  const auto start = Clock::now();
  auto r = run_sign_child(fake.args());
  const auto took = Clock::now() - start;
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), TokenWorkerError(TokenWorkerError::WorkerProtocolMismatch{}));
  // The lower bound shows that a slow child gets its full ten seconds; its own sleep of 30 seconds
  // cannot explain a return before the upper bound.
  EXPECT_GE(took, 10s);
  EXPECT_LT(took, lateness.allowance(14s));
  ASSERT_TRUE(fake.wait_for("done"));
  EXPECT_EQ(fake.recorded("stdin"), "");
}

TEST(SignChild, BadCpuTypeWithoutMarkerIsAnArchitectureFailure) {
  // No marker appears, yet the result is ModuleArch and not WorkerProtocolMismatch: the phrase on
  // stderr is looked at first.
  FakeChild fake("echo 'fake: Bad CPU type in executable' >&2\nexit 126");
  auto r = run_sign_child(fake.args());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), TokenWorkerError(TokenWorkerError::ModuleArch{ModuleArchError::NoCommonArch}));
}

TEST(SignChild, HangAfterTheMarkerIsKilledAtSixtySeconds) {
  // The PIN is accepted and then nothing follows. The background sleep is a second process in the
  // child's group, and its process id is recorded so that its end can be checked.
  FakeChild fake(std::string(kMarker) + "\ncat > /dev/null\nsleep 600 & echo $! > \"$D/grandchild\"\nwait");
  dravik_test::Lateness lateness;
  const auto start = Clock::now();
  auto r = run_sign_child(fake.args());
  const auto took = Clock::now() - start;
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), text("sealrunner timed out after 60s — killed (kart yanıt vermiyor)"));
  EXPECT_GE(took, 60s);
  EXPECT_LT(took, lateness.allowance(64s));
  // The whole process group went down with it.
  const pid_t grandchild = std::stoi(fake.recorded("grandchild"));
  // The process is gone when its stat file cannot be read, or dead but not yet collected when the
  // state after the bracketed name is Z. Accepting only the first would make the test depend on
  // how soon someone collects it.
  EXPECT_TRUE(dravik_test::wait_until([&] {
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    std::string s;
    std::getline(stat, s);
    return !stat || s.find(") Z ") != std::string::npos;
  }));
}

TEST(SignChild, OutputFloodIsNotReportedAsTheCardTimingOut) {
  // More than the output cap after the marker: the child is at fault, not the card.
  FakeChild fake(std::string(kMarker) + "\ncat > /dev/null\nhead -c 2000000 /dev/zero | tr '\\0' 'A'\nexit 0");
  auto r = run_sign_child(fake.args());
  ASSERT_FALSE(r.has_value());
  // 2000000 bytes exceed the limit of 1048576, so the child is stopped for its output. The text
  // must differ from that of the 60-second limit, which blames the card.
  EXPECT_EQ(r.error(), text("sealrunner wrote more than 1048576 bytes to stdout — killed"));
}

TEST(SignChild, ExitCodeTable) {
  // The length counts the line feed: "sealrunner: x " is 14 characters, CKR_PIN_INCORRECT is 17,
  // and the line feed makes 32. Changing the echoed line below means changing this number.
  const std::string diag_pin = "diag=none ckr=CKR_PIN_INCORRECT stderr_len=32";
  struct Case {
    std::string exit;
    TokenWorkerError expected;
  };
  // Codes 3 and 10 map to errors without a text; the other rows carry the diagnosis, never the raw
  // stderr line.
  const std::vector<Case> cases = {
      {"exit 2", text("sealrunner exited with code 2: " + diag_pin)},
      {"exit 3", TokenWorkerError(TokenWorkerError::LoginFailed{})},
      {"exit 4", text("sealrunner PKCS#11 protocol error: " + diag_pin)},
      {"exit 5", text("sealrunner dlopen failed: " + diag_pin)},
      {"exit 6", TokenWorkerError(TokenWorkerError::KeyResolutionFailed{diag_pin})},
      {"exit 7", TokenWorkerError(TokenWorkerError::UnsupportedKeyType{diag_pin})},
      {"exit 8", TokenWorkerError(TokenWorkerError::DigestLengthMismatch{diag_pin})},
      {"exit 9", text("sealrunner exited with code 9: " + diag_pin)},
      {"exit 10", TokenWorkerError(TokenWorkerError::TokenChanged{})},
      {"exit 77", text("sealrunner exited with code 77: " + diag_pin)},
      // A child killed by a signal has no exit code: minus the signal number, and the "any other" row.
      {"kill -9 $$", text("sealrunner exited with code -9: " + diag_pin)},
  };
  for (const auto& c : cases) {
    // These scripts exit without reading stdin, so the exit code must decide the result even if
    // the PIN meets a closed pipe.
    FakeChild fake(std::string(kMarker) + "\necho 'sealrunner: x CKR_PIN_INCORRECT' >&2\n" + c.exit);
    auto r = run_sign_child(fake.args());
    ASSERT_FALSE(r.has_value()) << c.exit;
    EXPECT_EQ(r.error(), c.expected) << c.exit << ": " << token_worker_error_text(r.error());
  }
}

TEST(SignChild, ArchitectureTextWinsOverTheExitCode) {
  // Exit code 3 alone would read as LoginFailed and send the user to a PIN that was not at fault.
  FakeChild fake(std::string(kMarker) + "\necho 'Bad CPU type in executable' >&2\nexit 3");
  auto r = run_sign_child(fake.args());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), TokenWorkerError(TokenWorkerError::ModuleArch{ModuleArchError::NoCommonArch}));
}

TEST(SignChild, SignatureLineIsFoundAndChecked) {
  // A first script only to get the key: the signatures have to exist before the real scripts,
  // which print them, can be written.
  FakeChild fake("exit 0");
  // Made once and reused, because ECDSA normally yields a different signature on each run and the
  // bytes are compared below.
  const std::string sig = fake.signature_b64(fake.digest_);
  const std::string other = fake.signature_b64(dravik_test::test_digest(32, 1));
  const std::string refused =
      "sealrunner signature check failed: the signature does not verify with the certificate's public key";
  struct Case {
    std::string name;
    std::string stdout_after_marker;
    std::string error;  // empty: the signature comes back
  };
  // The rows fix the search order: it goes from the last line upwards, passes over lines that
  // cannot be base64, and takes the first candidate without trying an earlier one. In "QR==" the R
  // has value 17, binary 010001; a single byte uses only its top two bits, so the remaining 0001
  // should have been zero and the decoder rejects it.
  const std::vector<Case> cases = {
      {"plain", sig + "\n", ""},
      {"CR LF and blank lines after it", sig + "\r\n\r\n   \n\n", ""},
      {"a later line with a colon is passed over", sig + "\nnote: done\n", ""},
      {"a later line with a blank is passed over", sig + "\nall done\n", ""},
      {"an earlier stray line is never reached", "QUJD\n" + sig + "\n", ""},
      {"a later bare word is taken and refused", sig + "\nQUJD\n", refused},
      {"a signature of another digest", other + "\n", refused},
      {"no base64 line", "not: a signature\n", "sealrunner stdout had no base64 line"},
      {"nothing after the marker", "", "sealrunner stdout had no base64 line"},
      {"undecodable", "QUJ\n", "decode sealrunner stdout: invalid length 3"},
      {"non-canonical padding", "QR==\n", "decode sealrunner stdout: invalid last symbol 'R' at offset 1"},
  };
  for (const auto& c : cases) {
    // The text sits in single quotes and goes through '%s', so carriage returns and line feeds
    // arrive as they are. A row must not contain a single quote.
    fake.set_script(std::string(kMarker) + "\ncat > /dev/null\nprintf '%s' '" + c.stdout_after_marker + "'\nexit 0");
    auto r = run_sign_child(fake.args());
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.name << ": " << token_worker_error_text(r.error());
      EXPECT_EQ(dravik_qes_core::util::base64_encode(*r), sig) << c.name;
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error(), text(c.error)) << c.name << ": " << token_worker_error_text(r.error());
    }
  }
}

TEST(SignChild, SignatureForAnotherKeyKindIsRefused) {
  FakeChild fake("exit 0");
  const std::string sig = fake.signature_b64(fake.digest_);
  fake.set_script(std::string(kMarker) + "\ncat > /dev/null\necho '" + sig + "'\nexit 0");
  auto args = fake.args();
  // Digest, signature and certificate all fit together here, so only the comparison of the key
  // kinds can refuse the result.
  args.key_kind = KeyKind::Rsa;  // the certificate holds a P-256 key
  auto r = run_sign_child(args);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), text("sealrunner signature check failed: the certificate's key is not of the requested kind"));
}

TEST(SignChild, MissingProgramIsASpawnFailure) {
  FakeChild fake("exit 0");
  auto args = fake.args();
  args.program = "/nonexistent/sealrunner";
  auto r = run_sign_child(args);
  ASSERT_FALSE(r.has_value());
  // The start failure is reported as such, with the system's reason, and not as a missing marker.
  EXPECT_EQ(r.error(), text("spawn sealrunner: No such file or directory"));
}

TEST(SignChildLog, NeitherTheChildsOutputNorThePinReachTheLog) {
  dravik_test::TempDir home;
  dravik_test::ScopedEnv home_env("HOME", home.path().string());
  dravik_test::ScopedEnv filter("DRAVIK_LOG", "debug");
  dravik_test::ScopedEnv no_color("NO_COLOR", "1");
  // The colon and the blank keep the stdout line from passing as base64, so the call reaches the
  // "no base64 line" message. That line is 19 characters plus a line feed, the 20 bytes expected
  // in the log; the stderr line is 30 plus one, hence 31.
  FakeChild fake(std::string(kMarker) +
                 "\ncat > /dev/null\necho 'SECRET-STDOUT: 5150' \necho 'SECRET-STDERR CKR_DEVICE_ERROR' >&2\nexit 0");
  // The same digits as in the script's stdout line, so one search finds a leak by either way.
  fake.pin_ = {'5', '1', '5', '0'};

  // This process's standard error goes to a file while the logger is installed on it.
  const auto log_path = home / "stderr.log";
  // Kept so that the real standard error can be put back before the assertions below, whose
  // messages would otherwise end up in the log file.
  const int saved = ::dup(STDERR_FILENO);
  const int file = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  ::dup2(file, STDERR_FILENO);
  ::close(file);
  // Must come after the redirection, so that the logger writes into the file the test reads.
  dravik_qes_core::logging::init_logging();
  auto r = run_sign_child(fake.args());
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);

  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), text("sealrunner stdout had no base64 line"));
  const std::string log = dravik_test::read_file(log_path);
  EXPECT_NE(log.find("sealrunner stderr: diag=none ckr=CKR_DEVICE_ERROR stderr_len=31"), std::string::npos) << log;
  EXPECT_NE(log.find("no base64 line found in stdout (20 bytes)"), std::string::npos) << log;
  EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
  // Each line begins with its time, whose microseconds hold the PIN's four digits by chance about once in three
  // thousand lines: the PIN is looked for in what follows the time.
  std::string after_times;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    // Cuts off everything before the first blank. A line without a blank is kept whole, so nothing
    // is left out of the search by accident.
    const std::size_t blank = line.find(' ');
    after_times += (blank == std::string::npos ? line : line.substr(blank)) + "\n";
  }
  EXPECT_EQ(after_times.find("5150"), std::string::npos) << log;
}

}  // namespace
