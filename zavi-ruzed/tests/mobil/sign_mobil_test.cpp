// sign_pdf_mobil end to end on a virtual clock: a signed-in session on the loopback product server, whose
// mobile-signature API signs the posted digest with the test's signer key; qualified certificates under a
// root the user approved, CRLs and a time-stamping authority on 127.0.0.1, a scripted save dialog. pdfsig,
// qpdf and openssl judge the written files; every refusal leaves no file and the source unchanged.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <filesystem>
#include <future>
#include <mutex>
#include <regex>

#include "app_dirs/data_dir.h"
#include "app_dirs/digest.h"
#include "appearance/policy.h"
#include "auth/auth_rig.h"
#include "auth/keyring_store.h"
#include "auth/session_manager.h"
#include "kit/cert_factory.h"
#include "kit/crl_server.h"
#include "kit/tsa_server.h"
#include "kit/wait_until.h"
#include "mobil/client/client.h"
#include "mobil/sign_mobil.h"
#include "mobil/virtual_clock.h"
#include "support/http_sink.h"
#include "support/one_page_pdf.h"
#include "support/run_process.h"
#include "telemetry/crash_client.h"
#include "telemetry/telemetry.h"
#include "support/scratch_home.h"
#include "trust_store/approved_list.h"
#include "util/base64.h"

namespace {

namespace fs = std::filesystem;
namespace kit = dravik_test;
using namespace dravik_zozo_derez;
using namespace dravik_zozo_derez::mobil;
using namespace dravik_zozo_derez::testsupport;
using namespace std::chrono_literals;
using Der = std::vector<std::uint8_t>;
using Value = dravik_qes_core::json::Value;

// Prefix of the mobile-signature API on the loopback server. Requests are recorded under their
// full path, so the helpers below add it before they compare, except session_path(), which returns
// a path with the prefix cut off.
const std::string kApi = "/api/v2/auth/desktop/mobil-imza";

// A credential store that holds nothing. A read succeeds with an empty optional, which means no
// entry rather than a failure, and writes and deletes succeed without effect, so the signed-in
// state lives in the SessionManager's memory alone.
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

// Certified by an earlier signature that allows no change.
std::string pdf_certified() {
  // The references count the strings from 1: 2 0 R is the page tree, 3 0 R the page and 4 0 R the
  // signature dictionary. Adding or moving a string means renumbering them.
  return pdf_of({"<< /Type /Catalog /Pages 2 0 R /Perms << /DocMDP 4 0 R >> >>",
                 "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>",
                 "<< /Type /Sig /Reference [<< /TransformMethod /DocMDP /TransformParams << /P 1 >> >>] >>"});
}

// A CRL of `issuer` that lists `serial` as revoked.
Der crl_revoking(const kit::Issued& issuer, const Der& cert, std::int64_t now) {
  // The issuer name and the serial are both read from the certificate, so the entry matches
  // exactly that certificate. The signature comes from the issuer's key, so `cert` has to be one
  // that `issuer` issued.
  auto parsed = kit::parse(cert);
  X509_CRL* crl = X509_CRL_new();
  // The encoded value 1 stands for a version 2 CRL, since X.509 counts versions from zero.
  X509_CRL_set_version(crl, 1);
  X509_NAME* name = X509_NAME_dup(X509_get_issuer_name(parsed.get()));
  // The setter copies the name, which is why the duplicate is freed on the next line.
  X509_CRL_set_issuer_name(crl, name);
  X509_NAME_free(name);
  // The list takes effect a minute before `now` and runs a day past it, so it is current during
  // the test. The same start time also serves as the revocation date below.
  ASN1_TIME* t = ASN1_TIME_set(nullptr, static_cast<time_t>(now - 60));
  ASN1_TIME* n = ASN1_TIME_set(nullptr, static_cast<time_t>(now + 86400));
  X509_CRL_set1_lastUpdate(crl, t);
  X509_CRL_set1_nextUpdate(crl, n);
  X509_REVOKED* r = X509_REVOKED_new();
  X509_REVOKED_set_serialNumber(r, const_cast<ASN1_INTEGER*>(X509_get0_serialNumber(parsed.get())));
  X509_REVOKED_set_revocationDate(r, t);
  // The add0 call hands the entry over to the CRL. It is released with the CRL at the end, and
  // freeing it here as well would be a double free.
  X509_CRL_add0_revoked(crl, r);
  // Sorting has to come before signing, because the signature covers the encoded list of entries.
  X509_CRL_sort(crl);
  X509_CRL_sign(crl, issuer.key.get(), EVP_sha256());
  // With a null pointer i2d allocates the buffer itself, so it is copied into the vector and then
  // given back with OPENSSL_free.
  unsigned char* out = nullptr;
  int len = i2d_X509_CRL(crl, &out);
  Der der(out, out + len);
  OPENSSL_free(out);
  ASN1_TIME_free(t);
  ASN1_TIME_free(n);
  X509_CRL_free(crl);
  return der;
}

// The progress events of the runs in one test, in order of arrival. The progress callback in
// services() appends from a runtime thread while tests read through kinds(), hence the mutex. The
// list keeps growing over several runs until a test clears it.
struct Events {
  std::mutex m;
  std::vector<Value> list;
  // A test's hook into a running signature. It is called within the progress callback, so the
  // signing code does not go on until it returns. That lets a test change something at an exact
  // step.
  std::function<void(const Value&)> on_event;
  // One text per event: a step event becomes its type and step, such as step_started:saving, and
  // an event without a step keeps its bare type, such as digest_ready.
  std::vector<std::string> kinds() {
    std::lock_guard lock(m);
    std::vector<std::string> out;
    for (const auto& v : list) {
      out.push_back(v["type"].get<std::string>() + (v.contains("step") ? ":" + v["step"].get<std::string>() : ""));
    }
    return out;
  }
};

// Fixture for a whole signature. The constructor builds a root and has it approved, serves its
// CRL, gives the server's account a signer and signs the session in. A test then adjusts the
// signer, the phone script, save_to_ or the event hook and calls run(). Since the set-up is in the
// constructor and not in SetUp(), a class derived from it can also be used outside the test
// runner.
class MobilSign : public ::testing::Test {
 protected:
  MobilSign() {
    write_text(home_.data_dir() / "config.json", "{\"mobil_zozo_enabled\":true}\n");
    // One reading of the real clock dates the certificates and CRLs. Only the waits in the signing
    // code use the virtual clock.
    now_ = static_cast<std::int64_t>(std::time(nullptr));
    root_ = kit::make_root("Deneme Mobil Kök", now_ - 86400, now_ + 86400 * 365);
    // The signer certificates carry this address as their distribution point, so the list has to
    // be served before a run reaches the revocation check.
    crls_.serve("/root.crl", kit::make_crl(root_.subject, root_.key, now_ - 60, now_ + 86400), kit::CrlServe::Der);
    auto folder = dravik_qes_core::app_dirs::trusted_roots_dir();
    EXPECT_TRUE(folder);
    write_text(*folder / "mobil.der", std::string(root_.der.begin(), root_.der.end()));
    // Approval ties the file name to the SHA-256 of its bytes, so the file is written first and
    // the digest is taken from the same DER.
    EXPECT_TRUE(trust_store::approve_extra_root(
        *folder, dravik_qes_core::app_dirs::sha256_hex(std::span<const std::uint8_t>(root_.der)), "mobil.der"));
    key_ = kit::make_rsa_key(2048);
    good_ = signer_cert(root_, key_, "ALİ VELİ", true, "/root.crl");
    set_signer(MobileSigner{key_, good_, std::nullopt, {}, false});
    // The server announces the hash of the notice text that the application itself holds, so the
    // notice counts as current.
    rig_.server.with_mobile([](MobileApi& m) { m.set_notice_hash(notice_hash_hex()); });
    rig_.server.add_account(ModelAccount{.email = "ali@x.com", .password = "pw", .first_name = "Ali"});
    // The client is moved out of the rig, so from here on it is reached through session_ and
    // rig_.client must not be used again.
    session_ = std::make_unique<auth::SessionManager>(rig_.runtime().executor(), std::move(rig_.client),
                                                      std::make_shared<EmptyStore>());
    // The name differs from the certificate's ALİ VELİ in case and in the double space. The
    // successful runs therefore also show that the name comparison tolerates both, including the
    // Turkish dotted capital.
    sign_in("Ali  veli");
    pdf_ = home_.path() / "belge.pdf";
    input_ = pdf_one_page();
    write_text(pdf_, input_);
    // The constructor does not create the cikti folder, so the output's parent is absent until a
    // run saves something.
    out_ = home_.path() / "cikti" / "imzali.pdf";
  }

  // Issues a signer certificate valid from an hour ago to thirty days ahead. The subject's serial
  // number is fixed, so two certificates with the same `cn` have the same subject and differ in
  // key or certificate serial. `crl` picks the revocation answer: /root.crl lists nobody,
  // /revoked.crl is served by one test with an entry, and /absent.crl is not served.
  Der signer_cert(const kit::Issued& issuer, const kit::Key& key, const std::string& cn, bool qualified,
                  const std::string& crl) {
    kit::CertSpec spec;
    spec.subject = {{"C", "TR"}, {"serialNumber", "TCKTR12345678901"}, {"CN", cn}};
    spec.not_before = now_ - 3600;
    spec.not_after = now_ + 86400 * 30;
    spec.extensions = {{"keyUsage", "critical,nonRepudiation"}};
    // Not qualified: neither the Turkish qualified policy nor the QC statements.
    if (qualified) {
      spec.extensions.emplace_back("certificatePolicies", "2.16.792.1.2.1.1.5.7.1.1");
      spec.extensions.emplace_back("1.3.6.1.5.5.7.1.3", "DER:30143008060604008E4601013008060604008E460104");
    }
    spec.extensions.emplace_back("crlDistributionPoints", "URI:" + crls_.url(crl));
    return kit::issue(issuer, spec, key).der;
  }

  void set_signer(MobileSigner s) {
    rig_.server.with_mobile([&](MobileApi& m) { m.set_signer("ali@x.com", s); });
  }
  // Queues how the phone answers. Without a queued script the server still delivers a signature,
  // which the B-B and B-T test relies on.
  void phone(PhoneScript script) {
    rig_.server.with_mobile([&](MobileApi& m) { m.queue_script(script); });
  }

  void sign_in(const std::string& display_name) {
    rig_.run(finished(session_->set_signed_in(auth::AuthStatus{true, "ali@x.com", display_name, false, "none"},
                                              rig_.server.issue_access_token("ali@x.com"))));
  }

  // A request that passes the checks, for tests to spoil in one place. The rectangle is given as
  // fractions of the page: on 595 by 842 points, 0.3 by 0.08 comes to about 178.5 by 67.4 points,
  // with its corner a tenth in from the edges.
  sign::SignPdfMobilRequest request(const std::string& level = "B-B") {
    sign::SignPdfMobilRequest r;
    r.pdf_path = pdf_.string();
    r.field.page = 0;
    r.field.rect = {0.1, 0.1, 0.3, 0.08};
    r.field.geom = {0, 0, 0, 595, 842};
    r.appearance = dravik_qes_core::appearance::policy_from_wire(dravik_qes_core::appearance::default_appearance_wire());
    r.level = level;
    r.operator_name = "TURKCELL";
    r.notice_accepted = true;
    return r;
  }

  // Wires the signing code to the loopback server, the scripted dialog, the event list and the
  // virtual clock. It holds plain pointers to the rig and the session, so a run must end before
  // the fixture goes. The control and the clock are shared by all services built in one test,
  // which is how a cancel reaches a run and a second run notices the first.
  MobilSignServices services() {
    MobilSignServices s;
    s.finish.rt = &rig_.runtime();
    s.finish.session = session_.get();
    s.finish.api_origin = rig_.server.origin();
    s.finish.api_ca_file = rig_.server.ca_file();
    // The dialog's answer is copied at this point, so save_to_ has to be set before services() or
    // run() is called.
    const std::optional<std::string> target = save_to_;
    // This lambda is a coroutine, and its captures live in the closure rather than in the
    // coroutine's frame. The function object holding it has to outlast the dialog call.
    s.finish.save_dialog = [this, target](std::string name, std::string folder) -> asio::awaitable<sign::SaveAnswer> {
      suggested_.push_back(name);
      folders_.push_back(folder);
      co_return sign::SaveAnswer{target};
    };
    s.progress = [this](std::string_view event) {
      auto v = dravik_qes_core::json::parse_strict(event);
      EXPECT_TRUE(v) << event;
      std::function<void(const Value&)> hook;
      {
        // The lock covers the append and the copying of the hook, and is released before the hook
        // runs. A hook may start a second signature or wait for other work, and holding the mutex
        // meanwhile could block another progress call for good.
        std::lock_guard lock(events_.m);
        events_.list.push_back(*v);
        hook = events_.on_event;
      }
      if (hook) hook(*v);
      return true;
    };
    s.control = control_;
    // The switch is passed as a function and not as a value, so it is evaluated when the signing
    // code asks for it. The refusal test rewrites config.json between runs and relies on this.
    s.enabled = [] { return mobile_signing_enabled(); };
    auth::SessionManager* session = session_.get();
    runtime::Runtime* rt = &rig_.runtime();
    MobilClientSettings settings{rig_.server.origin(), rig_.server.ca_file()};
    // A failure to create the client is handed on as the call's error. The settings are captured
    // by copy because the function is called after services() has returned.
    s.make_api = [rt, session, settings]() -> std::expected<std::shared_ptr<MobilZozoApi>, MobilZozoError> {
      auto c = mobile_client_new(*rt, session_token_source(*session), settings);
      if (!c) return std::unexpected(c.error());
      return std::make_shared<MobilClientApi>(*c);
    };
    s.keys = session_key_source(*session_);
    s.clock = clock_;
    return s;
  }

  // Builds fresh services for each call, so changes to save_to_ between runs take effect. The
  // local object stays alive until rig_.run returns, which the signature needs for its callbacks.
  std::expected<sign::SignPdfResult, std::string> run(sign::SignPdfMobilRequest req) {
    MobilSignServices s = services();
    return rig_.run(sign_pdf_mobil(s, std::move(req)));
  }

  // The error codes of the sign_pdf entries in the audit log, oldest first, so back() belongs to
  // the latest refusal. Steps of a successful run, such as MOBIL_ZOZO_REQUESTED_TURKCELL, are also
  // recorded as errors and appear here. Lines that do not parse or have another action are passed
  // over.
  std::vector<std::string> audit_errors() {
    std::vector<std::string> out;
    std::string log = read_text(home_.data_dir() / "audit.log");
    std::size_t at = 0;
    while (at < log.size()) {
      std::size_t end = log.find('\n', at);
      // For a last line without a newline `end` is npos; the length is then larger than what is
      // left, and substr stops at the end of the log.
      auto v = dravik_qes_core::json::parse_strict(log.substr(at, end - at));
      if (v && v->contains("error") && (*v)["action"] == "sign_pdf") out.push_back((*v)["error"].get<std::string>());
      at = end == std::string::npos ? log.size() : end + 1;
    }
    return out;
  }

  // Counts since the fixture was built, not since the last run. Tests with several runs take the
  // number beforehand and compare the difference.
  std::size_t count(const std::string& path) { return rig_.server.requests_to(kApi + path).size(); }
  std::vector<RecordedRequest> mobile_requests() {
    std::vector<RecordedRequest> out;
    for (auto& r : rig_.server.requests()) {
      if (r.path.starts_with(kApi)) out.push_back(r);
    }
    return out;
  }
  // The path of the first session request, without the API prefix but with any ending, such as
  // /sessions/ID/abandon. It is empty if there was none. In a test with several runs it keeps
  // pointing at the first session.
  std::string session_path() {
    for (auto& r : mobile_requests()) {
      if (r.path.starts_with(kApi + "/sessions/")) return r.path.substr(kApi.size());
    }
    return {};
  }
  // Finds the full session by the short id carried in the awaiting_phone event, so a hook can
  // script answers before the first status request is made. Unlike session_path() it returns the
  // path with the API prefix, and it is empty when no id starts with the given text.
  std::string session_path_from_short(const std::string& short_id) {
    std::string path;
    rig_.server.with_mobile([&](MobileApi& m) {
      for (const auto& [id, session] : m.sessions()) {
        if (id.starts_with(short_id)) path = kApi + "/sessions/" + id;
      }
    });
    return path;
  }
  // What a refusal must leave behind: the source byte for byte, no output, and no name containing
  // .tmp anywhere under the home folder. It does not suit a test that alters the source itself.
  void expect_nothing_written() {
    EXPECT_EQ(read_text(pdf_), input_);
    EXPECT_FALSE(fs::exists(out_));
    for (const auto& e : fs::recursive_directory_iterator(home_.path())) {
      EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    }
  }

  // Members are built in this order and destroyed in reverse. The home folder is there before the
  // rig and goes after it, and session_ goes before rig_, on whose runtime it works.
  ScratchHome home_;
  auth_test::AuthRig rig_;
  kit::CrlServer crls_;
  std::int64_t now_ = 0;
  kit::Issued root_;
  kit::Key key_;
  Der good_;
  std::unique_ptr<auth::SessionManager> session_;
  std::shared_ptr<MobilSignControl> control_ = std::make_shared<MobilSignControl>();
  std::shared_ptr<mobil_test::VirtualClock> clock_ = std::make_shared<mobil_test::VirtualClock>();
  Events events_;
  std::vector<std::string> suggested_;
  std::vector<std::string> folders_;  // where each save dialog opened
  fs::path pdf_;
  std::string input_;
  fs::path out_;
  std::optional<std::string> save_to_ = std::string();
};

// Cuts the signature out of a signed PDF and puts the bytes it covers into `ranges`. For
// /ByteRange [0 100 300 50] the covered parts are 0 to 99 and 300 to 349. The gap of 200
// characters holds the hex between angle brackets, so the hex starts at 101, is 198 long and gives
// 99 bytes. The text must contain at least one such array.
std::string cms_of(const std::string& pdf, std::string& ranges) {
  std::smatch m;
  std::regex br("/ByteRange\\s*\\[\\s*(\\d+)\\s+(\\d+)\\s+(\\d+)\\s+(\\d+)\\s*\\]");
  std::string::const_iterator from = pdf.begin();
  std::string last_match;
  std::size_t a = 0, b = 0, c = 0, d = 0;
  // Each match overwrites the last, so the numbers left at the end belong to the last array in the
  // file, which is where an appended signature stands.
  while (std::regex_search(from, pdf.end(), m, br)) {
    a = std::stoul(m[1]);
    b = std::stoul(m[2]);
    c = std::stoul(m[3]);
    d = std::stoul(m[4]);
    from = m[0].second;
  }
  ranges = pdf.substr(a, b) + pdf.substr(c, d);
  std::string hex = pdf.substr(a + b + 1, c - (a + b) - 2);
  std::string der;
  // Zero padding after the structure is decoded too, so the result may be longer than the CMS
  // message itself.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) der.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return der;
}

// Runs both levels in one fixture. The event list and the output file are cleared each round,
// while the audit log and the server's records carry on, so the final audit counts are two, one
// per level.
TEST_F(MobilSign, SignsAtBbAndBtThroughTheFinishingStep) {
  const std::int64_t now = now_;
  kit::CertSpec tsa_spec;
  tsa_spec.subject = {{"C", "TR"}, {"CN", "Deneme Zaman Damgası"}};
  tsa_spec.not_before = now - 3600;
  tsa_spec.not_after = now + 86400 * 30;
  // The road checks the authority's revocation too, so its certificate names the root's CRL.
  tsa_spec.extensions = {{"extendedKeyUsage", "critical,timeStamping"},
                         {"keyUsage", "critical,digitalSignature"},
                         {"crlDistributionPoints", "URI:" + crls_.url("/root.crl")}};
  kit::KitTsa tsa(kit::TsaIdentity{root_, kit::issue(root_, tsa_spec)});

  for (const std::string level : {"B-B", "B-T"}) {
    SCOPED_TRACE(level);
    // The order of events is compared as a whole list below, so what an earlier level left would
    // make the comparison fail.
    events_.list.clear();
    fs::remove(out_);
    save_to_ = out_.string();
    auto req = request(level);
    if (level == "B-T") {
      req.timestamp_source =
          sign::TimestampSource{sign::TimestampSource::Direct{"http://127.0.0.1:" + std::to_string(tsa.port()) + "/ts", false}};
    }
    auto result = run(std::move(req));
    ASSERT_TRUE(result) << result.error();
    const auto* done = std::get_if<sign::SignPdfResult::Signed>(&result->value);
    ASSERT_NE(done, nullptr) << sign::sign_pdf_result_json(*result).dump();
    EXPECT_EQ(done->achieved_level, level);
    EXPECT_EQ(done->gate_warning, std::optional<std::string>("Sertifikanız, bu bilgisayara sonradan eklenen bir kökle doğrulandı."));
    // The page's "İmzalayan: …" line: the certificate's common name as it stands in the certificate.
    EXPECT_EQ(done->signer_name, std::optional<std::string>("ALİ VELİ"));
    EXPECT_EQ(sign::sign_pdf_result_json(*result).at("signer_name"), "ALİ VELİ");
    // The save dialog opened in the document's own folder.
    ASSERT_FALSE(folders_.empty());
    EXPECT_EQ(folders_.back(), pdf_.parent_path().string());

    // The full order of a good run; B-T adds the timestamp between cancel_closed and saving. The
    // fixed positions 3 and 5 used below are digest_ready and awaiting_phone, so a new event
    // before them means changing those numbers too.
    std::vector<std::string> want = {"step_started:document_check", "step_started:operator_query",
                                     "step_started:sending_request", "digest_ready", "step_started:awaiting_phone",
                                     "awaiting_phone", "step_started:cert_check", "cancel_closed"};
    if (level == "B-T") want.push_back("step_started:timestamp");
    want.push_back("step_started:saving");
    EXPECT_EQ(events_.kinds(), want);
    const Value& ready = events_.list[3];
    const Value& waiting = events_.list[5];
    const std::string fp = ready["fingerprint"].get<std::string>();
    // A SHA-256 digest has 64 hex digits. In sixteen groups of four with fifteen spaces between
    // them that makes 79 characters.
    EXPECT_EQ(fp.size(), 79u);
    EXPECT_EQ(waiting["fingerprint"], fp);
    EXPECT_EQ(waiting["timeout_secs"], 195);
    // Position 1 is right after the opening brace, so the type and then the fingerprint have to be
    // the first two keys of the event.
    EXPECT_EQ(waiting.dump().find("\"type\":\"awaiting_phone\",\"fingerprint\""), 1u);

    // The server got the operator, then the digest of the signed attributes and nothing of the document.
    auto sign_req = rig_.server.requests_to(kApi + "/sign").back();
    auto body = dravik_qes_core::json::parse_strict(sign_req.body);
    auto digest = dravik_qes_core::util::base64_decode((*body)["digestB64"].get<std::string>());
    ASSERT_TRUE(digest);
    std::string hex = dravik_qes_core::app_dirs::sha256_hex(std::string_view("")).substr(0, 0);
    for (auto byte : *digest) {
      char buf[3];
      std::snprintf(buf, sizeof buf, "%02x", byte);
      hex += buf;
    }
    std::string spaced;
    // Rebuilds the fingerprint from the digest the server received. Equality means the user
    // compares, on screen and phone, the very value that was sent for signing.
    for (std::size_t i = 0; i < hex.size(); i += 4) spaced += (i ? " " : "") + hex.substr(i, 4);
    EXPECT_EQ(spaced, fp);
    EXPECT_EQ(rig_.server.requests_to(kApi + "/prepare").back().body, "{\"operator\":\"TURKCELL\"}");
    // A base64 SHA-256 digest takes 44 characters, so genuine request bodies fit well below this
    // bound.
    for (const auto& r : mobile_requests()) EXPECT_LT(r.body.size(), 400u) << r.path;

    const std::string out = read_text(out_);
    // The signature is added after the original bytes, so the source is a prefix of the result.
    EXPECT_TRUE(out.starts_with(input_));
    auto pdfsig = run_process({"/usr/bin/pdfsig", out_.string()}, {}, std::chrono::seconds(60));
    EXPECT_NE(pdfsig.out.find("Signature is Valid."), std::string::npos) << pdfsig.out;
    EXPECT_NE(pdfsig.out.find("ALİ VELİ"), std::string::npos) << pdfsig.out;
    auto qpdf = run_process({"/usr/bin/qpdf", "--check", out_.string()}, {}, std::chrono::seconds(60));
    EXPECT_EQ(qpdf.exit_code, std::optional<int>(0)) << qpdf.out << qpdf.err;
    std::string ranges;
    std::string cms = cms_of(out, ranges);
    write_text(home_.path() / "sig.der", cms);
    write_text(home_.path() / "ranges.bin", ranges);
    // The covered bytes are passed as detached content, and -binary keeps openssl from converting
    // line ends in them. With -noverify the signer's chain is not checked, so a zero exit speaks
    // for the signature over these bytes; the test root would be unknown to openssl.
    auto verify = run_process({"/usr/bin/openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in",
                               (home_.path() / "sig.der").string(), "-content", (home_.path() / "ranges.bin").string(),
                               "-noverify", "-out", "/dev/null"},
                              {}, std::chrono::seconds(60));
    EXPECT_EQ(verify.exit_code, std::optional<int>(0)) << verify.out << verify.err;
    EXPECT_EQ(read_text(pdf_), input_);
  }
  auto audit = audit_errors();
  EXPECT_EQ(std::count(audit.begin(), audit.end(), "MOBIL_ZOZO_REQUESTED_TURKCELL"), 2);
  EXPECT_EQ(std::count(audit.begin(), audit.end(), "MOBIL_ZOZO_SIGNATURE_RECEIVED_TURKCELL"), 2);
  EXPECT_TRUE(rig_.server.violations().empty());
  EXPECT_FALSE(control_->busy.load());
}

// The server's chain certificates go into the signed file only when they chain by signature from the signer's: a
// certificate that only bears the issuer's name (another key) is left out, the real issuer is kept.
TEST_F(MobilSign, OnlyChainCertificatesThatVerifyGoIntoTheSignature) {
  const kit::Issued name_only = kit::make_root("Deneme Mobil Kök", now_ - 86400, now_ + 86400 * 365);
  // The names have to be equal. Otherwise the certificate could be left out for its name, and the
  // test would say nothing about the check by signature.
  ASSERT_EQ(name_only.subject, root_.subject);
  // The look-alike comes before the real issuer, so taking the first certificate with a fitting
  // name would pick the wrong one.
  set_signer(MobileSigner{key_, good_, std::nullopt, {name_only.der, root_.der}, false});
  save_to_ = out_.string();
  auto result = run(request("B-B"));
  ASSERT_TRUE(result) << result.error();
  ASSERT_NE(std::get_if<sign::SignPdfResult::Signed>(&result->value), nullptr)
      << sign::sign_pdf_result_json(*result).dump();
  std::string ranges;
  const std::string cms = cms_of(read_text(out_), ranges);
  // Looks for the certificate's DER bytes unchanged inside the CMS message, which is enough to
  // tell whether it was embedded.
  auto holds = [&cms](const Der& der) { return cms.find(std::string(der.begin(), der.end())) != std::string::npos; };
  EXPECT_TRUE(holds(good_));
  EXPECT_TRUE(holds(root_.der));
  EXPECT_FALSE(holds(name_only.der));
}

// Each case spoils one thing in a fresh request or in the surrounding state. The order matters
// after the table: the name is restored before the switch is tried and the switch before the
// sign-out, so each refusal has a single cause.
TEST_F(MobilSign, RefusalsBeforeAnythingIsSent) {
  save_to_ = out_.string();
  const fs::path certified = home_.path() / "sertifikali.pdf";
  const std::string certified_bytes = pdf_certified();
  write_text(certified, certified_bytes);
  struct Case {
    const char* name;
    std::function<void(sign::SignPdfMobilRequest&)> change;
    std::string error;
  };
  const Case cases[] = {
      {"lower-case operator", [](auto& r) { r.operator_name = "turkcell"; },
       "Bu operatör için Mobil Zozo şu anda kullanılamıyor."},
      {"no notice consent", [](auto& r) { r.notice_accepted = false; },
       "Devam etmek için Mobil Zozo bilgilendirmesini okuduğunuzu belirtin."},
      {"unknown level", [](auto& r) { r.level = "B-XL"; }, "Bu imza türü henüz desteklenmiyor."},
      {"role text not the one shown",
       [](auto& r) {
         // The role to be written and the text reported as shown differ, which has to stop the
         // signature before the user approves something other than what was on screen.
         r.field.role = "Onaylayan";
         r.shown_reason = "Hazırlayan";
       },
       "İmzaya yazılacak rol metni ekranda gösterilenle aynı değil. Şablonu yeniden seçip tekrar deneyin."},
      {"changed document", [](auto& r) { r.expected_sha256 = std::string(64, 'a'); },
       "Belge açıldıktan sonra değişmiş. Lütfen dosyayı yeniden açıp tekrar imzalayın."},
      {"certified document", [&](auto& r) { r.pdf_path = certified.string(); },
       "Bu belge, önceki bir imza tarafından yeni imzalara kapatılmış. Zozo eklenirse doğrulama araçları o imzayı "
       "geçersiz gösterir. Belge imzalanmadı."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto req = request();
    c.change(req);
    auto r = run(std::move(req));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  // A blank account name.
  sign_in("   ");
  auto blank = run(request());
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(),
            "Hesabınızda ad bilgisi yok. Mobil Zozo için hesabınızdaki adı sertifikanızdaki adla aynı olacak şekilde "
            "girip tekrar deneyin.");
  // Without a proper name the next calls could be refused for the blank account instead of the
  // switch.
  sign_in("Ali Veli");
  // The switch: absent, or a string.
  for (const char* config : {"{}", "{\"mobil_zozo_enabled\":\"true\"}"}) {
    write_text(home_.data_dir() / "config.json", config);
    auto r = run(request());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Mobil imza bu sürümde kullanılamıyor.");
  }
  // Switched on again, because a disabled feature would hide the refusal for being signed out.
  write_text(home_.data_dir() / "config.json", "{\"mobil_zozo_enabled\":true}");
  // Signed out.
  rig_.run(finished(session_->set_signed_out()));
  auto out = run(request());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "İmzalamak için lütfen önce giriş yapın.");

  // Covers all calls above together: none of them, not even the certified or changed document, led
  // to a request to the mobile API.
  EXPECT_TRUE(mobile_requests().empty());
  auto audit = audit_errors();
  // The comparison is exact, so it also fixes which refusals are not recorded: the operator, the
  // consent, the level, the switch and the missing sign-in leave no entry.
  EXPECT_EQ(audit, (std::vector<std::string>{"ROL_ADI_GOSTERILMEDI", "DOCUMENT_CHANGED", "BELGE_SERTIFIKALI",
                                             "MOBIL_ZOZO_ACCOUNT_NAME_MISSING"}));
  EXPECT_EQ(read_text(certified), certified_bytes);
  expect_nothing_written();
  EXPECT_FALSE(control_->busy.load());
}

// Refusals that come from the server or the phone. Each case states how many signature requests
// may go out and how many sessions are abandoned, since a wrong number would mean a stray prompt
// on the phone or a session left open.
TEST_F(MobilSign, ServerRefusals) {
  save_to_ = out_.string();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;
    std::size_t signs;
    // Both time-outs send one abandon, because the server's session may still be waiting. A
    // refusal on the phone, a wrong number and a lost answer to /sign send none.
    std::size_t abandons;
  };
  // This root is not put among the approved ones, so a certificate from it is turned away after
  // /prepare and no signature is requested.
  kit::Issued stranger = kit::make_root("Tanınmayan Kök", now_ - 86400, now_ + 86400 * 365);
  const Der unknown = signer_cert(stranger, key_, "ALİ VELİ", true, "/root.crl");
  const Case cases[] = {
      {"prepare 503", [&] { rig_.server.script(kApi + "/prepare", ScriptedAnswer{503, ""}); },
       "Mobil imza servisine şu anda ulaşılamıyor, lütfen birazdan tekrar deneyin.", 0, 0},
      {"upper-case algorithm",
       [&] {
         // The algorithm name in capitals is not accepted as a variant of a known one; the run
         // ends with ALG_UNSUPPORTED before /sign.
         rig_.server.script(kApi + "/prepare",
                            ScriptedAnswer{200, "{\"prepareToken\":\"abcdefghijklmnop\",\"signerRef\":{\"certHashB64\":\"" +
                                                    dravik_qes_core::util::base64_encode(std::vector<std::uint8_t>(32)) +
                                                    "\",\"issuerDnDerB64\":\"MAA=\",\"serialDecimal\":\"1\"},"
                                                    "\"signatureAlg\":\"RSA-SHA256\"}"});
       },
       "Mobil imza sertifikanız bu işlem için desteklenmiyor. Ayrıntı için operatörünüze başvurun ya da kart ile "
       "imzalayın.",
       0, 0},
      {"unknown issuer", [&] { set_signer(MobileSigner{key_, unknown, std::nullopt, {}, false}); },
       "Hattınızın sertifikasını veren kurum bu uygulamada tanınmıyor. Kart ile imzalayın ya da uygulamayı güncelleyin.",
       0, 0},
      {"dropped sign answer",
       [&] {
         // The request did arrive, so it counts as one signature request, but the answer breaks
         // off. The caller cannot know whether the phone was prompted, and therefore the message
         // asks the user to reject a request that appears.
         rig_.server.script(kApi + "/sign", ScriptedAnswer{200, std::string(200, ' '), "application/json",
                                                           ScriptedAnswer::Mode::DropMidBody});
       },
       "İstek sunucuya ulaştırılamadı ya da yanıt alınamadı. Telefonunuzda bir imza isteği görünürse reddedin.", 1, 0},
      {"rejected on the phone", [&] { phone({PhoneScript::End::UserCancel, 1}); },
       "Zozo isteğini telefonunuzdan reddettiniz.", 1, 0},
      {"wrong number", [&] { phone({PhoneScript::End::MsisdnMismatch, 0}); },
       "Zozo, beklenen hattan gelmedi. Lütfen tekrar deneyin.", 1, 0},
      {"expired", [&] { phone({PhoneScript::End::Expire, 2}); },
       "Süre doldu. Telefonunuzda onay verilmedi. Lütfen tekrar deneyin.", 1, 1},
      {"pending forever", [&] { phone({PhoneScript::End::PendingForever, 0}); },
       "Süre doldu. Telefonunuzda onay verilmedi. Lütfen tekrar deneyin.", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t signs = count("/sign");
    std::size_t abandons = 0;
    for (auto& r : mobile_requests()) abandons += r.path.ends_with("/abandon");
    // Restores the good signer before the case is arranged, so the unknown issuer of one case does
    // not carry over to the next.
    set_signer(MobileSigner{key_, good_, std::nullopt, {}, false});
    c.arrange();
    auto r = run(request());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(count("/sign") - signs, c.signs);
    std::size_t now_abandons = 0;
    for (auto& q : mobile_requests()) {
      if (q.path.ends_with("/abandon")) {
        ++now_abandons;
        EXPECT_EQ(q.body, "{}");
      }
    }
    EXPECT_EQ(now_abandons - abandons, c.abandons);
    expect_nothing_written();
  }
  auto audit = audit_errors();
  // The audit code is the prefix MOBIL_ZOZO_ followed by the error's own code. That is why the
  // unavailable service, whose code is MOBIL_ZOZO_UNAVAILABLE, shows the prefix twice. Both
  // time-out cases share the last code.
  for (const char* code : {"MOBIL_ZOZO_MOBIL_ZOZO_UNAVAILABLE", "MOBIL_ZOZO_ALG_UNSUPPORTED", "MOBIL_ZOZO_ISSUER_UNKNOWN",
                           "MOBIL_ZOZO_SIGN_UNCONFIRMED", "MOBIL_ZOZO_USER_CANCEL", "MOBIL_ZOZO_MSISDN_MISMATCH",
                           "MOBIL_ZOZO_TIMEOUT"}) {
    EXPECT_NE(std::find(audit.begin(), audit.end(), code), audit.end()) << code;
  }
}

TEST_F(MobilSign, PassingTroubleInTheWaitIsRetried) {
  save_to_ = out_.string();
  phone({PhoneScript::End::Approve, 0});
  events_.on_event = [this](const Value& v) {
    if (v["type"] == "awaiting_phone") {
      // The session's path exists only after /sign was answered. This event comes before the first
      // status request, so the two failures scripted here meet the first two requests.
      const std::string path = session_path_from_short(v["short_id"].get<std::string>());
      rig_.server.script(path, ScriptedAnswer{503, ""});
      rig_.server.script(path, ScriptedAnswer{429, "{\"code\":\"RATE_LIMITED\"}"});
    }
  };
  auto r = run(request());
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(std::holds_alternative<sign::SignPdfResult::Signed>(r->value));
  // The 503, the 429 and then the answer with the signature. Fewer would mean a failure ended the
  // wait or was not met, more an extra request.
  EXPECT_EQ(rig_.server.requests_to(kApi + session_path()).size(), 3u);
}

}  // namespace

namespace {

// Here the phone has already signed, so what is tested is that a signature with an unacceptable
// certificate does not end up in a file. Each case swaps the server's signer, and the audit entry
// tells the causes apart.
TEST_F(MobilSign, CertificateRefusalsAfterThePhoneSigned) {
  save_to_ = out_.string();
  // The same name and issuer but a new key. The server announces good_ at first and then delivers
  // this one, so comparing names alone would not notice the exchange.
  const Der same_name = signer_cert(root_, kit::make_rsa_key(2048), "ALİ VELİ", true, "/root.crl");
  const kit::Key weak_key = kit::make_rsa_key(1024);
  const Der weak = signer_cert(root_, weak_key, "ALİ VELİ", true, "/root.crl");
  const Der not_qualified = signer_cert(root_, key_, "ALİ VELİ", false, "/root.crl");
  const Der other_cn = signer_cert(root_, key_, "AYŞE YILMAZ", true, "/root.crl");
  const Der revoked = signer_cert(root_, key_, "ALİ VELİ", true, "/revoked.crl");
  // The CRL lists the certificate's serial, so the certificate has to be issued first. The list is
  // signed by the same root, which also makes it acceptable for that issuer.
  crls_.serve("/revoked.crl", crl_revoking(root_, revoked, now_), kit::CrlServe::Der);
  const Der offline = signer_cert(root_, key_, "ALİ VELİ", true, "/absent.crl");
  // One of `error` and `cert_code` is filled. A text is expected as the call's error, a code as a
  // successful answer with the status cert_invalid.
  struct Case {
    const char* name;
    MobileSigner signer;
    std::string audit;
    std::string error;       // a text answer
    std::string cert_code;   // or a cert_invalid answer
    // Whether the audit entry names the certificate. It does once the certificate is the expected
    // one and the signature verifies, so the first two cases have none.
    bool thumbprint;
  };
  const Case cases[] = {
      {"another certificate of the same name", {key_, good_, same_name, {}, false}, "MOBIL_ZOZO_CERT_MISMATCH",
       "Kullanılan sertifika beklenen sertifikayla eşleşmiyor, lütfen tekrar deneyin.", "", false},
      {"flipped signature byte", {key_, good_, std::nullopt, {}, true}, "MOBIL_ZOZO_SIG_VERIFY_FAILED",
       "Zozo doğrulanamadı, lütfen tekrar deneyin.", "", false},
      {"1024-bit key", {weak_key, weak, std::nullopt, {}, false}, "CERT_GATE_BLOCK_WEAK_KEY", "", "WEAK_KEY", true},
      {"no QC statements", {key_, not_qualified, std::nullopt, {}, false}, "CERT_GATE_BLOCK_CERT_NOT_NES", "",
       "CERT_NOT_NES", true},
      {"another name", {key_, other_cn, std::nullopt, {}, false}, "MOBIL_ZOZO_NAME_MISMATCH",
       "Hesabınızdaki ad, mobil imza sertifikanızdaki adla aynı değil. Belge oluşturulmadı; telefonunuzda verdiğiniz "
       "onay bu belgeye uygulanmadı. Hesabınızdaki adı sertifikanızdaki adla aynı olacak şekilde güncelleyip tekrar "
       "deneyin.",
       "", true},
      {"revoked", {key_, revoked, std::nullopt, {}, false}, "CERT_GATE_BLOCK_REVOKED", "", "REVOKED", true},
      {"revocation service down", {key_, offline, std::nullopt, {}, false}, "MOBIL_ZOZO_REVOCATION_UNVERIFIED",
       "Sertifikanızın iptal durumu doğrulanamadı. Belge oluşturulmadı; telefonunuzda verdiğiniz onay bu belgeye "
       "uygulanmadı. Bağlantınızı kontrol edip tekrar deneyin.",
       "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_signer(c.signer);
    // The virtual clock keeps its sleeps across cases, so the revoked case looks only at those
    // added after this point.
    const std::size_t sleeps_before = clock_->sleeps().size();
    auto r = run(request());
    if (c.cert_code.empty()) {
      ASSERT_FALSE(r) << sign::sign_pdf_result_json(*r).dump();
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r) << r.error();
      auto json = sign::sign_pdf_result_json(*r);
      EXPECT_EQ(json["status"], "cert_invalid");
      EXPECT_EQ(json["code"], c.cert_code);
      EXPECT_EQ(json.size(), 3u) << json.dump();
    }
    auto audit = audit_errors();
    ASSERT_FALSE(audit.empty());
    EXPECT_EQ(audit.back(), c.audit);
    const std::string log = read_text(home_.data_dir() / "audit.log");
    // The log ends in a newline, so the search starts one character before it. For "a\nb\n" it
    // begins at index 2, finds the newline at 1 and returns "b\n". With a single line rfind gives
    // npos, and adding 1 wraps to 0, the start of the log.
    const std::string last = log.substr(log.rfind('\n', log.size() - 2) + 1);
    EXPECT_EQ(last.find("cert_thumbprint") != std::string::npos, c.thumbprint) << last;
    if (std::string(c.name) == "revocation service down") {
      // Three gate answers, 2 s apart.
      auto sleeps = clock_->sleeps();
      // Three answers have two waits between them, and these are the last sleeps of the run.
      std::vector<WaitClock::duration> tail(sleeps.end() - 2, sleeps.end());
      EXPECT_EQ(tail, (std::vector<WaitClock::duration>{2s, 2s}));
      EXPECT_EQ(crls_.requests("/absent.crl") >= 3u, true);
    }
    if (std::string(c.name) == "revoked") {
      // Refused at the first answer: no gate retry.
      auto sleeps = clock_->sleeps();
      // A gate retry would show as a sleep of 2 s. The shorter sleeps of the rest of the run are
      // allowed up to 200 ms.
      for (std::size_t i = sleeps_before; i < sleeps.size(); ++i) EXPECT_LE(sleeps[i], WaitClock::duration(200ms));
    }
    expect_nothing_written();
  }
}

// Places a cancel or an account change at chosen events. The event cancel_closed is the dividing
// line: a cancel before it ends the run without a file, a cancel at it no longer has an effect and
// the file is written.
TEST_F(MobilSign, CancelAndAccountChanges) {
  save_to_ = out_.string();
  // Cancel 1 s into the wait: ABANDONED, no session request, one abandon with {}.
  {
    phone({PhoneScript::End::PendingForever, 0});
    events_.on_event = [this](const Value& v) {
      if (v["type"] == "awaiting_phone") {
        auto control = control_;
        // The callback is set on the virtual clock, one second after the wait was announced, so
        // the cancel falls at the same point in each run. It holds its own share of the control.
        clock_->at(clock_->elapsed() + 1s, [control] { control->cancel->store(true); });
      }
    };
    auto r = run(request());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "İşlemden vazgeçtiniz. Telefonunuzda istek hâlâ görünüyorsa reddedin.");
    // The fixture is fresh, so the first session request belongs to this run. If it is the
    // abandon, no status request was made before the cancel.
    const std::string path = session_path();
    EXPECT_TRUE(path.ends_with("/abandon")) << path;  // the only session request is the abandon
    EXPECT_EQ(count(path), 1u);
    EXPECT_EQ(rig_.server.requests_to(kApi + path)[0].body, "{}");
    expect_nothing_written();
  }
  auto abandons = [this] {
    std::size_t n = 0;
    for (auto& r : mobile_requests()) n += r.path.ends_with("/abandon");
    return n;
  };
  struct Case {
    const char* name;
    std::string on;  // the event on which the change happens
    std::function<void()> change;
    bool written;
    std::size_t signs;
    std::string error;
  };
  // Nothing here clears the flag again. The following runs succeed or fail for their own reason
  // only because a new signature resets it at its start.
  auto cancel = [this] { control_->cancel->store(true); };
  auto sign_out = [this] {
    // Runs on a runtime thread inside the command; the sign-out runs on the other one.
    auto f = rig_.start(finished(session_->set_signed_out()));
    f.wait();
  };
  const std::string abandoned = "İşlemden vazgeçtiniz. Telefonunuzda istek hâlâ görünüyorsa reddedin.";
  const std::string changed =
      "Oturumdaki hesap değişti. Mobil imza işlemi durduruldu. Telefonunuzda bir imza isteği görünürse reddedin.";
  const Case cases[] = {
      {"cancel during prepare", "step_started:operator_query", cancel, false, 0, abandoned},
      {"cancel after the phone signed", "step_started:cert_check", cancel, false, 1, abandoned},
      {"cancel after cancel_closed", "cancel_closed", cancel, true, 1, ""},
      {"sign-out in the wait", "awaiting_phone", sign_out, false, 1, changed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sign_in("Ali Veli");
    fs::remove(out_);
    phone({PhoneScript::End::Approve, 1});
    const std::size_t signs = count("/sign");
    const std::size_t abandons_before = abandons();
    std::string on = c.on;
    auto change = c.change;
    // The hook copies the event name and the action, so it does not depend on the loop's
    // variables. The name is put together the same way as in Events::kinds().
    events_.on_event = [on, change](const Value& v) {
      std::string kind = v["type"].get<std::string>() + (v.contains("step") ? ":" + v["step"].get<std::string>() : "");
      if (kind == on) change();
    };
    auto r = run(request());
    events_.on_event = nullptr;
    if (c.written) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_TRUE(std::holds_alternative<sign::SignPdfResult::Signed>(r->value));
      EXPECT_TRUE(fs::exists(out_));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      expect_nothing_written();
    }
    EXPECT_EQ(count("/sign") - signs, c.signs);
    // Unlike the cancel during the wait above, none of these cases adds an abandon.
    EXPECT_EQ(abandons(), abandons_before);
    EXPECT_FALSE(control_->busy.load());
  }
  // Signed out between the gate and the finish: the last account check.
  sign_in("Ali Veli");
  fs::remove(out_);
  // The count of five in LateSignOut assumes one status request. If the phone stayed pending for
  // longer, further requests would ask for the key and the fifth call would no longer be the last
  // check.
  phone({PhoneScript::End::Approve, 0});
  auto keys = session_key_source(*session_);
  MobilSignServices s = services();
  // Passes the session's own key on until the fifth call and then reports no account, while the
  // session itself stays signed in. Any check added to or taken out of the signing code shifts the
  // count, and the number has to follow.
  struct LateSignOut final : AccountKeySource {
    std::shared_ptr<AccountKeySource> inner;
    int calls = 0;
    asio::awaitable<std::optional<std::string>> current_key() override {
      // The start, prepare, sign, one status request, then the last check.
      if (++calls == 5) co_return std::nullopt;
      co_return co_await inner->current_key();
    }
  };
  auto late = std::make_shared<LateSignOut>();
  late->inner = keys;
  s.keys = late;
  // Called directly and not through run(), which would build new services with the ordinary key
  // source.
  auto r = rig_.run(sign_pdf_mobil(s, request()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), changed);
  EXPECT_EQ(audit_errors().back(), "MOBIL_ZOZO_ACCOUNT_CHANGED");
  expect_nothing_written();
  // The next call runs to its end.
  phone({PhoneScript::End::Approve, 0});
  // The refused run must have released the control, or this call would be turned away as a second
  // signature in progress.
  auto next = run(request());
  ASSERT_TRUE(next) << next.error();
  EXPECT_TRUE(fs::exists(out_));
}

// Starts a second signature from inside the first one's event hook, while the first is sure to be
// waiting for the phone.
TEST_F(MobilSign, OneAtATime) {
  save_to_ = out_.string();
  phone({PhoneScript::End::Approve, 0});
  std::optional<std::expected<sign::SignPdfResult, std::string>> second;
  events_.on_event = [this, &second](const Value& v) {
    if (v["type"] == "awaiting_phone" && !second) {
      MobilSignServices s = services();
      auto f = rig_.start(sign_pdf_mobil(s, request()));
      // The first run is held in its progress callback until this returns. The second therefore
      // has to be refused at once; if it queued behind the first, neither would finish.
      second = f.get();
    }
  };
  auto first = run(request());
  events_.on_event = nullptr;
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(std::holds_alternative<sign::SignPdfResult::Signed>(first->value));
  ASSERT_TRUE(second);
  ASSERT_FALSE(*second);
  EXPECT_EQ(second->error(), "Devam eden bir mobil imza işlemi var. Önce onu tamamlayın ya da vazgeçin.");
  // One request in total, so the second call was refused before it contacted the server.
  EXPECT_EQ(count("/prepare"), 1u);
  // After the first ends, a new call starts normally.
  fs::remove(out_);
  phone({PhoneScript::End::Approve, 0});
  auto third = run(request());
  ASSERT_TRUE(third) << third.error();
  EXPECT_TRUE(fs::exists(out_));
}

// The source is read once, mapped, and the signed file is copied from that mapping: a source changed by
// someone else after it was checked, at any step up to the save, is refused and nothing is written. A change
// before the revision is prepared is seen there, so nothing reaches the phone.
TEST_F(MobilSign, ASourceChangedAfterItWasCheckedIsNotSigned) {
  // Four kinds of change at three moments give twelve runs in one fixture. Each one is refused
  // with the same text and audit code, whatever the change was.
  save_to_ = out_.string();
  struct Change {
    const char* what;
    std::function<void(const fs::path&)> apply;
  };
  const Change changes[] = {
      {"extended", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) + 7); }},
      {"truncated", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) - 7); }},
      {"rewritten in place",
       [](const fs::path& p) {
         // Overwrites a single byte at offset 20, so the file keeps its length and stays the same
         // file. Checking the size or the identity alone would miss it.
         int fd = ::open(p.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::pwrite(fd, "Z", 1, 20), 1);
         struct timespec times[2] = {{0, UTIME_OMIT}, {1000, 1}};  // a coarse clock cannot hide the write
         ASSERT_EQ(::futimens(fd, times), 0);
         ::close(fd);
       }},
      {"replaced by rename",
       [this](const fs::path& p) {
         // The new file has the same bytes and length, yet the run is refused. Comparing contents
         // is thus not what decides; the path has to lead to the same file as before.
         write_text(p.string() + ".yeni", input_);
         fs::rename(p.string() + ".yeni", p);
       }},
  };
  struct When {
    const char* on;  // the event at which the source changes
    std::size_t signs;
  };
  // A change during the operator query comes before the digest is sent, so no signature is
  // requested. At the two later events the phone was already asked, hence one request, but still
  // no file.
  const When whens[] = {{"step_started:operator_query", 0}, {"awaiting_phone", 1}, {"step_started:saving", 1}};
  const std::string text = "Belge açıldıktan sonra değişmiş. Lütfen dosyayı yeniden açıp tekrar imzalayın.";
  for (const When& when : whens) {
    for (const Change& change : changes) {
      SCOPED_TRACE(std::string(change.what) + " at " + when.on);
      // Undoes the previous round's change, so each run starts from the intact document.
      write_text(pdf_, input_);
      fs::remove(out_);
      phone({PhoneScript::End::Approve, 0});
      const std::size_t signs = count("/sign");
      const fs::path source = pdf_;
      const std::string on = when.on;
      auto apply = change.apply;
      events_.on_event = [on, apply, source](const Value& v) {
        std::string kind = v["type"].get<std::string>() + (v.contains("step") ? ":" + v["step"].get<std::string>() : "");
        if (kind == on) apply(source);
      };
      auto r = run(request());
      events_.on_event = nullptr;
      ASSERT_FALSE(r) << sign::sign_pdf_result_json(*r).dump();
      EXPECT_EQ(r.error(), text);
      EXPECT_EQ(audit_errors().back(), "DOCUMENT_CHANGED");
      EXPECT_EQ(count("/sign") - signs, when.signs);
      EXPECT_FALSE(fs::exists(out_));
      // The parts of expect_nothing_written() that apply here. Its comparison of the source would
      // fail, because this test has changed the source on purpose.
      for (const auto& e : fs::recursive_directory_iterator(home_.path())) {
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
      }
      EXPECT_FALSE(control_->busy.load());
    }
  }
  // The source as it was signs again.
  write_text(pdf_, input_);
  phone({PhoneScript::End::Approve, 0});
  auto next = run(request());
  ASSERT_TRUE(next) << next.error();
  EXPECT_TRUE(read_text(out_).starts_with(input_));
}

}  // namespace

#include "dispatch/invoke_handler.h"
#include "support/shell_rig.h"

namespace {

// The three commands through the dispatcher: window rules, the options answer, the cancel command and a
// whole signature with the page's progress channel and the host's save dialog.
class MobilCommands : public MobilSign {
 protected:
  // The dispatcher gets the fixture's own session, control and clock, so a test can watch and
  // steer from outside what the commands do.
  MobilCommands() {
    shell_.context.server_origin = rig_.server.origin();
    shell_.context.server_ca_file = rig_.server.ca_file();
    // The deleter does nothing because session_ remains the owner. This holds since shell_ belongs
    // to the derived class and is destroyed before the fixture's members.
    shell_.state.manage("SessionManager", std::shared_ptr<auth::SessionManager>(session_.get(), [](auto*) {}));
    shell_.state.manage("MobilSignControl", control_);
    shell_.state.manage("WaitClock", std::static_pointer_cast<WaitClock>(clock_));
  }
  // Sends a command from the main window and waits for its answer in real time, up to two minutes.
  // If none comes, the failure is noted and a null value returned, so the caller's checks fail
  // rather than the process.
  Value call(const std::string& cmd, const std::string& args = "{}") {
    auto id = shell_.send("main", cmd, args);
    auto a = shell_.host.wait_answer(id, std::chrono::seconds(120));
    EXPECT_TRUE(a) << cmd;
    return a ? *a : Value();
  }
  dravik_test::ShellRig shell_;
};

TEST_F(MobilCommands, OptionsAnswers) {
  // The complete answer when the feature cannot be offered, compared as text, so the order of the
  // keys counts too. The texts for the page are included even then.
  const std::string unavailable =
      "{\"available\":false,\"operators\":[],\"phone_verified\":false,\"masked_phone\":null,\"notice_current\":false,"
      "\"notice_text\":" + Value(mobil_notice_text()).dump() +
      ",\"notice_outdated_text\":\"Mobil Zozo bilgilendirme metni güncellendi. Devam etmek için uygulamayı "
      "güncelleyin.\",\"phone_not_verified_text\":\"Mobil Zozo için hesabınızda doğrulanmış bir cep telefonu "
      "numarası olmalıdır. Numaranızı hesap ayarlarınızdan doğrulayabilirsiniz.\"}";
  // The masked number has a blank on either side here, while the answer below is expected without
  // them, so the command trims it.
  auto options_body = [&](const std::string& ops, bool verified) {
    return "{\"operators\":" + ops + ",\"phoneVerified\":" + (verified ? "true" : "false") +
           ",\"maskedPhone\":\" *** ** 12 \",\"notice\":{\"version\":\"1.0\",\"hash\":\"" + notice_hash_hex() + "\"}}";
  };
  // Off: no snapshot, no request.
  write_text(home_.data_dir() / "config.json", "{\"mobil_zozo_enabled\":false}");
  Value a = call("mobil_zozo_secenekleri");
  EXPECT_EQ(a["ok"], true);
  EXPECT_EQ(a["value"].dump(), unavailable);
  write_text(home_.data_dir() / "config.json", "{\"mobil_zozo_enabled\":true}");

  // The server sends only codes; the labels are added by the application. The two orders check
  // that the server's order is kept and not sorted.
  const std::string turkcell_first =
      "[{\"value\":\"TURKCELL\",\"label\":\"Turkcell\"},{\"value\":\"TURKTELEKOM\",\"label\":\"Türk Telekom\"}]";
  const std::string telekom_first =
      "[{\"value\":\"TURKTELEKOM\",\"label\":\"Türk Telekom\"},{\"value\":\"TURKCELL\",\"label\":\"Turkcell\"}]";
  struct Case {
    const char* name;
    std::optional<ScriptedAnswer> answer;
    std::string operators;  // empty: unavailable
    bool verified;
  };
  const Case cases[] = {
      {"turkcell first", ScriptedAnswer{200, options_body("[{\"value\":\"TURKCELL\"},{\"value\":\"TURKTELEKOM\"}]", true)},
       turkcell_first, true},
      {"telekom first", ScriptedAnswer{200, options_body("[{\"value\":\"TURKTELEKOM\"},{\"value\":\"TURKCELL\"}]", true)},
       telekom_first, true},
      {"unverified phone stays available", ScriptedAnswer{200, options_body("[{\"value\":\"TURKCELL\"}]", false)},
       "[{\"value\":\"TURKCELL\",\"label\":\"Turkcell\"}]", false},
      {"unknown codes only", ScriptedAnswer{200, options_body("[{\"value\":\"VODAFONE\"}]", true)}, "", false},
      {"failed call", ScriptedAnswer{503, ""}, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig_.server.script(kApi + "/options", *c.answer);
    Value v = call("mobil_zozo_secenekleri")["value"];
    // A successful answer with nothing but unknown operators gives the same result as a failed
    // call, as there would be nothing to choose from.
    if (c.operators.empty()) {
      EXPECT_EQ(v.dump(), unavailable);
    } else {
      EXPECT_EQ(v["available"], true);
      EXPECT_EQ(v["operators"].dump(), c.operators);
      EXPECT_EQ(v["phone_verified"], c.verified);
      EXPECT_EQ(v["masked_phone"], "*** ** 12");
      EXPECT_EQ(v["notice_current"], true);
    }
  }
  // One request per case. The call made while the switch was off is not among them.
  EXPECT_EQ(count("/options"), std::size(cases));
  // Signed out: no request.
  rig_.run(finished(session_->set_signed_out()));
  EXPECT_EQ(call("mobil_zozo_secenekleri")["value"].dump(), unavailable);
  EXPECT_EQ(count("/options"), std::size(cases));
  // Another window.
  std::uint64_t id = 900;
  const std::string sign_args = "{\"request\":{\"pdf_path\":\"x.pdf\",\"field\":{},\"appearance\":{},\"operator\":\"TURKCELL\"},\"progress\":\"__CHANNEL__:3\"}";
  for (const char* cmd : {"mobil_zozo_secenekleri", "mobil_zozo_vazgec", "sign_pdf_mobil"}) {
    ipc::Call c{cmd, ipc::ArgsText(std::string(cmd) == "sign_pdf_mobil" ? sign_args : "{}"), ipc::WebviewRef{"system-check", "system-check", &shell_.host},
                ipc::Responder(&shell_.host, "system-check", ++id, cmd)};
    shell_.dispatcher->invoke_handler(std::move(c));
    auto refused = shell_.host.wait_answer(id);
    ASSERT_TRUE(refused) << cmd;
    EXPECT_EQ((*refused)["value"], "Bu işlem bu pencereden yapılamaz.") << cmd;
  }
  // Had the cancel command run from the other window, the flag would be set by now.
  EXPECT_FALSE(control_->cancel->load());
}

TEST_F(MobilCommands, SignsThroughTheDispatcher) {
  // A cancel with nothing running has no effect on the next signature.
  Value v = call("mobil_zozo_vazgec");
  EXPECT_EQ(v["ok"], true);
  EXPECT_TRUE(v["value"].is_null());
  // The command sets the flag although nothing is running. The signature below still succeeds, so
  // a run has to clear the flag when it starts.
  EXPECT_TRUE(control_->cancel->load());

  shell_.host.save_answer = out_.string();
  phone({PhoneScript::End::Approve, 1});
  Value req = Value::object();
  req["pdf_path"] = pdf_.string();
  // The wire form of the field that request() fills in directly: the rectangle as fractions and
  // the page geometry in named members.
  req["field"] = *dravik_qes_core::json::parse_strict(
      R"({"page":0,"rect_fraction":{"x":0.1,"y":0.1,"w":0.3,"h":0.08},"page_geom":{"wm":595,"hm":842,"rotate":0,"llx":0,"lly":0}})");
  req["appearance"] = *dravik_qes_core::json::parse_strict(
      R"({"text_lines":[],"layout":"image-left","image_ratio":30,"border":true})");
  req["operator"] = "TURKTELEKOM";
  req["notice_accepted"] = true;
  Value args = Value::object({{"request", req}, {"progress", "__CHANNEL__:7"}});
  Value a = call("sign_pdf_mobil", args.dump());
  ASSERT_EQ(a["ok"], true) << a.dump();
  EXPECT_EQ(a["value"]["status"], "signed") << a.dump();
  EXPECT_TRUE(fs::exists(out_));
  std::vector<std::string> kinds;
  for (const auto& m : shell_.host.messages("main", "channel")) {
    if (m.contains("message")) kinds.push_back(m["message"]["type"].get<std::string>());
  }
  // The nine events of a run without a timestamp, by type alone. The request names no level, so
  // leaving it out gives a signature without that step.
  EXPECT_EQ(kinds, (std::vector<std::string>{"step_started", "step_started", "step_started", "digest_ready",
                                             "step_started", "awaiting_phone", "step_started", "cancel_closed",
                                             "step_started"}));
  auto audit = audit_errors();
  EXPECT_NE(std::find(audit.begin(), audit.end(), "MOBIL_ZOZO_REQUESTED_TURKTELEKOM"), audit.end());
  EXPECT_EQ(rig_.server.requests_to(kApi + "/prepare").back().body, "{\"operator\":\"TURKTELEKOM\"}");
}

}  // namespace

namespace {

// Two refusals of different kinds, an unavailable service and a signature that does not verify,
// each have to produce a report with its code. The local sink stands in for the report server.
TEST_F(MobilSign, RefusalsReachTheCrashReportWhenConsentWasGiven) {
  HttpSink sink;
  {
    auto options = telemetry::default_crash_client_options();
    options.dsn = "http://0123456789abcdef0123456789abcdef@127.0.0.1:" + std::to_string(sink.port()) + "/3";
    auto client = telemetry::init_telemetry(2, options);
    ASSERT_TRUE(client);
    rig_.server.script(kApi + "/prepare", ScriptedAnswer{503, ""});
    EXPECT_FALSE(run(request()));
    set_signer(MobileSigner{key_, good_, std::nullopt, {}, true});
    phone({PhoneScript::End::Approve, 0});
    EXPECT_FALSE(run(request()));
    // Waits for the reports to leave before the client is destroyed at the end of this block;
    // after that the sink can be read.
    client->flush(dravik_test::kLongWait);
  }
  auto reqs = sink.wait_for(2, dravik_test::kLongWait);
  std::string all;
  for (const auto& r : reqs) all += r.body;
  EXPECT_NE(all.find("mobil_zozo: MOBIL_ZOZO_UNAVAILABLE"), std::string::npos) << all;
  EXPECT_NE(all.find("mobil_zozo: SIG_VERIFY_FAILED"), std::string::npos) << all;
  EXPECT_EQ(all.find("x7Q"), std::string::npos);  // no token
}

}  // namespace

#include "kit/log_capture.h"

namespace {

// An options call that fails with 429 must leave exactly one line with the error code in the log.
// The answer's detail text carries the marker x7Q, which shows at once if the body was logged.
TEST(MobilOptions, AFailedCallLeavesOneInfoEventAndNoSecret) {
  const std::string log = dravik_test::capture_log("trace", [] {
    auth_test::AuthRig rig;
    rig.server.add_account(ModelAccount{.email = "ali@x.com", .password = "pw", .first_name = "Ali"});
    auth::SessionManager session(rig.runtime().executor(), std::move(rig.client), std::make_shared<EmptyStore>());
    rig.run(finished(session.set_signed_in(auth::AuthStatus{true, "ali@x.com", "Ali", false, "none"},
                                           rig.server.issue_access_token("ali@x.com"))));
    rig.server.script(kApi + "/options", ScriptedAnswer{429, "{\"code\":\"RATE_LIMITED\",\"detail\":\"gövde-x7Q\"}"});
    runtime::Runtime* rt = &rig.runtime();
    MobilClientSettings settings{rig.server.origin(), rig.server.ca_file()};
    MobilApiFactory factory = [rt, &session, settings]() -> std::expected<std::shared_ptr<MobilZozoApi>, MobilZozoError> {
      auto c = mobile_client_new(*rt, session_token_source(session), settings);
      if (!c) return std::unexpected(c.error());
      return std::make_shared<MobilClientApi>(*c);
    };
    Value v = rig.run(mobil_zozo_secenekleri(true, &session, factory));
    // The body runs in a child process, where a failed expectation would not reach the parent's
    // result, so a wrong answer ends the process instead.
    if (v["available"] != false) std::abort();
  });
  std::size_t count = 0;
  // The first search asks for the code as well, the following ones only for the start of the
  // message. A second line with any other code therefore also raises the count above one.
  for (std::size_t at = log.find("mobil imza seçenekleri alınamadı: kod=RATE_LIMITED"); at != std::string::npos;
       at = log.find("mobil imza seçenekleri alınamadı", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 1u) << log;
  EXPECT_EQ(log.find("x7Q"), std::string::npos) << log;
  EXPECT_EQ(log.find("mobil-imza"), std::string::npos) << log;
}

}  // namespace

namespace {

// A whole mobile signature at B-LT (timestamp, long-term data, save) in a child logging at trace: the run logs
// its steps, but never the access token, an address, a request body, the digest or the session's id.
TEST(MobilSignTrace, AWholeRunLogsNoSecretAtTrace) {
  // The child cannot hand variables back, so it leaves its result and the list of secrets in this
  // folder. The process id in the name keeps parallel test runs apart.
  const fs::path seen = fs::path(::testing::TempDir()) / ("mobil-trace-" + std::to_string(::getpid()));
  fs::remove_all(seen);
  fs::create_directories(seen);
  const std::string log = dravik_test::capture_log("trace", [seen] {
    // Uses the fixture without the test runner, inside the child. TestBody has to be defined since
    // it is pure virtual in the base, and the fixture's constructor does the whole set-up.
    struct WholeRun : MobilSign {
      void TestBody() override {}
      void go(const fs::path& seen) {
        kit::CertSpec tsa_spec;
        tsa_spec.subject = {{"C", "TR"}, {"CN", "Deneme Zaman Damgası"}};
        tsa_spec.not_before = now_ - 3600;
        tsa_spec.not_after = now_ + 86400 * 30;
        tsa_spec.extensions = {{"extendedKeyUsage", "critical,timeStamping"},
                               {"keyUsage", "critical,digitalSignature"},
                               {"crlDistributionPoints", "URI:" + crls_.url("/root.crl")}};
        kit::KitTsa tsa(kit::TsaIdentity{root_, kit::issue(root_, tsa_spec)});
        save_to_ = out_.string();
        auto req = request("B-LT");
        const std::string tsa_url = "http://127.0.0.1:" + std::to_string(tsa.port()) + "/ts";
        req.timestamp_source = sign::TimestampSource{sign::TimestampSource::Direct{tsa_url, false}};
        auto result = run(std::move(req));
        const auto* done = result ? std::get_if<sign::SignPdfResult::Signed>(&result->value) : nullptr;
        std::string found = done ? "signed " + done->achieved_level + "\n" : "not signed\n";
        // What must not reach the log, one per line.
        std::string secrets;
        for (const auto& r : mobile_requests()) {
          if (auto it = r.headers.find("authorization"); it != r.headers.end()) secrets += it->second + "\n";
          if (!r.body.empty()) secrets += r.body + "\n";
          // The digest is listed on its own as well as within its body, because a line that logs
          // just the digest would not contain the whole body.
          if (r.path == kApi + "/sign") {
            auto body = dravik_qes_core::json::parse_strict(r.body);
            if (body && body->contains("digestB64")) secrets += (*body)["digestB64"].get<std::string>() + "\n";
          }
        }
        const std::string session = session_path();
        // Keeps what follows the last slash, so /sessions/ID gives the bare id. The first session
        // request of a finished run is a status request, not an abandon.
        if (!session.empty()) secrets += session.substr(session.rfind('/') + 1) + "\n";
        secrets += rig_.server.origin() + "\n";
        write_text(seen / "result", found);
        write_text(seen / "secrets", secrets);
      }
    };
    WholeRun run;
    run.go(seen);
  });
  // If the child ended early or did not sign, the file is missing or says otherwise. This guards
  // against passing because nothing was run and so nothing was logged.
  EXPECT_EQ(read_text(seen / "result"), "signed B-LT\n") << log;
  const std::string secrets = read_text(seen / "secrets");
  std::size_t checked = 0;
  for (std::size_t at = 0; at < secrets.size();) {
    const std::size_t end = secrets.find('\n', at);
    const std::string secret = secrets.substr(at, end - at);
    at = end == std::string::npos ? secrets.size() : end + 1;
    // Very short entries could turn up in ordinary log text by chance, so they are not searched
    // for and not counted.
    if (secret.size() < 8) continue;
    ++checked;
    EXPECT_EQ(log.find(secret), std::string::npos) << "logged: " << secret;
  }
  // The bearer token of each call, the bodies, the digest, the session's id and the server's address.
  EXPECT_GE(checked, 6u) << secrets;
  EXPECT_EQ(log.find("mobil-imza"), std::string::npos) << log;
  EXPECT_EQ(log.find("Bearer"), std::string::npos) << log;
  // The whole run was captured, its finishing included: the long-term stage's fetches are in the log.
  EXPECT_NE(log.find("revocation_fetch"), std::string::npos) << log;
  fs::remove_all(seen);
}

}  // namespace
