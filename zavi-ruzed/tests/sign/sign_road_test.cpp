// sign_pdf end to end: a SoftHSM2 token behind the real token worker and sealrunner, qualified certificates
// under a root the user approved, CRLs and a time-stamping authority on 127.0.0.1, a signed-in session on the
// loopback product server and a scripted save dialog; pdfsig, qpdf and openssl judge the written files.
#include <gtest/gtest.h>

#include <openssl/pem.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "app_dirs/data_dir.h"
#include "app_dirs/digest.h"
#include "appearance/policy.h"
#include "auth/auth_rig.h"
#include "auth/keyring_store.h"
#include "auth/session_manager.h"
#include "auth/session_view.h"
#include "child/child_program_locator.h"
#include "kit/cert_factory.h"
#include "kit/crl_server.h"
#include "kit/tsa_server.h"
#include "sign/sign_flow.h"
#include "support/closed_port.h"
#include "support/run_process.h"
#include "support/scratch_home.h"
#include "trust_store/approved_list.h"
#include "worker/token_worker.h"

namespace {

namespace fs = std::filesystem;
namespace kit = dravik_test;
namespace wk = dravik_qes_core::worker;
using namespace dravik_zozo_derez;
using namespace dravik_zozo_derez::sign;
using namespace dravik_zozo_derez::testsupport;
using namespace auth_test;
using Der = std::vector<std::uint8_t>;

class EmptyStore final : public auth::CredentialStore {
 public:
  std::expected<std::optional<std::string>, std::string> keychain_get(std::string_view) override {
    return std::optional<std::string>();
  }
  std::expected<void, std::string> keychain_set(std::string_view, std::string_view) override { return {}; }
  std::expected<void, std::string> keychain_delete(std::string_view) override { return {}; }
};

asio::awaitable<bool> finished(asio::awaitable<void> task) {
  co_await std::move(task);
  co_return true;
}

std::string pdf_one_page() {
  const std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>"};
  std::string out = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 4\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%010zu 00000 n \n", off);
    out += buf;
  }
  out += "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

std::string pkcs8_pem(const kit::Key& key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PKCS8PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  return out;
}

std::string closed_origin_http() { return "http" + closed_origin().substr(5) + "/ts"; }

std::string audit_lines(const fs::path& data_dir) { return read_text(data_dir / "audit.log"); }

class SignRoad : public ::testing::Test {
 protected:
  SignRoad() {
    module_ = fs::canonical("/usr/lib/softhsm/libsofthsm2.so").string();
    hsm_ = home_.path() / "hsm";
    fs::create_directories(hsm_ / "tokens");
    write_text(hsm_ / "softhsm2.conf", "directories.tokendir = " + (hsm_ / "tokens").string() +
                                          "\nobjectstore.backend = file\nlog.level = ERROR\n");
    const char* old = std::getenv("SOFTHSM2_CONF");
    if (old) old_conf_ = old;
    ::setenv("SOFTHSM2_CONF", (hsm_ / "softhsm2.conf").c_str(), 1);
    env_ = {{"HOME", home_.path().string()}, {"SOFTHSM2_CONF", (hsm_ / "softhsm2.conf").string()}};
    tool({"/usr/bin/softhsm2-util", "--init-token", "--free", "--label", "Kart", "--so-pin", "5678", "--pin", "1234"});
    write_text(home_.data_dir() / "config.json",
               "{\"pkcs11_module_path\":\"" + module_ + "\",\"pkcs11_module_sha256\":\"" +
                   dravik_qes_core::app_dirs::sha256_hex(std::span<const std::uint8_t>(
                       reinterpret_cast<const std::uint8_t*>(read_text(module_).data()), read_text(module_).size())) +
                   "\"}\n");

    // The approved extra root, with its CRL on 127.0.0.1.
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    root_ = kit::make_root("Deneme Nitelikli Kök", now - 86400, now + 86400 * 365);
    crls_.serve("/root.crl", kit::make_crl(root_.subject, root_.key, now - 60, now + 86400), kit::CrlServe::Der);
    auto folder = dravik_qes_core::app_dirs::trusted_roots_dir();
    EXPECT_TRUE(folder);
    write_text(*folder / "deneme.der", std::string(root_.der.begin(), root_.der.end()));
    EXPECT_TRUE(trust_store::approve_extra_root(*folder, dravik_qes_core::app_dirs::sha256_hex(std::span<const std::uint8_t>(root_.der)),
                                                "deneme.der"));

    rsa_ = add_signer("a1", kit::make_rsa_key(2048), "Rsa Imzaci");
    ec_ = add_signer("a2", kit::make_ec_key("P-256"), "Ec Imzaci");

    session_ = std::make_unique<auth::SessionManager>(rig_.runtime().executor(), std::move(rig_.client),
                                                      std::make_shared<EmptyStore>());
    rig_.server.add_account(ModelAccount{.email = "ali@x.com", .password = "pw", .first_name = "Ali"});
    worker_ = std::make_unique<wk::TokenWorker>(wk::TokenWorkerConfig{
        [m = module_] { return std::vector<dravik_qes_core::pkcs11::ModuleCandidate>{{m, std::nullopt}}; },
        dravik_qes_core::child::fixed_program(desktop_binary()),
        dravik_qes_core::child::fixed_program(std::string(DRAVIK_BINARY_DIR) + "/sealrunner/sealrunner")});
  }
  ~SignRoad() override {
    if (old_conf_) {
      ::setenv("SOFTHSM2_CONF", old_conf_->c_str(), 1);
    } else {
      ::unsetenv("SOFTHSM2_CONF");
    }
  }

  Der add_signer(const std::string& id, const kit::Key& key, const std::string& cn) {
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    kit::CertSpec spec;
    spec.subject = {{"C", "TR"}, {"serialNumber", "TCKTR12345678901"}, {"CN", cn}};
    spec.not_before = now - 3600;
    spec.not_after = now + 86400 * 30;
    spec.extensions = {{"keyUsage", "critical,nonRepudiation"},
                       {"certificatePolicies", "2.16.792.1.2.1.1.5.7.1.1"},
                       {"1.3.6.1.5.5.7.1.3", "DER:30143008060604008E4601013008060604008E460104"},
                       {"crlDistributionPoints", "URI:" + crls_.url("/root.crl")}};
    Der der = kit::issue(root_, spec, key).der;
    write_text(hsm_ / (id + ".der"), std::string(der.begin(), der.end()));
    write_text(hsm_ / (id + ".pem"), pkcs8_pem(key));
    tool({"/usr/bin/softhsm2-util", "--import", (hsm_ / (id + ".pem")).string(), "--token", "Kart", "--label", cn,
          "--id", id, "--pin", "1234"});
    tool({"/usr/bin/pkcs11-tool", "--module", module_, "--login", "--pin", "1234", "--write-object",
          (hsm_ / (id + ".der")).string(), "--type", "cert", "--id", id, "--label", cn});
    return der;
  }

  ProcessResult tool(const std::vector<std::string>& argv) {
    auto r = run_process(argv, environment_with(env_), std::chrono::seconds(60));
    EXPECT_EQ(r.exit_code, std::optional<int>(0)) << argv[0] << ": " << r.err << r.out;
    return r;
  }

  void sign_in() {
    rig_.run(finished(session_->set_signed_in(auth::AuthStatus{true, "ali@x.com", "Ali", false, "none"},
                                              rig_.server.issue_access_token("ali@x.com"))));
  }

  SignPdfRequest request(const fs::path& pdf, const Der& cert, const std::string& level) {
    SignPdfRequest r;
    r.pdf_path = pdf.string();
    r.field.page = 0;
    r.field.rect = {0.1, 0.1, 0.3, 0.08};
    r.field.geom = {0, 0, 0, 595, 842};
    r.appearance = dravik_qes_core::appearance::policy_from_wire(dravik_qes_core::appearance::default_appearance_wire());
    r.cert_thumbprint = dravik_qes_core::app_dirs::sha256_hex(std::span<const std::uint8_t>(cert));
    r.level = level;
    r.pin = wk::SecretBytes(std::vector<std::uint8_t>{'1', '2', '3', '4'});
    return r;
  }

  struct Run {
    std::expected<SignPdfResult, std::string> result;
    std::vector<std::string> steps;
    std::vector<std::string> suggested;
  };

  Run sign(SignPdfRequest req, std::optional<std::string> save_to) {
    Run run{std::unexpected(std::string("not run")), {}, {}};
    std::mutex m;
    SignServices s;
    s.rt = &rig_.runtime();
    s.session = session_.get();
    s.worker = worker_.get();
    s.api_origin = rig_.server.origin();
    s.api_ca_file = rig_.server.ca_file();
    s.progress = [&](std::string_view event) {
      std::lock_guard lock(m);
      run.steps.emplace_back(dravik_qes_core::json::parse_strict(event)->at("step").get<std::string>());
      return true;
    };
    s.save_dialog = [&run, save_to](std::string name) -> asio::awaitable<SaveAnswer> {
      run.suggested.push_back(name);
      co_return SaveAnswer{save_to};
    };
    run.result = rig_.run(sign_pdf_flow(s, std::move(req)));
    return run;
  }

  std::string check_tools(const fs::path& signed_path, const std::string& input) {
    const std::string out = read_text(signed_path);
    EXPECT_TRUE(out.starts_with(input)) << "the input is not a prefix";
    auto pdfsig = run_process({"/usr/bin/pdfsig", signed_path.string()}, environment_with(env_), std::chrono::seconds(60));
    EXPECT_NE(pdfsig.out.find("Signature is Valid"), std::string::npos) << pdfsig.out;
    EXPECT_NE(pdfsig.out.find("Total document signed"), std::string::npos) << pdfsig.out;
    auto qpdf = run_process({"/usr/bin/qpdf", "--check", signed_path.string()}, environment_with(env_), std::chrono::seconds(60));
    EXPECT_EQ(qpdf.exit_code, std::optional<int>(0)) << qpdf.out << qpdf.err;
    return pdfsig.out;
  }

  ScratchHome home_;
  AuthRig rig_;
  fs::path hsm_;
  std::string module_;
  std::optional<std::string> old_conf_;
  std::map<std::string, std::string> env_;
  kit::CrlServer crls_;
  kit::Issued root_;
  Der rsa_, ec_;
  std::unique_ptr<auth::SessionManager> session_;
  std::unique_ptr<wk::TokenWorker> worker_;
};

TEST_F(SignRoad, BbWithBothKeysSignsAndReplacesTheSource) {
  sign_in();
  for (const Der* cert : {&rsa_, &ec_}) {
    SCOPED_TRACE(cert == &rsa_ ? "rsa" : "p256");
    const fs::path pdf = home_.path() / "rapor.final.pdf";
    const std::string input = pdf_one_page();
    write_text(pdf, input);
    // The source itself as the target: replaced whole.
    Run run = sign(request(pdf, *cert, "B-B"), pdf.string());
    ASSERT_TRUE(run.result) << run.result.error();
    const auto* done = std::get_if<SignPdfResult::Signed>(&run.result->value);
    ASSERT_NE(done, nullptr) << sign_pdf_result_json(*run.result).dump();
    EXPECT_EQ(done->achieved_level, "B-B");
    EXPECT_EQ(done->output_path, pdf.string());
    EXPECT_FALSE(done->timestamp_degraded);
    ASSERT_TRUE(done->gate_warning);  // the chain ends in the root the user added
    EXPECT_EQ(run.steps, (std::vector<std::string>{"document_check", "cert_revocation_check", "pin_and_sign", "saving"}));
    EXPECT_EQ(run.suggested, (std::vector<std::string>{"rapor.final_imzali.pdf"}));
    check_tools(pdf, input);
    for (const auto& e : fs::directory_iterator(home_.path())) {
      EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
    }
  }
  const std::string audit = audit_lines(home_.data_dir());
  std::size_t successes = 0;
  for (std::size_t at = audit.find("\"action\":\"sign_pdf\""); at != std::string::npos;
       at = audit.find("\"action\":\"sign_pdf\"", at + 1)) {
    std::size_t line_end = audit.find('\n', at);
    std::string line = audit.substr(audit.rfind('\n', at) + 1, line_end - audit.rfind('\n', at) - 1);
    if (line.find("\"success\":true") != std::string::npos && line.find("\"pades_level\":\"B-B\"") != std::string::npos &&
        line.find("\"error\"") == std::string::npos) {
      ++successes;
    }
  }
  EXPECT_EQ(successes, 2u) << audit;
  EXPECT_EQ(audit.find("1234"), std::string::npos);
}

TEST_F(SignRoad, BtThroughADirectAuthorityUnderTheSameRoot) {
  sign_in();
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  kit::CertSpec spec;
  spec.subject = {{"C", "TR"}, {"CN", "Deneme Zaman Damgası"}};
  spec.not_before = now - 3600;
  spec.not_after = now + 86400 * 30;
  spec.extensions = {{"extendedKeyUsage", "critical,timeStamping"}, {"keyUsage", "critical,digitalSignature"}};
  kit::KitTsa tsa(kit::TsaIdentity{root_, kit::issue(root_, spec)});

  const fs::path pdf = home_.path() / "belge.pdf";
  const std::string input = pdf_one_page();
  write_text(pdf, input);
  SignPdfRequest req = request(pdf, rsa_, "B-T");
  req.timestamp_source = TimestampSource{TimestampSource::Direct{"http://127.0.0.1:" + std::to_string(tsa.port()) + "/ts", false}};
  const fs::path out = home_.path() / "out" / "imzali.pdf";
  Run run = sign(std::move(req), out.string());
  ASSERT_TRUE(run.result) << run.result.error();
  const auto* done = std::get_if<SignPdfResult::Signed>(&run.result->value);
  ASSERT_NE(done, nullptr) << sign_pdf_result_json(*run.result).dump();
  EXPECT_EQ(done->achieved_level, "B-T");
  EXPECT_EQ(run.steps, (std::vector<std::string>{"document_check", "cert_revocation_check", "pin_and_sign", "timestamp",
                                                 "saving"}));
  EXPECT_EQ(tsa.requests().size(), 1u);
  check_tools(out, input);
  EXPECT_EQ(read_text(pdf), input);
}

TEST_F(SignRoad, RefusalsLeaveNoFileAndGiveTheirAnswers) {
  const fs::path pdf = home_.path() / "belge.pdf";
  const std::string input = pdf_one_page();
  write_text(pdf, input);
  const fs::path target = home_.path() / "var.pdf";
  write_text(target, "eski içerik");

  // Not signed in: the very first check.
  Run signed_out = sign(request(pdf, rsa_, "B-B"), target.string());
  ASSERT_FALSE(signed_out.result);
  EXPECT_EQ(signed_out.result.error(), "İmzalamak için lütfen önce giriş yapın.");
  sign_in();

  struct Case {
    const char* name;
    std::function<void(SignPdfRequest&)> change;
    std::string error;
  };
  const Case cases[] = {
      {"level", [](SignPdfRequest& r) { r.level = "B-XL"; }, "Bu imza türü henüz desteklenmiyor."},
      {"changed document", [](SignPdfRequest& r) { r.expected_sha256 = std::string(64, 'a'); },
       "Belge açıldıktan sonra değişmiş. Lütfen dosyayı yeniden açıp tekrar imzalayın."},
      {"unknown thumbprint", [](SignPdfRequest& r) { r.cert_thumbprint = std::string(64, '0'); },
       "Seçtiğiniz kart yerinde değil ya da değişmiş. Kart listesini yenileyip yeniden seçin. PIN gönderilmedi."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignPdfRequest req = request(pdf, rsa_, "B-B");
    c.change(req);
    Run run = sign(std::move(req), target.string());
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(), c.error);
  }
  // Role shown differs from the role signed.
  SignPdfRequest role = request(pdf, rsa_, "B-B");
  role.field.role = "Müdür";
  role.shown_reason = "Başka";
  Run refused_role = sign(std::move(role), target.string());
  ASSERT_FALSE(refused_role.result);
  EXPECT_NE(audit_lines(home_.data_dir()).find("ROL_ADI_GOSTERILMEDI"), std::string::npos);

  // Wrong PIN: the card says so, and what pkcs11-tool shows of the counters is reported.
  SignPdfRequest wrong = request(pdf, rsa_, "B-B");
  wrong.pin = wk::SecretBytes(std::vector<std::uint8_t>{'9', '9', '9', '9'});
  Run bad_pin = sign(std::move(wrong), target.string());
  ASSERT_TRUE(bad_pin.result) << bad_pin.result.error();
  const auto* pin = std::get_if<SignPdfResult::PinIncorrect>(&bad_pin.result->value);
  ASSERT_NE(pin, nullptr) << sign_pdf_result_json(*bad_pin.result).dump();
  const std::string shown = tool({"/usr/bin/pkcs11-tool", "--module", module_, "-L"}).out;
  EXPECT_EQ(pin->count_low, shown.find("user PIN count low") != std::string::npos) << shown;
  EXPECT_EQ(pin->final_try, shown.find("final user PIN") != std::string::npos) << shown;
  EXPECT_NE(audit_lines(home_.data_dir()).find("\"action\":\"login_failed\""), std::string::npos);

  // The save dialog cancelled: nothing written, the cancellation recorded.
  Run cancelled = sign(request(pdf, rsa_, "B-B"), std::nullopt);
  ASSERT_TRUE(cancelled.result) << cancelled.result.error();
  EXPECT_TRUE(std::holds_alternative<SignPdfResult::Cancelled>(cancelled.result->value));
  EXPECT_NE(audit_lines(home_.data_dir()).find("SAVE_CANCELLED"), std::string::npos);

  // A directory and a path under a file as targets: the write fails, nothing is left behind.
  for (const fs::path& bad : {home_.path() / "klasor", target / "alt.pdf"}) {
    fs::create_directories(home_.path() / "klasor");
    Run run = sign(request(pdf, rsa_, "B-B"), bad.string());
    ASSERT_FALSE(run.result) << bad;
    EXPECT_EQ(run.result.error(), "İmzalı dosya yazılamadı. Klasör izinlerini kontrol edin.");
  }
  EXPECT_TRUE(fs::is_empty(home_.path() / "klasor"));

  // B-T with the authority down: fail-closed, nothing saved.
  SignPdfRequest down = request(pdf, rsa_, "B-T");
  down.timestamp_source = TimestampSource{TimestampSource::Direct{closed_origin_http(), false}};
  Run no_tsa = sign(std::move(down), target.string());
  ASSERT_TRUE(no_tsa.result) << no_tsa.result.error();
  const auto* failed = std::get_if<SignPdfResult::TimestampFailed>(&no_tsa.result->value);
  ASSERT_NE(failed, nullptr) << sign_pdf_result_json(*no_tsa.result).dump();
  EXPECT_TRUE(failed->retryable);
  EXPECT_TRUE(failed->waivable);
  EXPECT_NE(audit_lines(home_.data_dir()).find("TIMESTAMP_REQUIRED_ABORT"), std::string::npos);

  EXPECT_EQ(read_text(pdf), input);
  EXPECT_EQ(read_text(target), "eski içerik");
  for (const auto& e : fs::directory_iterator(home_.path())) {
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
}

}  // namespace
