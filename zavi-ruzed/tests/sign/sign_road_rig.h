// The rig of the sign road tests: a SoftHSM2 token behind the real token worker and sealrunner, qualified
// certificates under a root the user approved, CRLs and time-stamping authorities on 127.0.0.1, a signed-in
// session on the loopback product server, a scripted save dialog, and the outside tools that judge the files.
#pragma once

#include <gtest/gtest.h>

#include <openssl/cms.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <filesystem>
#include <functional>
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
#include "json/strict.h"
#include "child/child_program_locator.h"
#include "kit/cert_factory.h"
#include "kit/crl_server.h"
#include "kit/tsa_server.h"
#include "sign/sign_flow.h"
#include "support/closed_port.h"
#include "support/one_page_pdf.h"
#include "support/run_process.h"
#include "support/scratch_home.h"
#include "trust_store/approved_list.h"
#include "worker/token_worker.h"

namespace sign_road_test {

namespace fs = std::filesystem;
namespace kit = dravik_test;
namespace wk = dravik_qes_core::worker;
using namespace dravik_zozo_derez;
using namespace dravik_zozo_derez::sign;
using namespace dravik_zozo_derez::testsupport;
using namespace auth_test;
using Der = std::vector<std::uint8_t>;

// The credential store of the rig's session, in memory.
class MapStore final : public auth::CredentialStore {
 public:
  // A key that is not stored is a success holding nullopt, not an error, so a caller can tell
  // "nothing saved" from a failed read.
  std::expected<std::optional<std::string>, std::string> keychain_get(std::string_view key) override {
    std::lock_guard lock(mu_);
    // The map compares std::string keys and has no transparent comparator, so the view is copied
    // into a string for the lookup.
    auto it = entries_.find(std::string(key));
    if (it == entries_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  std::expected<void, std::string> keychain_set(std::string_view key, std::string_view value) override {
    std::lock_guard lock(mu_);
    // operator[] makes the entry or overwrites the old one, so setting a key twice keeps the last
    // value.
    entries_[std::string(key)] = std::string(value);
    return {};
  }
  std::expected<void, std::string> keychain_delete(std::string_view key) override {
    std::lock_guard lock(mu_);
    // Erasing an absent key does nothing and still counts as success, so deletes can be repeated.
    entries_.erase(std::string(key));
    return {};
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::string> entries_;
};

// Gives a void task a value to return, which lets sign_in pass it to rig_.run. true is reached
// only when the task ends without throwing.
inline asio::awaitable<bool> finished(asio::awaitable<void> task) {
  co_await std::move(task);
  co_return true;
}

// A CRL of `issuer` that revokes `cert`, current for a day.
inline Der revoking_crl(const kit::Issued& issuer, const Der& cert) {
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  auto parsed = kit::parse(cert);
  X509_CRL* crl = X509_CRL_new();
  // The field counts from zero, so 1 stands for a version 2 CRL.
  X509_CRL_set_version(crl, 1);
  // The issuer name comes from `cert` while the signing key comes from `issuer`, so `cert` must
  // have been issued by `issuer` or name and signature will not belong together.
  X509_CRL_set_issuer_name(crl, X509_get_issuer_name(parsed.get()));
  ASN1_TIME* last = ASN1_TIME_set(nullptr, static_cast<time_t>(now - 60));
  ASN1_TIME* next = ASN1_TIME_set(nullptr, static_cast<time_t>(now + 86400));
  // The set1 calls copy the times, and so do the setters for serial number and revocation date.
  // That is why the three ASN1_TIME objects are still freed below.
  X509_CRL_set1_lastUpdate(crl, last);
  X509_CRL_set1_nextUpdate(crl, next);
  X509_REVOKED* entry = X509_REVOKED_new();
  X509_REVOKED_set_serialNumber(entry, X509_get_serialNumber(parsed.get()));
  // 3000 seconds back lies inside the life of a certificate from add_signer, which starts 3600
  // seconds back, and before this CRL's own issue time 60 seconds back.
  ASN1_TIME* when = ASN1_TIME_set(nullptr, static_cast<time_t>(now - 3000));
  X509_REVOKED_set_revocationDate(entry, when);
  // add0 hands the entry to the CRL, so it has no free of its own; X509_CRL_free releases it.
  X509_CRL_add0_revoked(crl, entry);
  // Sorting comes before signing because the signature covers the encoded list in its final order.
  X509_CRL_sort(crl);
  X509_CRL_sign(crl, issuer.key.get(), EVP_sha256());
  unsigned char* der = nullptr;
  // With a null pointer i2d allocates the buffer itself, hence the OPENSSL_free. A failed encoding
  // gives n <= 0 and so an empty Der.
  const int n = i2d_X509_CRL(crl, &der);
  Der out(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  ASN1_TIME_free(last);
  ASN1_TIME_free(next);
  ASN1_TIME_free(when);
  X509_CRL_free(crl);
  return out;
}

inline std::string closed_origin_http() { return "http" + closed_origin().substr(5) + "/ts"; }

inline std::string audit_lines(const fs::path& data_dir) { return read_text(data_dir / "audit.log"); }

// Whether the audit log holds `pin` as text: in a key or a value of a record, or anywhere in a line that is not a
// record. A record's time and the digests it carries are taken for what they are only when they have their own form
// (a time's digits and signs, hex digits): four given digits stand in such a value by chance, about once in a few
// hundred records, which says nothing of where the PIN went.
inline bool pin_in_audit(const std::string& log, const std::string& pin) {
  using Value = dravik_qes_core::json::Value;
  // Empty text never matches, so an empty value is not excused by its form.
  auto only = [](const std::string& text, std::string_view chars) {
    return !text.empty() && text.find_first_not_of(chars) == std::string::npos;
  };
  // A digest needs at least 32 lowercase hex digits to be excused. A cert_thumbprint of just
  // "1234" has four, so it is searched like other text and the PIN is found.
  auto by_form = [&](const std::string& key, const std::string& text) {
    if (key == "ts") return only(text, "0123456789-:.TZ");
    if (key == "cert_thumbprint" || key == "role_mac") return text.size() >= 32 && only(text, "0123456789abcdef");
    return false;
  };
  // Held in a std::function because the lambda calls itself for nested arrays and objects.
  std::function<bool(const Value&)> holds = [&](const Value& v) {
    if (v.is_string()) return v.get_ref<const std::string&>().find(pin) != std::string::npos;
    // Array elements carry no key, so by_form does not apply to strings in an array; they are
    // searched whatever their form.
    if (v.is_array()) return std::any_of(v.begin(), v.end(), [&](const Value& x) { return holds(x); });
    // Numbers, booleans and null are searched as printed: the number 51234 contains the PIN 1234.
    if (!v.is_object()) return v.dump().find(pin) != std::string::npos;
    for (const auto& [key, x] : v.items()) {
      // The key is searched before the value's form is considered, so an excused value does not
      // hide a PIN in its key.
      if (key.find(pin) != std::string::npos) return true;
      if (x.is_string() && by_form(key, x.get_ref<const std::string&>())) continue;
      if (holds(x)) return true;
    }
    return false;
  };
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    // A line the strict parser refuses is searched as raw text, so a broken or half-written record
    // still counts.
    auto record = dravik_qes_core::json::parse_strict(line);
    if (record ? holds(*record) : line.find(pin) != std::string::npos) return true;
  }
  return false;
}

// Fixture for the sign road. The constructor builds token, root, signers, session and worker; a
// test then calls sign_in, builds a request, passes it to sign, and judges the outcome with
// check_tools, openssl_oracles and the audit helpers.
class SignRoad : public ::testing::Test {
 protected:
  // The order matters: the token configuration must be in the environment before the first tool
  // runs, and the root and its CRL server must exist before add_signer, which issues under the one
  // and names a URL of the other.
  SignRoad() {
    // canonical resolves links and throws when the library is absent, so a machine without
    // SoftHSM2 fails here and not in some later step.
    module_ = fs::canonical("/usr/lib/softhsm/libsofthsm2.so").string();
    hsm_ = home_.path() / "hsm";
    fs::create_directories(hsm_ / "tokens");
    write_text(hsm_ / "softhsm2.conf", "directories.tokendir = " + (hsm_ / "tokens").string() +
                                          "\nobjectstore.backend = file\nlog.level = ERROR\n");
    // The old value is copied into a string at once, because setenv may invalidate the pointer
    // getenv returned.
    const char* old = std::getenv("SOFTHSM2_CONF");
    if (old) old_conf_ = old;
    ::setenv("SOFTHSM2_CONF", (hsm_ / "softhsm2.conf").c_str(), 1);
    env_ = {{"HOME", home_.path().string()}, {"SOFTHSM2_CONF", (hsm_ / "softhsm2.conf").string()}};
    // The label and user PIN set here are repeated in add_signer, and the PIN again in request;
    // they must change together.
    tool({"/usr/bin/softhsm2-util", "--init-token", "--free", "--label", "Kart", "--so-pin", "5678", "--pin", "1234"});
    // The configuration pins the module by path and by the SHA-256 of its bytes. Both read_text
    // temporaries live until the end of the full expression, so the span is still valid while it
    // is hashed.
    write_text(home_.data_dir() / "config.json",
               "{\"pkcs11_module_path\":\"" + module_ + "\",\"pkcs11_module_sha256\":\"" +
                   dravik_qes_core::app_dirs::sha256_hex(std::span<const std::uint8_t>(
                       reinterpret_cast<const std::uint8_t*>(read_text(module_).data()), read_text(module_).size())) +
                   "\"}\n");

    // The approved extra root, with its CRL on 127.0.0.1.
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    root_ = kit::make_root("Deneme Nitelikli Kök", now - 86400, now + 86400 * 365);
    // "/root.crl" is the default path of both add_signer and tsa_identity, so certificates made
    // without a path of their own find a current, empty list here.
    crls_.serve("/root.crl", kit::make_crl(root_.subject, root_.key, now - 60, now + 86400), kit::CrlServe::Der);
    auto folder = dravik_qes_core::app_dirs::trusted_roots_dir();
    EXPECT_TRUE(folder);
    write_text(*folder / "deneme.der", std::string(root_.der.begin(), root_.der.end()));
    // The approval names the hash of the same DER bytes that were just written to the folder; a
    // root written differently would not match it.
    EXPECT_TRUE(trust_store::approve_extra_root(*folder, dravik_qes_core::app_dirs::sha256_hex(std::span<const std::uint8_t>(root_.der)),
                                                "deneme.der"));

    // The ids are hex and must differ per signer, since key and certificate are paired on the
    // token by id.
    rsa_ = add_signer("a1", kit::make_rsa_key(2048), "Rsa Imzaci");
    ec_ = add_signer("a2", kit::make_ec_key("P-256"), "Ec Imzaci");
    // Each curve signs a digest of its own length: SHA-384 for P-384, SHA-512 for P-521.
    ec384_ = add_signer("e3", kit::make_ec_key("P-384"), "Ec384 Imzaci");
    ec521_ = add_signer("e5", kit::make_ec_key("P-521"), "Ec521 Imzaci");

    // The client is moved out of the rig and belongs to the session from here on; the rig itself
    // keeps the runtime and the server.
    session_ = std::make_unique<auth::SessionManager>(rig_.runtime().executor(), std::move(rig_.client),
                                                      store_);
    rig_.server.add_account(ModelAccount{.email = "ali@x.com", .password = "pw", .first_name = "Ali"});
    worker_ = std::make_unique<wk::TokenWorker>(wk::TokenWorkerConfig{
        [m = module_] { return std::vector<dravik_qes_core::pkcs11::ModuleCandidate>{{m, std::nullopt}}; },
        dravik_qes_core::child::fixed_program(desktop_binary()),
        dravik_qes_core::child::fixed_program(std::string(DRAVIK_BINARY_DIR) + "/sealrunner/sealrunner")});
  }
  // Puts the variable back as it was, or removes it if there was none, so the next test in the
  // process does not point at this test's token directory.
  ~SignRoad() override {
    if (old_conf_) {
      ::setenv("SOFTHSM2_CONF", old_conf_->c_str(), 1);
    } else {
      ::unsetenv("SOFTHSM2_CONF");
    }
  }

  // A qualified signer on the token under the approved root; its certificate names `crl_path` of the CRL server,
  // or, when `ocsp_path` is given, that path as its OCSP responder and no CRL.
  Der add_signer(const std::string& id, const kit::Key& key, const std::string& cn,
                 const std::string& crl_path = "/root.crl", const std::string& ocsp_path = "") {
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    kit::CertSpec spec;
    spec.subject = {{"C", "TR"}, {"serialNumber", "TCKTR12345678901"}, {"CN", cn}};
    // The certificate starts an hour back. A CRL dated two hours back, as the records test serves,
    // is therefore older than the certificate it speaks for.
    spec.not_before = now - 3600;
    spec.not_after = now + 86400 * 30;
    // crlDistributionPoints must stay last in this list: the OCSP case below replaces the last
    // element.
    spec.extensions = {{"keyUsage", "critical,nonRepudiation"},
                       {"certificatePolicies", "2.16.792.1.2.1.1.5.7.1.1"},
                       {"1.3.6.1.5.5.7.1.3", "DER:30143008060604008E4601013008060604008E460104"},
                       {"crlDistributionPoints", "URI:" + crls_.url(crl_path)}};
    // The replacement leaves the certificate with a responder and no CRL address, so revocation
    // can be learned from OCSP alone.
    if (!ocsp_path.empty()) spec.extensions.back() = {"authorityInfoAccess", "OCSP;URI:" + crls_.url(ocsp_path)};
    Der der = kit::issue(root_, spec, key).der;
    write_text(hsm_ / (id + ".der"), std::string(der.begin(), der.end()));
    write_text(hsm_ / (id + ".pem"), kit::key_pem(key));
    // The key goes in first with softhsm2-util, then the certificate with pkcs11-tool, both under
    // the same id. Without the shared id the certificate would have no matching private key.
    tool({"/usr/bin/softhsm2-util", "--import", (hsm_ / (id + ".pem")).string(), "--token", "Kart", "--label", cn,
          "--id", id, "--pin", "1234"});
    tool({"/usr/bin/pkcs11-tool", "--module", module_, "--login", "--pin", "1234", "--write-object",
          (hsm_ / (id + ".der")).string(), "--type", "cert", "--id", id, "--label", cn});
    // The caller keeps this DER because request finds the signer by its hash.
    return der;
  }

  // A failed tool is reported with its output but does not stop the caller. A run without an exit
  // code fails too, since nullopt is not equal to 0.
  ProcessResult tool(const std::vector<std::string>& argv) {
    auto r = run_process(argv, environment_with(env_), std::chrono::seconds(60));
    EXPECT_EQ(r.exit_code, std::optional<int>(0)) << argv[0] << ": " << r.err << r.out;
    return r;
  }

  // Puts the session straight into the signed-in state, with a token from the rig's own server and
  // no login exchange. The address must be that of the account added in the constructor.
  void sign_in() {
    rig_.run(finished(session_->set_signed_in(auth::AuthStatus{true, "ali@x.com", "Ali", false, "none"},
                                              rig_.server.issue_access_token("ali@x.com"))));
  }

  // A request that is complete as it stands; tests change single fields afterwards, such as the
  // rotation or the role.
  SignPdfRequest request(const fs::path& pdf, const Der& cert, const std::string& level) {
    SignPdfRequest r;
    r.pdf_path = pdf.string();
    r.field.page = 0;
    r.field.rect = {0.1, 0.1, 0.3, 0.08};
    // 595 by 842 points is an A4 page.
    r.field.geom = {0, 0, 0, 595, 842};
    r.appearance = dravik_qes_core::appearance::policy_from_wire(dravik_qes_core::appearance::default_appearance_wire());
    // The signer is chosen by the SHA-256 of the whole certificate, so `cert` must be one that
    // add_signer put on the token.
    r.cert_thumbprint = dravik_qes_core::app_dirs::sha256_hex(std::span<const std::uint8_t>(cert));
    r.level = level;
    r.pin = wk::SecretBytes(std::vector<std::uint8_t>{'1', '2', '3', '4'});
    return r;
  }

  // What one flow left behind. `suggested` and `folders` grow together, one entry for each save
  // dialog, and stay empty when the flow ends before asking where to save.
  struct Run {
    std::expected<SignPdfResult, std::string> result;
    std::vector<std::string> steps;
    std::vector<std::string> suggested;
    std::vector<std::string> folders;  // where each save dialog opened
  };

  // `in_dialog` runs while the save dialog is open, before its answer.
  Run sign(SignPdfRequest req, std::optional<std::string> save_to, std::function<void()> in_dialog = {}) {
    // The result starts as an error, so a Run that never got an outcome cannot pass for a
    // signature.
    Run run{std::unexpected(std::string("not run")), {}, {}};
    std::mutex m;
    SignServices s;
    s.rt = &rig_.runtime();
    s.session = session_.get();
    s.worker = worker_.get();
    // A test that sets api_origin_ redirects the flow's API calls, while the session and the CA
    // file still belong to the rig's server.
    s.api_origin = api_origin_.value_or(rig_.server.origin());
    s.api_ca_file = rig_.server.ca_file();
    s.direct_tsa_ca_file = direct_ca_;
    s.progress = [&](std::string_view event) {
      std::lock_guard lock(m);
      // An event must be strict JSON with a string "step"; a missing or differently typed one
      // throws instead of being skipped.
      run.steps.emplace_back(dravik_qes_core::json::parse_strict(event)->at("step").get<std::string>());
      return true;
    };
    // A coroutine lambda reads its captures through the closure, which must therefore outlive it.
    // `s` stays in this frame until rig_.run has returned the flow's result. A null save_to
    // answers without a path.
    s.save_dialog = [&run, save_to, in_dialog](std::string name, std::string folder) -> asio::awaitable<SaveAnswer> {
      run.suggested.push_back(name);
      run.folders.push_back(folder);
      // Runs after the dialog is recorded and before the answer is given, the window in which the
      // save tests alter the source file or lower the file size limit.
      if (in_dialog) in_dialog();
      co_return SaveAnswer{save_to};
    };
    run.result = rig_.run(sign_pdf_flow(s, std::move(req)));
    return run;
  }

  // `input` must be the source's bytes from before signing. Signing appends a revision, so those
  // bytes have to reappear unchanged at the start of the output.
  std::string check_tools(const fs::path& signed_path, const std::string& input) {
    const std::string out = read_text(signed_path);
    EXPECT_TRUE(out.starts_with(input)) << "the input is not a prefix";
    auto pdfsig = run_process({"/usr/bin/pdfsig", signed_path.string()}, environment_with(env_), std::chrono::seconds(60));
    EXPECT_NE(pdfsig.out.find("Signature is Valid"), std::string::npos) << pdfsig.out;
    // pdfsig prints this when the signature's ranges reach the end of the file, so bytes added
    // after signing would fail here.
    EXPECT_NE(pdfsig.out.find("Total document signed"), std::string::npos) << pdfsig.out;
    // qpdf also exits non-zero for mere warnings, so a file that needs repair on reading does not
    // pass.
    auto qpdf = run_process({"/usr/bin/qpdf", "--check", signed_path.string()}, environment_with(env_), std::chrono::seconds(60));
    EXPECT_EQ(qpdf.exit_code, std::optional<int>(0)) << qpdf.out << qpdf.err;
    return pdfsig.out;
  }

  // An authority under the approved root whose certificate names a CRL of the root on 127.0.0.1.
  kit::TsaIdentity tsa_identity(const std::string& crl_path = "/root.crl") {
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    kit::CertSpec spec;
    spec.subject = {{"C", "TR"}, {"CN", "Deneme Zaman Damgası"}};
    spec.not_before = now - 3600;
    spec.not_after = now + 86400 * 30;
    // Time-stamp verification requires this usage to be critical and the sole extended usage, so
    // it must not be widened.
    spec.extensions = {{"extendedKeyUsage", "critical,timeStamping"},
                       {"keyUsage", "critical,digitalSignature"},
                       {"crlDistributionPoints", "URI:" + crls_.url(crl_path)}};
    return kit::TsaIdentity{root_, kit::issue(root_, spec)};
  }

  // The last signature of a file: its CMS (the DER inside the hole, padding cut) and the bytes its ranges cover.
  struct LastSignature {
    Der cms;
    std::string covered;
  };
  // An empty `cms` means no usable signature. `covered` may already be filled then, because the
  // ranges are read before the DER is checked.
  static LastSignature last_signature(const std::string& pdf) {
    LastSignature out;
    // Revisions are appended, so the last /ByteRange in the file belongs to the newest signature.
    const std::size_t at = pdf.rfind("/ByteRange");
    if (at == std::string::npos) return out;
    const std::size_t open = pdf.find('[', at);
    const std::size_t close = pdf.find(']', open);
    std::istringstream in(pdf.substr(open + 1, close - open - 1));
    std::size_t a = 0, b = 0, c = 0, d = 0;
    in >> a >> b >> c >> d;
    // The first range must end before the second starts, and the second must end within the file;
    // otherwise the cuts below would read the wrong bytes.
    if (a + b > c || c + d > pdf.size()) return out;
    out.covered = pdf.substr(a, b) + pdf.substr(c, d);
    // Leaves out the angle brackets around the hex. With ranges 0 100 300 50 the hole is bytes 100
    // to 299: the text starts at 101, is 198 digits long and gives 99 bytes.
    const std::string hole = pdf.substr(a + b + 1, c - a - b - 2);
    Der bytes;
    for (std::size_t i = 0; i + 1 < hole.size(); i += 2) {
      bytes.push_back(static_cast<std::uint8_t>(std::stoul(hole.substr(i, 2), nullptr, 16)));
    }
    // 0x30 is the DER tag of a SEQUENCE, the outer form of a CMS; two bytes are the least that
    // hold a tag and a length.
    if (bytes.size() < 2 || bytes[0] != 0x30) return out;
    std::size_t len = bytes[1], head = 2;
    // Long form: the low seven bits count the length bytes that follow. 30 82 05 DC has two of
    // them, so len is 1500, head is 4 and 1504 bytes are kept.
    if (len & 0x80) {
      const std::size_t n = len & 0x7f;
      len = 0;
      for (std::size_t i = 0; i < n && 2 + i < bytes.size(); ++i) len = (len << 8) | bytes[2 + i];
      head += n;
    }
    // A length beyond the decoded bytes means the DER is cut short, and `cms` stays empty.
    if (head + len > bytes.size()) return out;
    out.cms.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(head + len));
    return out;
  }

  // `openssl cms -verify` over the covered ranges and, when a token is in, `openssl ts -verify` of it over the
  // signature value; both against the approved root alone.
  void openssl_oracles(const fs::path& signed_path, bool timestamped) {
    const LastSignature sig = last_signature(read_text(signed_path));
    // An ASSERT leaves only this function; the calling test goes on with the failure recorded.
    ASSERT_FALSE(sig.cms.empty()) << "no signature found in " << signed_path;
    const fs::path dir = home_.path() / "oracle";
    fs::create_directories(dir);
    write_text(dir / "root.pem", kit::to_pem(root_.der));
    write_text(dir / "sig.der", std::string(sig.cms.begin(), sig.cms.end()));
    write_text(dir / "covered.bin", sig.covered);
    // The signature is detached, so the covered bytes are passed as content, and -binary keeps
    // openssl from converting line ends in them, which would change the digest.
    auto cms = run_process({"/usr/bin/openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in",
                            (dir / "sig.der").string(), "-content", (dir / "covered.bin").string(), "-CAfile",
                            (dir / "root.pem").string(), "-purpose", "any", "-out", "/dev/null"},
                           environment_with(env_), std::chrono::seconds(60));
    EXPECT_EQ(cms.exit_code, std::optional<int>(0)) << cms.out << cms.err;
    // openssl prints this verdict on its error stream, hence err and not out.
    EXPECT_NE(cms.err.find("Verification successful"), std::string::npos) << cms.err;

    // d2i advances the pointer it is given, so it gets a separate one.
    const unsigned char* p = sig.cms.data();
    CMS_ContentInfo* ci = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(sig.cms.size()));
    ASSERT_NE(ci, nullptr);
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(ci), 0);
    ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(si);
    // The value belongs to `ci` and is written out before `ci` is freed, for the time-stamp check
    // below.
    write_text(dir / "value.bin", std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                                              static_cast<std::size_t>(ASN1_STRING_length(value))));
    // -1 starts the search at the first unsigned attribute; a negative result means there is no
    // time-stamp token.
    const int index = CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, -1);
    std::string token;
    if (index >= 0) {
      ASN1_TYPE* type = X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(si, index), 0);
      unsigned char* der = nullptr;
      // Encodes the attribute's value again as DER, which is the bare token that the -token_in
      // option below expects.
      const int n = i2d_ASN1_TYPE(type, &der);
      if (n > 0) token.assign(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n));
      OPENSSL_free(der);
    }
    CMS_ContentInfo_free(ci);
    // Checked both ways: a token where none was asked for fails just as a missing one does.
    EXPECT_EQ(!token.empty(), timestamped) << "signature timestamp present";
    if (token.empty()) return;
    write_text(dir / "token.der", token);
    auto ts = run_process({"/usr/bin/openssl", "ts", "-verify", "-data", (dir / "value.bin").string(), "-in",
                           (dir / "token.der").string(), "-token_in", "-CAfile", (dir / "root.pem").string()},
                          environment_with(env_), std::chrono::seconds(60));
    EXPECT_NE(ts.out.find("Verification: OK"), std::string::npos) << ts.out << ts.err;
  }

  // How many audit records `jq` selects with `filter`.
  std::size_t audit_count(const std::string& filter) {
    // No log yet means no records; jq would exit with an error on a missing file.
    if (!fs::exists(home_.data_dir() / "audit.log")) return 0;
    auto r = run_process({"/usr/bin/jq", "-c", "select(" + filter + ")", (home_.data_dir() / "audit.log").string()},
                         environment_with(env_), std::chrono::seconds(60));
    EXPECT_EQ(r.exit_code, std::optional<int>(0)) << r.err;
    std::size_t n = 0;
    // With -c jq writes one line per record and escapes line breaks inside strings, so counting
    // newlines counts records.
    for (char ch : r.out) n += ch == '\n' ? 1 : 0;
    return n;
  }

  // The audit records that `jq` selects with `filter`, each without its time and role key, in file order.
  std::vector<std::string> audit_records(const std::string& filter) {
    std::vector<std::string> out;
    if (!fs::exists(home_.data_dir() / "audit.log")) return out;
    // The time and role key are removed so that tests can compare whole lines as text. jq keeps
    // the key order of the file, so expected strings must list keys in that order.
    auto r = run_process({"/usr/bin/jq", "-c", "select(" + filter + ") | del(.ts, .role_mac)",
                          (home_.data_dir() / "audit.log").string()},
                         environment_with(env_), std::chrono::seconds(60));
    EXPECT_EQ(r.exit_code, std::optional<int>(0)) << r.err;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // No temporary file of the atomic writer anywhere under `dir`.
  static void no_temporary_files(const fs::path& dir) {
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
    }
  }

  // Members are destroyed in reverse order: worker and session go before the rig whose executor
  // the session uses, and the scratch home goes last, after everything that works in it.
  ScratchHome home_;
  AuthRig rig_;
  fs::path hsm_;
  std::string module_;
  std::optional<std::string> old_conf_;
  std::map<std::string, std::string> env_;
  kit::CrlServer crls_;
  kit::Issued root_;
  Der rsa_, ec_, ec384_, ec521_;
  // Unset unless a test sets it; sign hands it on as it is.
  std::optional<std::string> direct_ca_;
  std::optional<std::string> api_origin_;  // in place of the product server's, for the reachability probe
  std::shared_ptr<MapStore> store_ = std::make_shared<MapStore>();
  // Session and worker are pointers because they can be made only late in the constructor body,
  // once the token, its configuration and the certificates are in place.
  std::unique_ptr<auth::SessionManager> session_;
  std::unique_ptr<wk::TokenWorker> worker_;
};

}  // namespace sign_road_test
