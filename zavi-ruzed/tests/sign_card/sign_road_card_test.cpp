// sign_pdf against a card that misbehaves: the fault module behind the real token worker and sealrunner,
// holding the rig's qualified certificate. Locked, final-try and unreadable PIN states never see the PIN; a
// wrong PIN reports what the card says afterwards; a card pulled in the middle of a signature ends the
// request; the certificate gate refuses before any login. Nothing is written in any of these cases.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <thread>

#include "commands/bulk_pin_status.h"
#include "kit/wait_until.h"
#include "sign/finish_policy.h"
#include "sign/sign_road_rig.h"

namespace {

using namespace sign_road_test;

// Row flags are built by OR-ing state bits onto this value: with kLocked the token reports
// 0x4040C.
constexpr std::uint64_t kBaseFlags = 0x40C;  // token initialised, user PIN initialised, login required
// The PKCS#11 token-info bits for the user PIN's state. They are separate bits and may stand
// together: the final-try row sets two of them and gives 0x3040C.
constexpr std::uint64_t kCountLow = 0x10000;
constexpr std::uint64_t kFinalTry = 0x20000;
constexpr std::uint64_t kLocked = 0x40000;

// A 64-bit value needs at most 16 hex digits, so with "0x" and the ending null 19 of the 32 bytes
// are used.
std::string hex_flags(std::uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

// The module copies must lie in a system folder to be approved: the suite runs with a private /opt.
class SignRoadCard : public SignRoad {
 protected:
  // A skip in SetUp keeps the test body from running, so use_fault_module never copies into /opt
  // without the launcher's private folder.
  void SetUp() override {
    if (std::getenv("DRAVIK_TEST_PRIVATE_OPT") == nullptr) GTEST_SKIP() << "needs the private /opt of the launcher";
  }
  ~SignRoadCard() override {
    ::unsetenv("FAULT_P11_CONFIG");
    // The error_code overload reports a failed removal through `ec`, so it does not throw out of
    // the destructor.
    std::error_code ec;
    fs::remove_all("/opt/dravik-fault", ec);
  }

  // A fresh copy of the fault module holding `certs` (file, hex id) with a key for each, configured with
  // `lines`, behind a new token worker; with `wait_in_sign` the keys' C_Sign never returns.
  void use_fault_module(const std::string& lines, const std::vector<std::pair<fs::path, std::string>>& certs,
                        bool wait_in_sign = false) {
    // Counted up first, so each call gets its own module, trace and configuration file. traced()
    // therefore starts from zero after each call and never counts an earlier row's logins.
    ++copies_;
    const fs::path dir = home_.path() / "fault";
    fs::create_directories(dir);
    fs::create_directories("/opt/dravik-fault");
    module_copy_ = fs::path("/opt/dravik-fault") / ("libfault-" + std::to_string(copies_) + ".so");
    // copies_ starts at 0 again for each fixture object, so a copy left by an interrupted run can
    // have the same name; it is overwritten.
    fs::copy_file(std::string(DRAVIK_BINARY_DIR) + "/test-modules/libdravik_fault_pkcs11.so", module_copy_,
                  fs::copy_options::overwrite_existing);
    trace_ = dir / ("trace-" + std::to_string(copies_));
    std::string config = "trace=" + trace_.string() + "\n" + lines;
    // The default slot is added only when `lines` brings none. "login=pin_incorrect" gets a slot
    // with flags 0x40c, while the locked row keeps its own slot line and no second one appears.
    if (config.find("slot 1") == std::string::npos) config += "slot 1 label=Kart serial=K1 flags=" + hex_flags(kBaseFlags) + "\n";
    // The shared id ties each certificate to its key: "a1" gives one cert line and one key line,
    // the latter ending in "sign=wait" when the caller wants a hanging signature.
    for (const auto& [file, id] : certs) {
      config += "cert 1 der=" + file.string() + " id=" + id + "\n";
      config += "key 1 id=" + id + (wait_in_sign ? " sign=wait" : "") + "\n";
    }
    const fs::path conf = dir / ("fault-" + std::to_string(copies_) + ".conf");
    write_text(conf, config);
    ::setenv("FAULT_P11_CONFIG", conf.c_str(), 1);
    // The module the settings approve, by path and digest.
    const std::string bytes = read_text(module_copy_);
    // The digest is taken from the copy just made, so path and digest describe the very file the
    // worker gets as its candidate. Changing the copy after this point would break the match.
    write_text(home_.data_dir() / "config.json",
               "{\"pkcs11_module_path\":\"" + module_copy_.string() + "\",\"pkcs11_module_sha256\":\"" +
                   dravik_qes_core::app_dirs::sha256_hex(std::span<const std::uint8_t>(
                       reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())) +
                   "\"}\n");
    // The old worker is destroyed before the new one is built; the assignment alone would let both
    // exist for a moment.
    worker_.reset();
    worker_ = std::make_unique<wk::TokenWorker>(wk::TokenWorkerConfig{
        [m = module_copy_.string()] { return std::vector<dravik_qes_core::pkcs11::ModuleCandidate>{{m, std::nullopt}}; },
        dravik_qes_core::child::fixed_program(desktop_binary()),
        dravik_qes_core::child::fixed_program(std::string(DRAVIK_BINARY_DIR) + "/sealrunner/sealrunner")});
  }

  // Counts trace lines by prefix, so "C_Sign" also counts any line starting with "C_SignInit". No
  // trace file counts as zero calls.
  std::size_t traced(const std::string& prefix) const {
    if (!fs::exists(trace_)) return 0;
    std::istringstream in(read_text(trace_));
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.starts_with(prefix) ? 1 : 0;
    return n;
  }

  // Creates the folder itself because the tests call this before, or while preparing the arguments
  // of, use_fault_module.
  fs::path cert_file(const Der& der, const std::string& name) {
    const fs::path p = home_.path() / "fault" / (name + ".der");
    fs::create_directories(p.parent_path());
    write_text(p, std::string(der.begin(), der.end()));
    return p;
  }

  // Issues a certificate from the rig's root whose policy, statements and CRL address are fixed.
  // Callers vary the name, the key usage and the key, so a refusal can be traced to one of these.
  Der issue_under_root(const std::string& cn, const std::string& key_usage, kit::Key key) {
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    kit::CertSpec spec;
    spec.subject = {{"C", "TR"}, {"serialNumber", "TCKTR12345678902"}, {"CN", cn}};
    // Starting an hour back means the certificate is already in force when the test uses it.
    spec.not_before = now - 3600;
    spec.not_after = now + 86400 * 30;
    spec.extensions = {{"keyUsage", key_usage},
                       {"certificatePolicies", "2.16.792.1.2.1.1.5.7.1.1"},
                       {"1.3.6.1.5.5.7.1.3", "DER:30143008060604008E4601013008060604008E460104"},
                       {"crlDistributionPoints", "URI:" + crls_.url("/root.crl")}};
    return kit::issue(root_, spec, std::move(key)).der;
  }

  // The input, a target that exists, and afterwards: both unchanged, nothing else written.
  struct Files {
    fs::path pdf;
    std::string input;
    fs::path target;
  };
  // The target already holds text, so a request that wrote to it despite refusing would show up in
  // untouched().
  Files files() {
    Files f{home_.path() / "belge.pdf", pdf_one_page(), home_.path() / "var.pdf"};
    write_text(f.pdf, f.input);
    write_text(f.target, "eski içerik");
    return f;
  }
  void untouched(const Files& f) {
    EXPECT_EQ(read_text(f.pdf), f.input);
    EXPECT_EQ(read_text(f.target), "eski içerik");
    no_temporary_files(home_.path());
  }

  int copies_ = 0;
  fs::path module_copy_;
  // Trace of the latest module copy only; calls made through earlier copies are no longer visible
  // to traced().
  fs::path trace_;
};

// Each row gets a new module and worker, sends one request, then checks the answer, the number of
// logins and the audit entry. The files are compared once, after the last row.
TEST_F(SignRoadCard, PinStatesAnswerBeforeOrAfterTheLoginAsTheCardSays) {
  sign_in();
  const Files f = files();
  const fs::path rsa_file = cert_file(rsa_, "rsa");
  struct Row {
    const char* name;
    std::string lines;
    bool confirm_final_try;
    SignPdfResult expected;
    std::size_t logins;
    const char* audit_filter;
  };
  const std::string base = hex_flags(kBaseFlags);
  // The first three rows are answered from the token's flags, hence zero logins. The last two log
  // in once and are answered from the flags read afterwards: 0x1040C gives a wrong PIN with a low
  // count, 0x4040C gives TokenLocked although the login itself said the PIN was wrong.
  const Row rows[] = {
      {"locked token", "slot 1 label=Kart serial=K1 flags=" + hex_flags(kBaseFlags | kLocked) + "\n", false,
       SignPdfResult{SignPdfResult::TokenLocked{}}, 0, ".error==\"TOKEN_LOCKED\""},
      {"final try, not confirmed", "slot 1 label=Kart serial=K1 flags=" + hex_flags(kBaseFlags | kFinalTry | kCountLow) + "\n",
       false, SignPdfResult{SignPdfResult::FinalTryConfirmRequired{true, true}}, 0,
       ".error==\"FINAL_TRY_CONFIRM_REQUIRED\""},
      {"flags unreadable", "token_info_fail_env=DRAVIK_TOKEN_FLAGS_MODULE\n", false,
       SignPdfResult{SignPdfResult::FinalTryConfirmRequired{false, false}}, 0,
       ".error==\"PIN_LOCKOUT_PRECHECK_UNAVAILABLE\""},
      {"wrong PIN, the count now low", "login=pin_incorrect\nflags_after_failed_login=" + hex_flags(kBaseFlags | kCountLow) + "\n",
       false, SignPdfResult{pin_incorrect_from_flags(kBaseFlags | kCountLow)}, 1,
       ".action==\"login_failed\" and .error==\"PIN_INCORRECT\""},
      {"wrong PIN that locks the card", "login=pin_incorrect\nflags_after_failed_login=" + hex_flags(kBaseFlags | kLocked) + "\n",
       false, SignPdfResult{SignPdfResult::TokenLocked{}}, 1, ".action==\"login_failed\" and .error==\"TOKEN_LOCKED\""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    use_fault_module(r.lines, {{rsa_file, "a1"}});
    // The audit log carries over from row to row, so the check is for growth by exactly one, not
    // for a total.
    const std::size_t before = audit_count(r.audit_filter);
    SignPdfRequest req = request(f.pdf, rsa_, "B-B");
    req.confirm_final_try = r.confirm_final_try;
    Run run = sign(std::move(req), f.target.string());
    // A PIN state is an ordinary answer held as a value; the error side would mean the request
    // itself broke down.
    ASSERT_TRUE(run.result) << run.result.error();
    // Comparing the JSON covers the kind of answer and its fields together, and prints both sides
    // when they differ.
    EXPECT_EQ(sign_pdf_result_json(*run.result).dump(), sign_pdf_result_json(r.expected).dump());
    // In the wrong-PIN rows the count of one also shows that the PIN is not tried a second time.
    EXPECT_EQ(traced("C_Login"), r.logins);
    EXPECT_EQ(traced("C_Sign"), 0u);
    EXPECT_EQ(audit_count(r.audit_filter), before + 1);
    EXPECT_TRUE(run.suggested.empty());
  }
  // The count-low answer says so.
  EXPECT_TRUE(pin_incorrect_from_flags(kBaseFlags | kCountLow).count_low);
  untouched(f);
}

// sign() blocks this thread while the card hangs in C_Sign, so a second thread watches the trace
// and kills the child that is signing.
TEST_F(SignRoadCard, ACardPulledDuringTheSignatureEndsTheRequest) {
  sign_in();
  const Files f = files();
  use_fault_module("", {{cert_file(rsa_, "rsa"), "a1"}}, true);
  // The card's signing child is killed once the module reports it is inside C_Sign.
  std::atomic<bool> stop{false};
  // Holds the pid once a kill has succeeded; zero means that no child was pulled.
  std::atomic<int> killed{0};
  // Until the run ends by itself; the guard only keeps a run that never does from holding the test.
  std::thread puller([&] {
    dravik_test::wait_until(
        [&] {
          // Checked first, so the watcher ends at its next poll if the run finishes without
          // reaching C_Sign.
          if (stop) return true;
          if (!fs::exists(trace_)) return false;
          // The trace is read from its start at every poll, 50 ms apart, so a line written between
          // two polls is still found.
          std::istringstream in(read_text(trace_));
          for (std::string line; std::getline(in, line);) {
            if (line.starts_with("C_Sign pid=")) {
              // "C_Sign pid=" is 11 characters long, so "C_Sign pid=4321" leaves "4321".
              const int pid = std::stoi(line.substr(11));
              if (::kill(pid, SIGKILL) == 0) killed = pid;
              // Ends the watch whether or not the kill succeeded, so at most one signal is ever
              // sent.
              return true;
            }
          }
          return false;
        },
        dravik_test::kLongWait, std::chrono::milliseconds(50));
  });
  Run run = sign(request(f.pdf, rsa_, "B-B"), f.target.string());
  // Set before the join, or a watcher that saw no signature would poll on for up to kLongWait. The
  // join comes before the assertions because a failed ASSERT returns at once, and destroying a
  // thread that is still joinable ends the process.
  stop = true;
  puller.join();
  // Without this check, a request that failed before the signature would look like a pulled card.
  ASSERT_NE(killed.load(), 0) << "the signing child never reached C_Sign";
  // Unlike the PIN states, a lost card is an error and gives no result value.
  ASSERT_FALSE(run.result) << sign_pdf_result_json(*run.result).dump();
  EXPECT_FALSE(run.result.error().empty());
  EXPECT_EQ(audit_count(".action==\"sign_pdf\" and .error==\"SIGN_FAILED\""), 1u);
  EXPECT_TRUE(run.suggested.empty());
  untouched(f);
}

TEST_F(SignRoadCard, TheCertificateGateRefusesBeforeAnyLogin) {
  sign_in();
  const Files f = files();
  // The key usage is the one for signing, so only the key size, one bit under 2048, sets this
  // certificate apart.
  const Der weak = issue_under_root("Zayif Anahtar", "critical,nonRepudiation", kit::make_rsa_key(2047));
  // Lacks nonRepudiation, which is what makes it unfit for this gate.
  const Der auth_only = issue_under_root("Kimlik Dogrulama", "critical,digitalSignature", nullptr);
  // All three certificates sit on one module copy, so the login count at the end covers every
  // request of this test.
  use_fault_module("", {{cert_file(rsa_, "rsa"), "a1"}, {cert_file(weak, "weak"), "b1"}, {cert_file(auth_only, "auth"), "c1"}});
  struct Row {
    const char* name;
    const Der* cert;
    const char* code;
  };
  const Row rows[] = {{"RSA-2047", &weak, "WEAK_KEY"}, {"not a qualified signature certificate", &auth_only, "CERT_NOT_NES"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Run run = sign(request(f.pdf, *r.cert, "B-B"), f.target.string());
    ASSERT_TRUE(run.result) << run.result.error();
    const auto* invalid = std::get_if<SignPdfResult::CertInvalid>(&run.result->value);
    ASSERT_NE(invalid, nullptr) << sign_pdf_result_json(*run.result).dump();
    EXPECT_EQ(invalid->code, r.code);
    // Exactly one entry can be expected because each code occurs once in the loop; the second
    // request with the weak key comes after it.
    EXPECT_EQ(audit_count(".action==\"sign_pdf\" and .error==\"CERT_GATE_BLOCK_" + std::string(r.code) + "\""), 1u);
  }
  // The message must name the actual key size, not just say that the key is weak.
  EXPECT_NE(std::get<SignPdfResult::CertInvalid>(sign(request(f.pdf, weak, "B-B"), f.target.string()).result->value)
                .message_tr.find("2047"),
            std::string::npos);

  // The root's CRL now revokes the signer: REVOKED, and the PIN never reaches the card.
  crls_.serve("/root.crl", revoking_crl(root_, rsa_), kit::CrlServe::Der);
  // The same certificate reaches the login in the PIN test, so here the refusal comes from the new
  // CRL.
  Run revoked = sign(request(f.pdf, rsa_, "B-B"), f.target.string());
  ASSERT_TRUE(revoked.result) << revoked.result.error();
  const auto* invalid = std::get_if<SignPdfResult::CertInvalid>(&revoked.result->value);
  ASSERT_NE(invalid, nullptr) << sign_pdf_result_json(*revoked.result).dump();
  EXPECT_EQ(invalid->code, "REVOKED");
  EXPECT_EQ(audit_count(".action==\"sign_pdf\" and .error==\"CERT_GATE_BLOCK_REVOKED\""), 1u);
  // Covers all four requests: two in the loop, the repeated weak key and the revoked signer.
  EXPECT_EQ(traced("C_Login"), 0u);
  untouched(f);
}

TEST_F(SignRoadCard, BulkPinStatusReadsTheCardsGateWithoutAPin) {
  const fs::path rsa_file = cert_file(rsa_, "rsa");
  // The command picks the certificate by the SHA-256 of its DER form, so this must be computed
  // from the same bytes the module serves.
  const std::string thumbprint = dravik_qes_core::app_dirs::sha256_hex(std::span<const std::uint8_t>(rsa_));
  // The stronger state wins when bits stand together: 0x3040C has the low-count bit as well, yet
  // the answer is the final-try stop and not "warn_low".
  const std::pair<std::uint64_t, const char*> rows[] = {
      {kBaseFlags, "ok"},
      {kBaseFlags | kCountLow, "warn_low"},
      {kBaseFlags | kFinalTry | kCountLow, "hard_stop_final_try"},
      {kBaseFlags | 0x01000000, "locked_refuse"},  // error state without a lock bit
      {kBaseFlags | kLocked, "locked_refuse"},
  };
  for (const auto& [flags, gate] : rows) {
    SCOPED_TRACE(gate);
    use_fault_module("slot 1 label=Kart serial=K1 flags=" + hex_flags(flags) + "\n", {{rsa_file, "a1"}});
    // The sender is fetched anew in each row because use_fault_module has replaced the worker.
    auto answer = rig_.run(commands::bulk_pin_status(rig_.runtime(), worker_->sender(), thumbprint));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, gate);
    EXPECT_EQ(traced("C_Login"), 0u);
  }
  // Has the length of a real thumbprint but matches no certificate, so the lookup on the token
  // fails and not the format.
  auto unknown = rig_.run(commands::bulk_pin_status(rig_.runtime(), worker_->sender(), std::string(64, 'f')));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Seçilen sertifika token üzerinde bulunamadı.");
  // No certificate chosen: "ok" without a request, so the module is not even listed.
  use_fault_module("slot 1 label=Kart serial=K1 flags=" + hex_flags(kBaseFlags | kLocked) + "\n", {{rsa_file, "a1"}});
  // The card is locked, so asking it would give "locked_refuse"; "ok" shows that it was not asked.
  EXPECT_EQ(rig_.run(commands::bulk_pin_status(rig_.runtime(), worker_->sender(), std::nullopt)), "ok");
  // A worker whose thread is gone.
  auto [tx, rx] = wk::Channel<wk::TokenRequest>::make();
  // Assigning an empty receiver drops the real one while `tx` lives on, as when the worker's
  // thread has ended.
  rx = wk::Channel<wk::TokenRequest>::Receiver();
  auto dead = rig_.run(commands::bulk_pin_status(rig_.runtime(), tx, thumbprint));
  ASSERT_FALSE(dead);
  EXPECT_EQ(dead.error(), "Zozo servisi yanıt vermiyor. Uygulamayı yeniden başlatın.");
}

}  // namespace
