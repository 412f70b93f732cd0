// The bulk run over real files: a SoftHSM2 key behind the real token worker and a protocol-3 sealrunner
// session, the direct timestamp service on the kit authority. Events, outputs, "hatali" copies, error lists
// and the CSV report are checked against each other; pdfsig and qpdf judge every signed file. The file list
// is recorded in the scan registry as a scan leaves it (the folder walk of the scan builds it).
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_dirs/data_dir.h"
#include "app_dirs/digest.h"
#include "appearance/policy.h"
#include "bulk/orchestrator/run.h"
#include "bulk/pacing.h"
#include "bulk/pin_reread.h"
#include "bulk/run_services.h"
#include "bulk/scan_job.h"
#include "bulk/scan_registry.h"
#include "child/child_program_locator.h"
#include "kit/cert_factory.h"
#include "kit/crl_server.h"
#include "kit/tsa_server.h"
#include "pades/error.h"
#include "runtime/runtime.h"
#include "support/one_page_pdf.h"
#include "support/private_mounts.h"
#include "support/run_awaitable.h"
#include "support/run_process.h"
#include "support/scratch_home.h"
#include "templates/tr_time.h"
#include "trust_store/approved_list.h"
#include "worker/proto3_client.h"
#include "worker/token_worker.h"

namespace {

namespace fs = std::filesystem;
namespace kit = dravik_test;
namespace wk = dravik_qes_core::worker;
using namespace dravik_zozo_derez;
using namespace dravik_zozo_derez::bulk;
using namespace dravik_zozo_derez::testsupport;
using namespace std::chrono_literals;
using Der = std::vector<std::uint8_t>;


std::array<std::uint8_t, 32> sha256(const std::string& b) {
  std::array<std::uint8_t, 32> out{};
  unsigned int len = 0;
  EVP_Digest(b.data(), b.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

// The events as their JSON text, with a hook that sees each one as it is sent.
class Events final : public BulkProgressSink {
 public:
  void emit(BulkProgressEvent event) override {
    texts.push_back(bulk_progress_json(event));
    if (on_event) on_event(event);
  }
  // The "type" of every event, in order.
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const auto& t : texts) {
      const auto at = t.find("\"type\":\"") + 8;
      out.push_back(t.substr(at, t.find('"', at) - at));
    }
    return out;
  }
  std::vector<std::string> texts;
  std::function<void(const BulkProgressEvent&)> on_event;
};

// The real direct services, except that the long-term upgrade of the files the script marks ends in a
// post-check warning (the new revision failed its self-check, the B-T bytes stay); the others get the real
// upgrade. The upgrades come one file at a time, in list order.
class PostCheckScript final : public TimestampServices {
 public:
  PostCheckScript(std::shared_ptr<TimestampServices> inner, std::vector<bool> warn)
      : inner_(std::move(inner)), warn_(std::move(warn)) {}
  asio::awaitable<std::optional<Der>> tsa_bulk_timestamp(std::span<const std::uint8_t> data) override {
    return inner_->tsa_bulk_timestamp(data);
  }
  std::vector<Der> tsa_trust_anchors() const override { return inner_->tsa_trust_anchors(); }
  asio::awaitable<std::expected<LtvUpgrade, LtvUpgradeError>> bulk_ltv_upgrade(std::string signed_pdf,
                                                                              Der timestamp_token) override {
    const std::size_t call = calls_++;
    if (call < warn_.size() && warn_[call]) {
      co_return std::unexpected(LtvUpgradeError{
          "scripted", std::string(dravik_qes_core::pades::self_check_code_name(
                          dravik_qes_core::pades::SelfCheckCode::Kripto))});
    }
    // Named before the await: g++ 12 copies a co_await operand's temporaries bytewise.
    auto upgrading = inner_->bulk_ltv_upgrade(std::move(signed_pdf), std::move(timestamp_token));
    co_return co_await std::move(upgrading);
  }
  asio::awaitable<std::vector<Der>> tsa_bulk_crls(std::span<const std::uint8_t> reply,
                                                  std::span<const std::uint8_t> signature_value) override {
    return inner_->tsa_bulk_crls(reply, signature_value);
  }
  std::size_t calls() const { return calls_; }

 private:
  std::shared_ptr<TimestampServices> inner_;
  std::vector<bool> warn_;
  std::size_t calls_ = 0;
};

class BulkRun : public ::testing::Test {
 protected:
  BulkRun() {
    softhsm_ = fs::canonical("/usr/lib/softhsm/libsofthsm2.so").string();
    hsm_ = home_.path() / "hsm";
    fs::create_directories(hsm_ / "tokens");
    write_text(hsm_ / "softhsm2.conf", "directories.tokendir = " + (hsm_ / "tokens").string() +
                                          "\nobjectstore.backend = file\nlog.level = ERROR\n");
    if (const char* old = std::getenv("SOFTHSM2_CONF")) old_conf_ = old;
    ::setenv("SOFTHSM2_CONF", (hsm_ / "softhsm2.conf").c_str(), 1);
    env_ = {{"HOME", home_.path().string()}, {"SOFTHSM2_CONF", (hsm_ / "softhsm2.conf").string()}};
    tool({"/usr/bin/softhsm2-util", "--init-token", "--free", "--label", "Kart", "--so-pin", "5678", "--pin", "1234"});

    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    root_ = kit::make_root("Toplu Deneme Kok", now - 86400, now + 86400 * 365);
    kit::Key key = kit::make_rsa_key(2048);
    kit::CertSpec spec;
    spec.subject = {{"C", "TR"}, {"CN", "Rsa Imzaci"}};
    spec.not_before = now - 3600;
    spec.not_after = now + 86400 * 30;
    spec.extensions = {{"keyUsage", "critical,nonRepudiation"}};
    cert_ = kit::issue(root_, spec, key).der;
    write_text(hsm_ / "b1.der", std::string(cert_.begin(), cert_.end()));
    write_text(hsm_ / "b1.pem", kit::key_pem(key));
    tool({"/usr/bin/softhsm2-util", "--import", (hsm_ / "b1.pem").string(), "--token", "Kart", "--label", "Rsa Imzaci",
          "--id", "b1", "--pin", "1234"});
    tool({"/usr/bin/pkcs11-tool", "--module", softhsm_, "--login", "--pin", "1234", "--write-object",
          (hsm_ / "b1.der").string(), "--type", "cert", "--id", "b1", "--label", "Rsa Imzaci"});

    crls_ = std::make_unique<kit::CrlServer>();
    tsa_id_ = kit::make_tsa_identity_with_crl_points({crls_->url("/tsa.crl")});
    crls_->serve("/tsa.crl", kit::make_crl(tsa_id_.root.subject, tsa_id_.root.key, now - 60, now + 3600),
                 kit::CrlServe::Der);
    const auto folder = dravik_qes_core::app_dirs::trusted_roots_dir();
    fs::create_directories(*folder);
    const std::string hex_id = dravik_qes_core::app_dirs::sha256_hex(std::span<const std::uint8_t>(tsa_id_.root.der));
    write_text(*folder / (hex_id + ".pem"), kit::to_pem(tsa_id_.root.der));
    EXPECT_TRUE(trust_store::approve_extra_root(*folder, hex_id, hex_id + ".pem"));

    const std::string module = softhsm_;
    const std::string bytes = read_text(module);
    write_text(home_.data_dir() / "config.json",
               "{\"pkcs11_module_path\":\"" + module + "\",\"pkcs11_module_sha256\":\"" +
                   dravik_qes_core::app_dirs::sha256_hex(std::span<const std::uint8_t>(
                       reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())) +
                   "\"}\n");
    worker_ = std::make_unique<wk::TokenWorker>(wk::TokenWorkerConfig{
        [module] { return std::vector<dravik_qes_core::pkcs11::ModuleCandidate>{{module, std::nullopt}}; },
        dravik_qes_core::child::fixed_program(desktop_binary()),
        dravik_qes_core::child::fixed_program(std::string(DRAVIK_BINARY_DIR) + "/sealrunner/sealrunner")});
    BulkScanRegistry::global().clear();
  }
  ~BulkRun() override {
    worker_.reset();
    ::unsetenv("FAULT_P11_CONFIG");
    if (old_conf_) {
      ::setenv("SOFTHSM2_CONF", old_conf_->c_str(), 1);
    } else {
      ::unsetenv("SOFTHSM2_CONF");
    }
  }

  ProcessResult tool(const std::vector<std::string>& argv) {
    auto r = run_process(argv, environment_with(env_), std::chrono::seconds(60));
    EXPECT_EQ(r.exit_code, std::optional<int>(0)) << argv[0] << ": " << r.err << r.out;
    return r;
  }

  // A document in `folder` as the scan records it: its SHA-256 and signable.
  std::string document(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    write_text(path, bytes);
    BulkScanRegistry::global().insert(path.string(), {sha256(bytes), true});
    return path.string();
  }

  // The session on the card's certificate, not yet opened: the run opens it.
  std::shared_ptr<wk::Proto3Client> client(std::string sealrunner = std::string(DRAVIK_BINARY_DIR) +
                                                                    "/sealrunner/sealrunner") {
    auto listed = wk::token_worker_request(wk::token_worker_sender(*worker_)).wait();
    EXPECT_TRUE(listed.has_value());
    dravik_qes_core::pkcs11::CertInfo info;
    for (const auto& c : listed.value_or(std::vector<dravik_qes_core::pkcs11::CertInfo>{})) {
      if (c.der == cert_) info = c;
    }
    thumbprint_ = info.thumbprint;
    return std::make_shared<wk::Proto3Client>(*worker_, info, false, wk::Proto3Timeouts{},
                                              dravik_qes_core::child::fixed_program(std::move(sealrunner)));
  }

  BulkRunInput input(std::vector<std::string> files, std::uint8_t level, std::shared_ptr<TimestampServices> services,
                     std::vector<SlotPlanField> extra = {}) {
    BulkRunInput in;
    in.files = std::move(files);
    in.role_name = "Onaylayan";
    in.cert_thumbprint = thumbprint_;
    in.prepare.context = bulk_signing_context(
        dravik_qes_core::appearance::policy_from_wire(dravik_qes_core::appearance::default_appearance_wire()), level,
        {root_.der}, "Rsa Imzaci", "Toplu Deneme Kok", cert_, false);
    in.prepare.slots.appearance = dravik_qes_core::appearance::default_appearance_wire();
    in.prepare.slots.rect = {0.1, 0.1, 0.3, 0.08};
    in.prepare.slots.extra = std::move(extra);
    in.prepare.role_name = "Onaylayan";
    in.report_dir = home_.data_dir() / "reports";
    in.settings.level = level;
    in.settings.services = std::move(services);
    in.jobs = 2;
    return in;
  }

  std::shared_ptr<TimestampServices> direct(runtime::Runtime& rt, std::uint16_t port) {
    auto inner = std::make_shared<BulkRunServices>(
        rt, tsa::BulkTimestampChoice{tsa::DirectTarget{"http://127.0.0.1:" + std::to_string(port) + "/", std::nullopt,
                                                       std::nullopt}});
    return std::make_shared<PacedServices>(std::chrono::milliseconds(1), inner, false);
  }

  BulkRunOutcome go(runtime::Runtime& rt, BulkRunInput in, Events& events, const std::string& pin = "1234",
                    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false),
                    std::optional<std::string> sealrunner = std::nullopt,
                    std::shared_ptr<PinRereader> reread = nullptr) {
    SigningSession session(sealrunner ? client(*sealrunner) : client());
    in.cert_thumbprint = thumbprint_;
    return run(rt, bulk_run_files(rt, std::move(in), wk::SecretBytes(std::vector<std::uint8_t>(pin.begin(), pin.end())),
                                  session, cancel, events, std::move(reread)));
  }

  // The card becomes the fault module (a copy under the private /opt, approved by the settings) holding the
  // same certificate and signing for real with the same key; its flags come from `flags_file` once it exists.
  void use_fault_token(const fs::path& flags_file) {
    const fs::path module = "/opt/dravik-fault/libfault-bulk.so";
    fs::create_directories(module.parent_path());
    fs::copy_file(std::string(DRAVIK_BINARY_DIR) + "/test-modules/libdravik_fault_pkcs11.so", module,
                  fs::copy_options::overwrite_existing);
    write_text(hsm_ / "fault.conf", "slot 1 label=Kart serial=K1 flags_file=" + flags_file.string() + "\ncert 1 der=" +
                                        (hsm_ / "b1.der").string() + " id=b1\nkey 1 id=b1 sign=pem:" +
                                        (hsm_ / "b1.pem").string() + "\n");
    ::setenv("FAULT_P11_CONFIG", (hsm_ / "fault.conf").c_str(), 1);
    const std::string bytes = read_text(module);
    write_text(home_.data_dir() / "config.json",
               "{\"pkcs11_module_path\":\"" + module.string() + "\",\"pkcs11_module_sha256\":\"" +
                   dravik_qes_core::app_dirs::sha256_hex(std::span<const std::uint8_t>(
                       reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())) +
                   "\"}\n");
    worker_.reset();
    worker_ = std::make_unique<wk::TokenWorker>(wk::TokenWorkerConfig{
        [m = module.string()] { return std::vector<dravik_qes_core::pkcs11::ModuleCandidate>{{m, std::nullopt}}; },
        dravik_qes_core::child::fixed_program(desktop_binary()),
        dravik_qes_core::child::fixed_program(std::string(DRAVIK_BINARY_DIR) + "/sealrunner/sealrunner")});
  }

  // pdfsig and qpdf accept the file, its source is an exact prefix, and it holds `signatures` signatures,
  // the last covering the whole file.
  void expect_signed(const fs::path& out, const std::string& source, int signatures) {
    const std::string bytes = read_text(out);
    ASSERT_GT(bytes.size(), source.size()) << out;
    EXPECT_EQ(bytes.compare(0, source.size(), source), 0) << out << ": the source is not a prefix";
    auto qc = run_process({"/usr/bin/qpdf", "--check", out.string()}, environment_with({}));
    EXPECT_EQ(qc.exit_code, std::optional<int>(0)) << qc.out << qc.err;
    auto ps = run_process({"/usr/bin/pdfsig", out.string()}, environment_with({}));
    EXPECT_EQ(ps.exit_code, std::optional<int>(0)) << ps.out << ps.err;
    std::size_t valid = 0;
    for (std::size_t at = 0; (at = ps.out.find("Signature is Valid", at)) != std::string::npos; ++at) ++valid;
    EXPECT_EQ(valid, static_cast<std::size_t>(signatures)) << ps.out;
    EXPECT_NE(ps.out.find("Total document signed"), std::string::npos) << ps.out;
  }

  // The report's lines (header first), from the one report in the folder.
  std::vector<std::string> report_lines() {
    std::vector<std::string> lines;
    const fs::path dir = home_.data_dir() / "reports";
    std::vector<fs::path> reports;
    for (const auto& e : fs::directory_iterator(dir)) reports.push_back(e.path());
    EXPECT_EQ(reports.size(), 1u);
    if (reports.empty()) return lines;
    std::string text = read_text(reports[0]);
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find("\r\n", at);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(at, end - at));
      at = end + 2;
    }
    return lines;
  }

  // No temporary file of any writer is left anywhere below `root`.
  void expect_no_temporaries(const fs::path& root) {
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      const std::string name = e.path().filename().string();
      EXPECT_EQ(name.find(".bulk-"), std::string::npos) << e.path();
      EXPECT_EQ(name.find(".tmp-"), std::string::npos) << e.path();
    }
  }

  // Every signed file of a folder.
  static std::vector<fs::path> pdfs_in(const fs::path& dir) {
    std::vector<fs::path> out;
    if (!fs::is_directory(dir)) return out;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().extension() == ".pdf") out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  ScratchHome home_;
  fs::path hsm_;
  std::string softhsm_;
  std::optional<std::string> old_conf_;
  std::map<std::string, std::string> env_;
  kit::Issued root_;
  Der cert_;
  std::string thumbprint_;
  std::unique_ptr<kit::CrlServer> crls_;
  kit::TsaIdentity tsa_id_;
  std::unique_ptr<wk::TokenWorker> worker_;
  const std::string pdf_ = pdf_one_page();
};

// B-B, nested: two good files and one changed after its scan. Events in order, two signed files that the
// peers accept, the changed one copied whole into "hatali" with its error list, and a report row per file.
TEST_F(BulkRun, NestedAtBBSignsGoodFilesAndCopiesTheChangedOne) {
  runtime::Runtime rt(2);
  const fs::path docs = home_.path() / "docs";
  const std::string a = document(docs / "a.pdf", pdf_);
  const std::string b = document(docs / "b.pdf", pdf_ + "% b\n");
  write_text(b, pdf_ + "% changed after the scan\n");
  const std::string c = document(docs / "c.pdf", pdf_ + "% c\n");
  const auto files = bulk_collect_documents({docs.string()});
  ASSERT_EQ(files, (std::vector<std::string>{a, b, c}));

  Events events;
  auto outcome = go(rt, input(files, 0, nullptr), events);
  EXPECT_FALSE(outcome.aborted_code);
  EXPECT_EQ(outcome.ok, 2u);
  EXPECT_EQ(outcome.failed, 1u);
  EXPECT_EQ(events.types(), (std::vector<std::string>{"started", "pin_gate", "file_started", "file_succeeded",
                                                      "file_started", "file_failed", "file_started", "file_succeeded",
                                                      "finished"}));
  EXPECT_NE(events.texts[5].find("\"code\":\"BELGE_DEGISTI\""), std::string::npos) << events.texts[5];
  EXPECT_NE(events.texts[8].find("\"ok\":2,\"failed\":1,\"skipped\":0"), std::string::npos) << events.texts[8];

  const auto outs = pdfs_in(docs / "imzali");
  ASSERT_EQ(outs.size(), 2u);
  EXPECT_TRUE(outs[0].filename().string().starts_with("a_imzali_")) << outs[0];
  expect_signed(outs[0], pdf_, 1);
  expect_signed(outs[1], pdf_ + "% c\n", 1);
  EXPECT_NE(events.texts[3].find(outs[0].string()), std::string::npos) << "file_succeeded names its output";

  EXPECT_EQ(read_text(docs / "hatali" / "b.pdf"), read_text(b));
  EXPECT_TRUE(read_text(docs / "hatali" / "hatalar.txt").starts_with(kErrorListHeader));
  EXPECT_NE(read_text(docs / "hatali" / "hatalar.txt").find("b.pdf\tBELGE_DEGISTI\t"), std::string::npos);
  ASSERT_EQ(outcome.error_folders, (std::vector<fs::path>{docs / "hatali"}));

  const auto lines = report_lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[1].find(";BAŞARILI;"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find(";BAŞARISIZ;"), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find("BELGE_DEGISTI"), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find(";B-B;"), std::string::npos) << lines[3];
  expect_no_temporaries(docs);
}

// A document the folder reaches through a link signs as its target, as a single signature does: no
// OKUMA_HATASI, the target left as it was, the signed copy beside the link.
TEST_F(BulkRun, ADocumentReachedThroughALinkSignsAsItsTarget) {
  runtime::Runtime rt(2);
  const fs::path docs = home_.path() / "docs";
  const fs::path real = home_.path() / "asil" / "a.pdf";
  fs::create_directories(real.parent_path());
  write_text(real, pdf_);
  fs::create_directories(docs);
  fs::create_symlink(real, docs / "a.pdf");
  const std::string a = document(docs / "a.pdf", pdf_);
  Events events;
  auto outcome = go(rt, input({a}, 0, nullptr), events);
  EXPECT_FALSE(outcome.aborted_code);
  EXPECT_EQ(outcome.ok, 1u);
  EXPECT_EQ(outcome.failed, 0u);
  const auto outs = pdfs_in(docs / "imzali");
  ASSERT_EQ(outs.size(), 1u);
  expect_signed(outs[0], pdf_, 1);
  EXPECT_TRUE(fs::is_symlink(docs / "a.pdf"));
  EXPECT_EQ(read_text(real), pdf_);
}

// B-T, two places of the role on one page, same folder: two timestamped signatures per file, each counted.
TEST_F(BulkRun, SameFolderAtBTWithTwoPlaces) {
  runtime::Runtime rt(2);
  kit::KitTsa tsa(tsa_id_);
  const fs::path docs = home_.path() / "docs";
  const std::string a = document(docs / "a.pdf", pdf_);
  Events events;
  auto in = input({a}, 1, direct(rt, tsa.port()), {{{0.5, 0.5, 0.3, 0.08}, 0}});
  in.placement.kind = RunPlacement::Kind::Same;
  auto outcome = go(rt, std::move(in), events);
  EXPECT_EQ(outcome.ok, 1u);
  EXPECT_EQ(tsa.requests().size(), 2u);
  ASSERT_EQ(events.types().size(), 5u);
  EXPECT_NE(events.texts[3].find("\"fields\":2,\"timestamps\":2"), std::string::npos) << events.texts[3];
  const auto outs = pdfs_in(docs);
  std::vector<fs::path> signed_files;
  for (const auto& p : outs) {
    if (p.filename().string().starts_with("a_imzali_")) signed_files.push_back(p);
  }
  ASSERT_EQ(signed_files.size(), 1u);
  expect_signed(signed_files[0], pdf_, 2);
  const auto lines = report_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find(";B-T;"), std::string::npos) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(";2;2")) << lines[1];
}

// The authority is down: three files fail with TSA_HATASI and the batch stops after the third; the fourth
// file is never taken and is listed as not signed. Each failed file is copied, counted, reported.
TEST_F(BulkRun, ThreeTimestampFailuresInARowStopTheBatch) {
  runtime::Runtime rt(2);
  std::uint16_t dead_port = 0;
  {
    kit::KitTsa gone(tsa_id_);
    dead_port = gone.port();
  }
  const fs::path docs = home_.path() / "docs";
  std::vector<std::string> files;
  for (int i = 1; i <= 4; ++i) files.push_back(document(docs / ("d" + std::to_string(i) + ".pdf"), pdf_ + "%" + std::to_string(i) + "\n"));
  Events events;
  auto outcome = go(rt, input(files, 1, direct(rt, dead_port)), events);
  ASSERT_TRUE(outcome.aborted_code);
  EXPECT_EQ(*outcome.aborted_code, BulkErrorCode(BulkErrorKind::TSA_HATASI));
  EXPECT_EQ(outcome.failed, 3u);
  EXPECT_EQ(outcome.not_signed, 1u);
  EXPECT_EQ(events.types(), (std::vector<std::string>{"started", "pin_gate", "file_started", "file_failed",
                                                      "file_started", "file_failed", "file_started", "file_failed",
                                                      "file_not_signed", "batch_aborted"}));
  EXPECT_NE(events.texts[8].find("\"index\":3,\"name\":\"d4.pdf\",\"code\":\"TSA_HATASI\""), std::string::npos)
      << events.texts[8];
  EXPECT_NE(events.texts[8].find("sıra gelmeden durduruldu: Zaman damgası arka arkaya 3 dosyada"), std::string::npos)
      << events.texts[8];
  EXPECT_NE(events.texts.back().find("arka arkaya 3 dosyada"), std::string::npos) << events.texts.back();
  EXPECT_NE(events.texts.back().find("\"done\":0"), std::string::npos) << events.texts.back();
  EXPECT_TRUE(pdfs_in(docs / "imzali").empty());
  EXPECT_EQ(pdfs_in(docs / "hatali").size(), 3u);
  EXPECT_FALSE(fs::exists(docs / "hatali" / "d4.pdf"));
  const auto lines = report_lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(lines[4].starts_with("4;d4.pdf;")) << lines[4];
  EXPECT_NE(lines[4].find(";İMZALANMADI;Onaylayan;"), std::string::npos) << lines[4];
  expect_no_temporaries(docs);
}

// Post-check warnings of the long-term upgrade: two files in a row stop the batch with CIKTI_DOGRULANAMADI
// after the second file's success, the later file never taken; a clean file between two warnings starts the
// count again. The warned files are written in their B-T form, each with its warning in the report.
TEST_F(BulkRun, TwoPostCheckWarningsInARowStopTheBatch) {
  struct Case {
    const char* name;
    std::vector<bool> warn;  // per file, in list order
    bool stops;
    std::size_t taken;  // files the run took
  };
  const Case cases[] = {
      {"two in a row", {true, true, false}, true, 2},
      {"a clean file between", {true, false, true, false}, false, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runtime::Runtime rt(2);
    kit::KitTsa tsa(tsa_id_);
    fs::remove_all(home_.data_dir() / "reports");
    const fs::path docs = home_.path() / (std::string("docs-") + std::to_string(c.warn.size()));
    std::vector<std::string> files;
    for (std::size_t i = 1; i <= c.warn.size(); ++i) {
      files.push_back(document(docs / ("d" + std::to_string(i) + ".pdf"), pdf_ + "%" + std::to_string(i) + "\n"));
    }
    auto services = std::make_shared<PostCheckScript>(direct(rt, tsa.port()), c.warn);
    Events events;
    auto outcome = go(rt, input(files, 2, services), events);
    EXPECT_EQ(services->calls(), c.taken);
    EXPECT_EQ(outcome.ok, c.taken);
    EXPECT_EQ(outcome.failed, 0u);
    std::vector<std::string> want = {"started", "pin_gate"};
    for (std::size_t i = 0; i < c.taken; ++i) {
      want.push_back("file_started");
      want.push_back("file_succeeded");
    }
    // The files a stop leaves are listed as not signed.
    for (std::size_t i = c.taken; c.stops && i < c.warn.size(); ++i) want.push_back("file_not_signed");
    want.push_back(c.stops ? "batch_aborted" : "finished");
    EXPECT_EQ(events.types(), want);
    EXPECT_EQ(outcome.not_signed, c.stops ? c.warn.size() - c.taken : 0u);
    if (c.stops) {
      ASSERT_TRUE(outcome.aborted_code);
      EXPECT_EQ(*outcome.aborted_code, BulkErrorCode(BulkErrorKind::CIKTI_DOGRULANAMADI));
      EXPECT_NE(events.texts.back().find("\"code\":\"CIKTI_DOGRULANAMADI\""), std::string::npos) << events.texts.back();
      EXPECT_NE(events.texts.back().find("arka arkaya son denetimden geçemedi"), std::string::npos) << events.texts.back();
      EXPECT_NE(events.texts.back().find("\"done\":" + std::to_string(c.taken)), std::string::npos) << events.texts.back();
    } else {
      EXPECT_FALSE(outcome.aborted_code);
    }
    const auto signed_files = pdfs_in(docs / "imzali");
    ASSERT_EQ(signed_files.size(), c.taken);
    for (std::size_t i = 0; i < c.taken; ++i) {
      if (c.warn[i]) {
        expect_signed(signed_files[i], pdf_ + "%" + std::to_string(i + 1) + "\n", 1);
      } else {  // the real upgrade may have added validation data after the signature
        auto qc = run_process({"/usr/bin/qpdf", "--check", signed_files[i].string()}, environment_with({}));
        EXPECT_EQ(qc.exit_code, std::optional<int>(0)) << qc.out << qc.err;
        auto ps = run_process({"/usr/bin/pdfsig", signed_files[i].string()}, environment_with({}));
        EXPECT_NE(ps.out.find("Signature is Valid"), std::string::npos) << ps.out;
      }
    }
    EXPECT_FALSE(fs::exists(docs / "hatali"));
    // Every file has its row: those a stop left are listed as not signed.
    const auto lines = report_lines();
    ASSERT_EQ(lines.size(), c.warn.size() + 1);
    for (std::size_t i = c.taken; i < c.warn.size(); ++i) {
      EXPECT_NE(lines[i + 1].find(";İMZALANMADI;"), std::string::npos) << lines[i + 1];
      EXPECT_NE(lines[i + 1].find(";CIKTI_DOGRULANAMADI;\"Toplu imzalama bu belgeye sıra gelmeden durduruldu: İmzalı dosyalar"),
                std::string::npos)
          << lines[i + 1];
    }
    for (std::size_t i = 0; i < c.taken; ++i) {
      const bool warned = c.warn[i];
      EXPECT_EQ(lines[i + 1].find("Uyarı: uzun dönem doğrulama bilgileri son denetimden geçemediği için eklenmedi") !=
                    std::string::npos,
                warned)
          << lines[i + 1];
      // hata_kodu, the twelfth cell: the self-check code that dropped the upgrade; the cells before it hold no ";".
      std::vector<std::string> cells;
      for (std::size_t at = 0;;) {
        const std::size_t semi = lines[i + 1].find(';', at);
        cells.push_back(lines[i + 1].substr(at, semi == std::string::npos ? std::string::npos : semi - at));
        if (semi == std::string::npos || cells.size() == 12) break;
        at = semi + 1;
      }
      ASSERT_EQ(cells.size(), 12u) << lines[i + 1];
      EXPECT_EQ(cells[11], warned ? "OZ_DENETIM_KRIPTO" : "") << lines[i + 1];
    }
    expect_no_temporaries(docs);
  }
}

// Each report row holds its own file's signing time: the instant of that file's signature (its /M and the stamp
// in its name), in whole seconds as the file carries it, and the rows follow the list although the files are
// prepared side by side. The clock moves 1.25 s at every reading, so a row that took another reading than its
// file, or a fraction the file does not carry, shows.
TEST_F(BulkRun, EachRowHoldsItsOwnFilesSigningTimeInListOrder) {
  namespace tt = dravik_qes_core::templates;
  runtime::Runtime rt(4);
  const fs::path docs = home_.path() / "docs";
  std::vector<std::string> files;
  for (int i = 1; i <= 5; ++i) files.push_back(document(docs / ("z" + std::to_string(i) + ".pdf"), pdf_ + "%" + std::to_string(i) + "\n"));
  auto readings = std::make_shared<std::atomic<std::int64_t>>(0);
  const auto base = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  tt::set_tr_clock([readings, base] {
    return std::chrono::floor<tt::Ticks>(base + readings->fetch_add(1) * std::chrono::milliseconds(1250));
  });
  struct ClockBack {
    ~ClockBack() { tt::set_tr_clock({}); }
  } clock_back;
  Events events;
  auto in = input(files, 0, nullptr);
  in.jobs = 4;
  auto outcome = go(rt, std::move(in), events);
  ASSERT_EQ(outcome.ok, 5u);

  const auto lines = report_lines();
  ASSERT_EQ(lines.size(), 6u);
  std::string previous;
  for (std::size_t row = 1; row < lines.size(); ++row) {
    std::vector<std::string> cells;
    for (std::size_t at = 0;;) {
      const std::size_t semi = lines[row].find(';', at);
      cells.push_back(lines[row].substr(at, semi == std::string::npos ? std::string::npos : semi - at));
      if (semi == std::string::npos) break;
      at = semi + 1;
    }
    ASSERT_GE(cells.size(), 9u) << lines[row];
    EXPECT_EQ(cells[2], files[row - 1]) << "rows in list order";
    const std::string& output = cells[7];
    const std::string& when = cells[8];
    // The signature's own time, read back from the signed file.
    const std::string bytes = read_text(output);
    const std::size_t m = bytes.rfind("/M(D:");
    ASSERT_NE(m, std::string::npos) << output;
    const std::string d = bytes.substr(m + 5, 14);
    ASSERT_EQ(bytes.substr(m + 19, 8), "+03'00')") << output;
    const std::string expected = d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2) + "T" + d.substr(8, 2) + ":" +
                                 d.substr(10, 2) + ":" + d.substr(12, 2) + "+03:00";
    EXPECT_EQ(when, expected) << lines[row];
    EXPECT_NE(fs::path(output).filename().string().find(d.substr(0, 8) + "_" + d.substr(8, 6)), std::string::npos)
        << "the output's name carries the same instant: " << output;
    // The page's row learns the same text from the event.
    EXPECT_NE(events.texts[2 + 2 * row - 1].find("\"signed_at\":\"" + when + "\""), std::string::npos)
        << events.texts[2 + 2 * row - 1];
    EXPECT_LT(previous, when) << "row " << row << " is not later than the one before it";
    previous = when;
  }
}

// "Durdur", or quitting the program, which stops the run the same way: the files after the one in hand are never
// taken, the run ends normally with the counts so far, and every file not reached is told to the page and listed
// in the report as not signed, as a stop for a pulled card lists them.
TEST_F(BulkRun, AStopByTheUserListsEveryFileNotReachedAsNotSigned) {
  const std::string why = "Toplu imzalama bu belgeye sıra gelmeden sizin isteğinizle durduruldu.";
  for (const std::size_t stop_after : {0u, 1u}) {
    SCOPED_TRACE("stopped after file " + std::to_string(stop_after + 1));
    runtime::Runtime rt(2);
    const fs::path docs = home_.path() / ("durdur-" + std::to_string(stop_after));
    std::vector<std::string> files;
    for (int i = 1; i <= 4; ++i) files.push_back(document(docs / ("d" + std::to_string(i) + ".pdf"), pdf_ + "%" + std::to_string(i) + "\n"));
    fs::remove_all(home_.data_dir() / "reports");
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    Events events;
    events.on_event = [cancel, stop_after](const BulkProgressEvent& e) {
      if (const auto* ok = std::get_if<progress::FileSucceeded>(&e); ok && ok->index == stop_after) cancel->store(true);
    };
    auto outcome = go(rt, input(files, 0, nullptr), events, "1234", cancel);
    const std::size_t signed_count = stop_after + 1;
    EXPECT_FALSE(outcome.aborted_code);
    EXPECT_EQ(outcome.ok, signed_count);
    EXPECT_EQ(outcome.failed, 0u);
    EXPECT_EQ(outcome.not_signed, files.size() - signed_count);
    std::vector<std::string> types{"started", "pin_gate"};
    for (std::size_t i = 0; i < signed_count; ++i) types.insert(types.end(), {"file_started", "file_succeeded"});
    for (std::size_t i = signed_count; i < files.size(); ++i) types.push_back("file_not_signed");
    types.push_back("finished");
    EXPECT_EQ(events.types(), types);
    for (std::size_t i = signed_count; i < files.size(); ++i) {
      const std::string name = "d" + std::to_string(i + 1) + ".pdf";
      EXPECT_EQ(events.texts[2 + 2 * signed_count + (i - signed_count)],
                R"({"type":"file_not_signed","index":)" + std::to_string(i) + R"(,"name":")" + name +
                    R"(","code":"","reason_tr":")" + why + R"("})");
    }
    EXPECT_EQ(pdfs_in(docs / "imzali").size(), signed_count);
    EXPECT_FALSE(fs::exists(docs / "hatali"));
    const auto lines = report_lines();
    ASSERT_EQ(lines.size(), files.size() + 1);
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::string& line = lines[i + 1];
      EXPECT_TRUE(line.starts_with(std::to_string(i + 1) + ";d" + std::to_string(i + 1) + ".pdf;")) << line;
      if (i < signed_count) {
        EXPECT_NE(line.find(";BAŞARILI;"), std::string::npos) << line;
      } else {
        EXPECT_NE(line.find(";İMZALANMADI;Onaylayan;"), std::string::npos) << line;
        EXPECT_NE(line.find(";;" + why), std::string::npos) << line;
      }
    }
    expect_no_temporaries(docs);
  }
}

// A wrong PIN stops the run before any file: nothing signed, nothing written but the report.
TEST_F(BulkRun, WrongPinStopsBeforeAnyFile) {
  runtime::Runtime rt(2);
  const fs::path docs = home_.path() / "docs";
  const std::string a = document(docs / "a.pdf", pdf_);
  Events events;
  auto outcome = go(rt, input({a}, 0, nullptr), events, "9999");
  ASSERT_TRUE(outcome.aborted_code);
  EXPECT_EQ(*outcome.aborted_code, BulkErrorCode(BulkErrorKind::PIN_HATASI));
  const auto types = events.types();
  ASSERT_GE(types.size(), 3u);
  EXPECT_EQ(types.front(), "started");
  EXPECT_EQ(types.back(), "batch_aborted");
  EXPECT_EQ(std::count(types.begin(), types.end(), "file_started"), 0);
  EXPECT_NE(events.texts.back().find("\"code\":\"PIN_HATASI\""), std::string::npos);
  EXPECT_FALSE(fs::exists(docs / "imzali"));
  EXPECT_FALSE(fs::exists(docs / "hatali"));
}

// Mirrored tree with the skip policy at B-T: the file whose name is taken is skipped without a timestamp and
// the existing file stays as it was; the other one lands in the mirrored folder.
TEST_F(BulkRun, MirroredSkipSpendsNoTimestamp) {
  runtime::Runtime rt(2);
  kit::KitTsa tsa(tsa_id_);
  const fs::path src = home_.path() / "kaynak";
  const std::string a = document(src / "x" / "a.pdf", pdf_ + "%a\n");
  const std::string b = document(src / "y" / "b.pdf", pdf_ + "%b\n");
  write_text(home_.path() / "Cikti" / "x" / "a.pdf", "already here");
  auto in = input({a, b}, 1, direct(rt, tsa.port()));
  in.placement = prepare_run_placement({OutputPlacementArg::MirroredRoot{"Cikti"}}, in.files, dravik_qes_core::templates::now_tr());
  ASSERT_EQ(in.placement.kind, RunPlacement::Kind::Mirrored);
  in.policy = OverwritePolicy::Skip;
  Events events;
  auto outcome = go(rt, std::move(in), events);
  EXPECT_EQ(outcome.ok, 1u);
  EXPECT_EQ(outcome.skipped, 1u);
  EXPECT_EQ(tsa.requests().size(), 1u);
  EXPECT_EQ(events.types(), (std::vector<std::string>{"started", "pin_gate", "file_started", "file_skipped",
                                                      "file_started", "file_succeeded", "finished"}));
  EXPECT_EQ(read_text(home_.path() / "Cikti" / "x" / "a.pdf"), "already here");
  expect_signed(home_.path() / "Cikti" / "y" / "b.pdf", pdf_ + "%b\n", 1);
  const auto lines = report_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[1].find(";ATLANDI;"), std::string::npos) << lines[1];
}

// A mirrored output root that is the source tree itself (named like the source root, or a link to it) is
// refused before the card is asked and before anything is written, under every policy.
TEST_F(BulkRun, MirroredOutputOntoTheSourcesIsRefusedBeforeAnything) {
  runtime::Runtime rt(2);
  const fs::path docs = home_.path() / "docs";
  const std::string a = document(docs / "x" / "a.pdf", pdf_ + "%a\n");
  const std::string b = document(docs / "y" / "b.pdf", pdf_ + "%b\n");
  fs::create_directory_symlink(docs, home_.path() / "Bag");
  // A run of one file has docs/x as its root: its output folder is made beside it, in docs.
  fs::create_directory_symlink(docs / "x", docs / "AltBag");
  struct Case {
    const char* folder_name;
    std::vector<std::string> files;
  };
  const Case cases[] = {{"docs", {a, b}}, {"Bag", {a, b}}, {"AltBag", {a}}};
  for (const Case& c : cases) {
    for (auto policy : {OverwritePolicy::Overwrite, OverwritePolicy::Suffix, OverwritePolicy::Skip}) {
      SCOPED_TRACE(std::string(c.folder_name) + " " + std::to_string(static_cast<int>(policy)));
      auto in = input(c.files, 0, nullptr);
      in.placement = prepare_run_placement({OutputPlacementArg::MirroredRoot{c.folder_name}}, in.files,
                                           dravik_qes_core::templates::now_tr());
      ASSERT_EQ(in.placement.kind, RunPlacement::Kind::Mirrored);
      in.policy = policy;
      Events events;
      auto outcome = go(rt, std::move(in), events);
      ASSERT_TRUE(outcome.aborted_code);
      EXPECT_EQ(*outcome.aborted_code, BulkErrorCode(BulkErrorKind::YAZMA_HATASI));
      EXPECT_EQ(outcome.ok + outcome.failed + outcome.skipped, 0u);
      EXPECT_EQ(events.types(), (std::vector<std::string>{"started", "pin_gate", "batch_aborted"}));
      EXPECT_NE(events.texts.back().find(std::string(kOutputOverSourcesText)), std::string::npos) << events.texts.back();
      EXPECT_EQ(read_text(a), pdf_ + "%a\n");
      EXPECT_EQ(read_text(b), pdf_ + "%b\n");
      EXPECT_EQ(pdfs_in(docs / "x"), std::vector<fs::path>{docs / "x" / "a.pdf"});
      EXPECT_EQ(pdfs_in(docs / "y"), std::vector<fs::path>{docs / "y" / "b.pdf"});
      EXPECT_FALSE(fs::exists(home_.path() / "docs_hatali"));
      EXPECT_FALSE(fs::exists(docs / "AltBag_hatali"));
    }
  }
}

// A target that is its own source by another name (a linked folder inside the output tree): that file is
// refused with its reason and its source stays as it was; the other file of the run is signed.
TEST_F(BulkRun, ATargetThatIsItsOwnSourceIsRefusedAlone) {
  runtime::Runtime rt(2);
  const fs::path docs = home_.path() / "docs";
  const std::string a = document(docs / "x" / "a.pdf", pdf_ + "%a\n");
  const std::string b = document(docs / "y" / "b.pdf", pdf_ + "%b\n");
  fs::create_directories(home_.path() / "Cikti");
  fs::create_directory_symlink(docs / "x", home_.path() / "Cikti" / "x");
  auto in = input({a, b}, 0, nullptr);
  in.placement = prepare_run_placement({OutputPlacementArg::MirroredRoot{"Cikti"}}, in.files,
                                       dravik_qes_core::templates::now_tr());
  in.policy = OverwritePolicy::Overwrite;
  Events events;
  auto outcome = go(rt, std::move(in), events);
  EXPECT_FALSE(outcome.aborted_code);
  EXPECT_EQ(outcome.ok, 1u);
  EXPECT_EQ(outcome.failed, 1u);
  EXPECT_EQ(events.types(), (std::vector<std::string>{"started", "pin_gate", "file_started", "file_failed",
                                                      "file_started", "file_succeeded", "finished"}));
  EXPECT_NE(events.texts[3].find("\"code\":\"YAZMA_HATASI\""), std::string::npos) << events.texts[3];
  EXPECT_NE(events.texts[3].find(std::string(kTargetIsSourceText)), std::string::npos) << events.texts[3];
  EXPECT_EQ(read_text(a), pdf_ + "%a\n");
  EXPECT_EQ(pdfs_in(docs / "x"), std::vector<fs::path>{docs / "x" / "a.pdf"});
  expect_signed(home_.path() / "Cikti" / "y" / "b.pdf", pdf_ + "%b\n", 1);
  const auto lines = report_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[1].find(std::string(kTargetIsSourceText)), std::string::npos) << lines[1];
}

// A stand-in signing child that speaks protocol 3 up to the login and dies by SIGKILL inside its first
// signature, as the child dies when the card is pulled inside C_Sign.
constexpr const char* kKilledInSign = R"PY(#!/usr/bin/python3
import os, signal, struct, sys
out = os.fdopen(1, 'wb', buffering=0)
inp = os.fdopen(0, 'rb', buffering=0)
kind = {'rsa': 1, 'ec-p256': 2, 'ec-p384': 3, 'ec-p521': 4}[sys.argv[4]]
def frame(t, p=b''): out.write(struct.pack('>I', len(p) + 1) + bytes([t]) + p)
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
out.write(b'<<DRAVIK_SIGN_PROTO_3 v=9.9.9>>\n')
frame(0x80)
req()
frame(0x81, bytes([kind, 0]))
while True:
    t, p = req()
    if t == 2:
        os.kill(os.getpid(), signal.SIGKILL)
    elif t == 4:
        frame(0x84); sys.exit(0)
)PY";

// The signing child dies inside a signature: the whole batch stops with WORKER_HATASI. The file is in the
// report and counted as failed, not copied; the files after it are never taken and are listed as not signed.
TEST_F(BulkRun, ASigningChildThatDiesStopsTheBatch) {
  runtime::Runtime rt(2);
  const fs::path script = home_.path() / "killed-sealrunner";
  write_text(script, kKilledInSign);
  ::chmod(script.c_str(), 0755);
  const fs::path docs = home_.path() / "docs";
  std::vector<std::string> files;
  for (int i = 1; i <= 3; ++i) files.push_back(document(docs / ("d" + std::to_string(i) + ".pdf"), pdf_ + "%" + std::to_string(i) + "\n"));
  Events events;
  auto outcome = go(rt, input(files, 0, nullptr), events, "1234", std::make_shared<std::atomic<bool>>(false),
                    script.string());
  ASSERT_TRUE(outcome.aborted_code);
  EXPECT_EQ(*outcome.aborted_code, BulkErrorCode(BulkErrorKind::WORKER_HATASI));
  EXPECT_EQ(outcome.failed, 1u);
  EXPECT_EQ(outcome.not_signed, 2u);
  EXPECT_EQ(events.types(), (std::vector<std::string>{"started", "pin_gate", "file_started", "file_failed",
                                                      "file_not_signed", "file_not_signed", "batch_aborted"}));
  EXPECT_NE(events.texts.back().find("\"code\":\"WORKER_HATASI\""), std::string::npos) << events.texts.back();
  EXPECT_NE(events.texts.back().find("\"done\":0"), std::string::npos) << events.texts.back();
  // The output folder was made before the signature; nothing was written into it.
  EXPECT_TRUE(fs::is_empty(docs / "imzali"));
  EXPECT_FALSE(fs::exists(docs / "hatali"));
  const auto lines = report_lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[1].find(";BAŞARISIZ;"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("WORKER_HATASI"), std::string::npos) << lines[1];
  for (std::size_t i : {2u, 3u}) EXPECT_NE(lines[i].find(";İMZALANMADI;"), std::string::npos) << lines[i];
}

// A file deleted while the run is busy with earlier ones (beyond the pipeline's depth of one) fails with
// OKUMA_HATASI when its turn comes; the files around it are signed, and no copy of it can be made.
TEST_F(BulkRun, AFileDeletedMidRunFailsAloneWithOkumaHatasi) {
  runtime::Runtime rt(2);
  const fs::path docs = home_.path() / "docs";
  std::vector<std::string> files;
  for (int i = 1; i <= 4; ++i) files.push_back(document(docs / ("d" + std::to_string(i) + ".pdf"), pdf_ + "%" + std::to_string(i) + "\n"));
  Events events;
  const std::string doomed = files[2];
  events.on_event = [doomed](const BulkProgressEvent& e) {
    if (const auto* ok = std::get_if<progress::FileSucceeded>(&e); ok && ok->index == 0) fs::remove(doomed);
  };
  auto in = input(files, 0, nullptr);
  in.jobs = 1;
  auto outcome = go(rt, std::move(in), events);
  EXPECT_FALSE(outcome.aborted_code);
  EXPECT_EQ(outcome.ok, 3u);
  EXPECT_EQ(outcome.failed, 1u);
  ASSERT_EQ(events.texts.size(), 11u);
  EXPECT_NE(events.texts[7].find("\"type\":\"file_failed\",\"index\":2"), std::string::npos) << events.texts[7];
  EXPECT_NE(events.texts[7].find("\"code\":\"OKUMA_HATASI\""), std::string::npos) << events.texts[7];
  EXPECT_EQ(pdfs_in(docs / "imzali").size(), 3u);
  EXPECT_FALSE(fs::exists(docs / "hatali" / "d3.pdf"));
  EXPECT_EQ(report_lines().size(), 5u);
}

// A small private tmpfs of `options` mounted at `home/dolu`, which the test unmounts with an Unmount.
fs::path small_disk(const fs::path& home, const char* options) {
  const fs::path disk = home / "dolu";
  fs::create_directories(disk);
  if (::mount("dravik-test-disk", disk.c_str(), "tmpfs", 0, options) != 0) return {};
  return disk;
}

// Every name below `dir`, relative, sorted.
std::vector<std::string> names_below(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(e.path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

// Takes every free inode of the file system of `folder` with empty files "dolgu0", "dolgu1", ….
void take_every_inode(const fs::path& folder) {
  for (int i = 0;; ++i) {
    const int fd = ::open((folder / ("dolgu" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
      ASSERT_EQ(errno, ENOSPC) << std::strerror(errno);
      return;
    }
    ::close(fd);
  }
}

// A disk without room.
// Out of blocks: the first signed file cannot be written, so the run ends with DISK_YETERSIZ instead of spending
// a signature on every remaining file. Nothing half-written is left, the later files are never taken and are
// listed as not signed.
// Out of inodes: the first file's "imzali" folder cannot be made there. That fails this file alone with
// YAZMA_HATASI, before the card; the next file, on another disk, is signed, and the run ends normally.
TEST_F(BulkRun, ADiskWithoutRoom) {
  if (!private_mounts()) GTEST_SKIP() << "needs the private mount namespace of the suite's launcher";
  runtime::Runtime rt(2);
  struct Case {
    const char* name;
    const char* options;
    bool inodes;  // out of inodes rather than blocks
    std::optional<BulkErrorCode> aborted;
    std::size_t ok, failed, not_signed;
    std::vector<std::string> types;
    std::size_t telling;  // the event that names the cause
    std::vector<std::string> told;
    std::size_t report_lines;
  };
  const Case cases[] = {
      {"out of blocks", "size=2m", false, BulkErrorCode(BulkErrorKind::DISK_YETERSIZ), 0, 1, 2,
       {"started", "pin_gate", "file_started", "file_failed", "file_not_signed", "file_not_signed", "batch_aborted"}, 6,
       {"\"code\":\"DISK_YETERSIZ\"", "\"done\":0"}, 4},
      // The cause is named, in the words every road uses for it.
      {"out of inodes", "size=4m,nr_inodes=16", true, std::nullopt, 1, 1, 0,
       {"started", "pin_gate", "file_started", "file_failed", "file_started", "file_succeeded", "finished"}, 3,
       {"\"code\":\"YAZMA_HATASI\"", "\"reason_tr\":\"Hedef klasörde yeterli disk alanı yok\""}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_.data_dir() / "reports");
    const fs::path disk = small_disk(home_.path(), c.options);
    ASSERT_FALSE(disk.empty()) << std::strerror(errno);
    Unmount unmount{disk};
    const fs::path elsewhere = home_.path() / "diger";
    std::vector<std::string> files;
    if (c.inodes) {
      files = {document(disk / "d1.pdf", pdf_ + "%1\n"), document(elsewhere / "d2.pdf", pdf_ + "%2\n")};
      take_every_inode(disk);
      ASSERT_NE(::mkdir((disk / "deneme").c_str(), 0700), 0);
      ASSERT_EQ(errno, ENOSPC);
    } else {
      for (int i = 1; i <= 3; ++i)
        files.push_back(document(disk / ("d" + std::to_string(i) + ".pdf"), pdf_ + "%" + std::to_string(i) + "\n"));
      fill_to_the_last_block(disk);
    }
    Events events;
    auto outcome = go(rt, input(files, 0, nullptr), events);
    EXPECT_EQ(outcome.aborted_code, c.aborted);
    EXPECT_EQ(outcome.ok, c.ok);
    EXPECT_EQ(outcome.failed, c.failed);
    EXPECT_EQ(outcome.not_signed, c.not_signed);
    EXPECT_EQ(events.types(), c.types);
    ASSERT_EQ(events.texts.size(), c.types.size());
    for (const auto& text : c.told)
      EXPECT_NE(events.texts[c.telling].find(text), std::string::npos) << events.texts[c.telling];
    const auto lines = report_lines();
    ASSERT_EQ(lines.size(), c.report_lines);
    if (c.inodes) {
      EXPECT_FALSE(fs::exists(disk / "imzali"));
      ASSERT_EQ(pdfs_in(elsewhere / "imzali").size(), 1u);
      expect_signed(pdfs_in(elsewhere / "imzali")[0], pdf_ + "%2\n", 1);
    } else {
      EXPECT_EQ(names_below(disk), (std::vector<std::string>{"d1.pdf", "d2.pdf", "d3.pdf", "dolgu", "imzali"}));
      EXPECT_NE(lines[1].find("DISK_YETERSIZ"), std::string::npos) << lines[1];
    }
  }
}

// A read-only output folder. Nested: the output folder cannot be made, so the file fails with YAZMA_HATASI
// before the card and the authority. Same folder: the target is only known unwritable at the write, so the
// card signed and a timestamp was spent, which the reason and the event count. Nothing is written either way.
TEST_F(BulkRun, AReadOnlyOutputFolder) {
  if (!private_mounts()) GTEST_SKIP() << "needs the private mount namespace of the suite's launcher";
  runtime::Runtime rt(2);
  kit::KitTsa tsa(tsa_id_);
  struct Case {
    const char* name;
    RunPlacement::Kind kind;
    std::size_t timestamps;
  };
  for (const Case c : {Case{"nested", RunPlacement::Kind::Nested, 0}, Case{"same", RunPlacement::Kind::Same, 1}}) {
    SCOPED_TRACE(c.name);
    const fs::path docs = home_.path() / (std::string("salt-okunur-") + c.name);
    const std::string a = document(docs / "a.pdf", pdf_ + "% " + c.name + "\n");
    ASSERT_EQ(::mount(docs.c_str(), docs.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    Unmount unmount{docs};
    ASSERT_EQ(::mount(nullptr, docs.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0) << std::strerror(errno);
    fs::remove_all(home_.data_dir() / "reports");
    const std::size_t asked_before = tsa.requests().size();
    Events events;
    auto in = input({a}, 1, direct(rt, tsa.port()));
    in.placement.kind = c.kind;
    auto outcome = go(rt, std::move(in), events);
    EXPECT_FALSE(outcome.aborted_code);
    EXPECT_EQ(outcome.failed, 1u);
    EXPECT_EQ(events.types(), (std::vector<std::string>{"started", "pin_gate", "file_started", "file_failed", "finished"}));
    ASSERT_EQ(events.texts.size(), 5u);
    const std::string& failed = events.texts[3];
    EXPECT_NE(failed.find("\"code\":\"YAZMA_HATASI\""), std::string::npos) << failed;
    // The cause it met, in the single-document road's words.
    EXPECT_NE(failed.find("Hedef klasör salt okunur bir diskte, başka bir klasör seçin"), std::string::npos) << failed;
    EXPECT_NE(failed.find("\"timestamps_used\":" + std::to_string(c.timestamps)), std::string::npos) << failed;
    EXPECT_EQ(failed.find("zaman damgası kullanıldı.") != std::string::npos, c.timestamps > 0) << failed;
    EXPECT_EQ(tsa.requests().size() - asked_before, c.timestamps);
    EXPECT_EQ(names_below(docs), (std::vector<std::string>{"a.pdf"}));
    const auto lines = report_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("Hedef klasör salt okunur bir diskte"), std::string::npos) << lines[1];
  }
}

// After the second file the card's state turns locked (or last try) while the session can no longer read it:
// the PIN re-reader reads it through the token worker, the run sends a second pin_gate and stops with the
// gate's code. The third file is in the report and among the failed, and is not copied; no signature is
// spent on it.
TEST_F(BulkRun, ALockedOrLastTryStateReadAgainStopsTheRun) {
  if (!private_mounts()) GTEST_SKIP() << "needs the private /opt of the suite's launcher";
  struct Case {
    const char* name;
    const char* flags;  // CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED | CKF_LOGIN_REQUIRED and the state
    BulkErrorKind code;
    const char* gate;
  };
  for (const Case c : {Case{"locked", "0x4040c", BulkErrorKind::TOKEN_KILITLI, "locked_refuse"},
                       Case{"last try", "0x2040c", BulkErrorKind::SON_DENEME_ONAY_GEREKLI, "hard_stop_final_try"}}) {
    SCOPED_TRACE(c.name);
    runtime::Runtime rt(2);
    const fs::path flags_file = hsm_ / "flags";
    fs::remove(flags_file);
    use_fault_token(flags_file);
    const fs::path docs = home_.path() / (std::string("kart-") + (c.code == BulkErrorKind::TOKEN_KILITLI ? "kilitli" : "son"));
    std::vector<std::string> files;
    for (int i = 1; i <= 3; ++i) files.push_back(document(docs / ("d" + std::to_string(i) + ".pdf"), pdf_ + "%" + std::to_string(i) + "\n"));
    fs::remove_all(home_.data_dir() / "reports");
    Events events;
    // Only the flags reader of the token worker (its child has this variable) still reads the state.
    const std::string state = std::string(c.flags) + " unreadable_unless=DRAVIK_TOKEN_FLAGS_MODULE\n";
    events.on_event = [&](const BulkProgressEvent& e) {
      if (const auto* ok = std::get_if<progress::FileSucceeded>(&e); ok && ok->index == 1) write_text(flags_file, state);
    };
    auto reread = pin_reread(rt, wk::token_worker_sender(*worker_),
                             dravik_qes_core::app_dirs::sha256_hex(std::span<const std::uint8_t>(cert_)), false);
    auto outcome = go(rt, input(files, 0, nullptr), events, "1234", std::make_shared<std::atomic<bool>>(false),
                      std::nullopt, reread);
    ASSERT_TRUE(outcome.aborted_code) << events.texts.back();
    EXPECT_EQ(*outcome.aborted_code, BulkErrorCode(c.code));
    EXPECT_EQ(outcome.ok, 2u);
    EXPECT_EQ(outcome.failed, 1u);
    EXPECT_EQ(outcome.not_signed, 0u);
    EXPECT_EQ(events.types(), (std::vector<std::string>{"started", "pin_gate", "file_started", "file_succeeded",
                                                        "file_started", "file_succeeded", "file_started", "pin_gate",
                                                        "file_failed", "batch_aborted"}));
    EXPECT_NE(events.texts[7].find(c.gate), std::string::npos) << events.texts[7];
    EXPECT_NE(events.texts.back().find(std::string("\"code\":\"") + std::string(bulk_error_code_text(c.code)) + "\""),
              std::string::npos)
        << events.texts.back();
    EXPECT_NE(events.texts.back().find("\"done\":2"), std::string::npos) << events.texts.back();
    EXPECT_EQ(pdfs_in(docs / "imzali").size(), 2u);
    for (const auto& out : pdfs_in(docs / "imzali")) {
      const std::string n = out.filename().string().substr(0, 2);
      expect_signed(out, pdf_ + "%" + n.substr(1) + "\n", 1);
    }
    EXPECT_FALSE(fs::exists(docs / "hatali"));
    const auto lines = report_lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[3].find(std::string(bulk_error_code_text(c.code))), std::string::npos) << lines[3];
    expect_no_temporaries(docs);
  }
}

// The card is pulled out after the second of four files (the fault module's card answers as a pulled card
// does: no token in the slot, CKR_TOKEN_NOT_PRESENT, CKR_DEVICE_REMOVED), with and without the PIN re-reader.
// The run names the card as gone, never the PIN counter; the file it stopped on is failed and counted, the
// file after it is listed as not signed with the reason, and the counts are the report's.
TEST_F(BulkRun, ACardPulledOutMidRunIsNamedAndEveryFileIsAccountedFor) {
  if (!private_mounts()) GTEST_SKIP() << "needs the private /opt of the suite's launcher";
  for (const bool rereader : {true, false}) {
    SCOPED_TRACE(rereader ? "with the re-reader" : "without the re-reader");
    runtime::Runtime rt(2);
    const fs::path flags_file = hsm_ / "flags";
    fs::remove(flags_file);
    use_fault_token(flags_file);
    const fs::path docs = home_.path() / (rereader ? "cekilen-okuyan" : "cekilen");
    std::vector<std::string> files;
    for (int i = 1; i <= 4; ++i) files.push_back(document(docs / ("d" + std::to_string(i) + ".pdf"), pdf_ + "%" + std::to_string(i) + "\n"));
    fs::remove_all(home_.data_dir() / "reports");
    Events events;
    events.on_event = [&](const BulkProgressEvent& e) {
      if (const auto* ok = std::get_if<progress::FileSucceeded>(&e); ok && ok->index == 1) write_text(flags_file, "absent\n");
    };
    std::shared_ptr<PinRereader> reread;
    if (rereader) {
      reread = pin_reread(rt, wk::token_worker_sender(*worker_),
                          dravik_qes_core::app_dirs::sha256_hex(std::span<const std::uint8_t>(cert_)), false);
    }
    auto outcome = go(rt, input(files, 0, nullptr), events, "1234", std::make_shared<std::atomic<bool>>(false),
                      std::nullopt, reread);
    ASSERT_TRUE(outcome.aborted_code) << events.texts.back();
    EXPECT_EQ(*outcome.aborted_code, BulkErrorCode(BulkErrorKind::TOKEN_CIKARILDI)) << events.texts.back();
    EXPECT_EQ(outcome.ok, 2u);
    EXPECT_EQ(outcome.failed, 1u);
    EXPECT_EQ(outcome.skipped, 0u);
    EXPECT_EQ(outcome.not_signed, 1u);
    EXPECT_EQ(events.types(), (std::vector<std::string>{"started", "pin_gate", "file_started", "file_succeeded",
                                                        "file_started", "file_succeeded", "file_started", "file_failed",
                                                        "file_not_signed", "batch_aborted"}));
    const std::string gone = "Token çıkarıldı, işlem durduruldu";
    EXPECT_EQ(events.texts[7], R"({"type":"file_failed","index":2,"name":"d3.pdf","code":"TOKEN_CIKARILDI","reason_tr":")" +
                                   gone + R"(","timestamps_used":0})");
    EXPECT_EQ(events.texts[8], R"({"type":"file_not_signed","index":3,"name":"d4.pdf","code":"TOKEN_CIKARILDI","reason_tr":")"
                               "Toplu imzalama bu belgeye sıra gelmeden durduruldu: " +
                                   gone + R"("})");
    EXPECT_EQ(events.texts[9], R"({"type":"batch_aborted","code":"TOKEN_CIKARILDI","reason_tr":")" + gone + R"(","done":2})");
    for (const auto& t : events.texts) EXPECT_EQ(t.find("PIN"), std::string::npos) << t;
    EXPECT_EQ(pdfs_in(docs / "imzali").size(), 2u);
    EXPECT_FALSE(fs::exists(docs / "hatali"));
    // The report lists all four files, with the statuses the counts give.
    const auto lines = report_lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(lines[1].find(";BAŞARILI;"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(";BAŞARILI;"), std::string::npos) << lines[2];
    EXPECT_TRUE(lines[3].starts_with("3;d3.pdf;")) << lines[3];
    EXPECT_NE(lines[3].find(";BAŞARISIZ;"), std::string::npos) << lines[3];
    EXPECT_NE(lines[3].find(";TOKEN_CIKARILDI;" + gone + ";"), std::string::npos) << lines[3];
    EXPECT_TRUE(lines[4].starts_with("4;d4.pdf;")) << lines[4];
    EXPECT_NE(lines[4].find(";İMZALANMADI;"), std::string::npos) << lines[4];
    EXPECT_NE(lines[4].find(";TOKEN_CIKARILDI;Toplu imzalama bu belgeye sıra gelmeden durduruldu: " + gone + ";"),
              std::string::npos)
        << lines[4];
    expect_no_temporaries(docs);
  }
}

}  // namespace
