// bulk_sign from its checks to its answer: a signed-in session on the loopback product server, qualified
// SoftHSM2 certificates under an approved root with their CRLs, the kit authority, a two-place role of a
// stored template and an open bulk list. The signed files pass pdfsig, qpdf and openssl; the events on the
// channel, the CSV rows and the audit records agree.
#include "sign/sign_road_rig.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <sstream>
#include <thread>

#include <sys/stat.h>

#include <openssl/ts.h>

#include "audit/role_check.h"
#include "bulk/list_session.h"
#include "bulk/reveal.h"
#include "bulk/scan_job.h"
#include "bulk/scan_registry.h"
#include "commands/bulk.h"
#include "commands/bulk_sign.h"
#include "services/managed_state.h"
#include "ipc/channel.h"
#include "support/openssl_tsa.h"
#include "util/base64.h"
#include "support/fake_host.h"
#include "templates/slot_placement.h"
#include "templates/store.h"
#include "verify/dispatch.h"
#include "kit/wait_until.h"

namespace {

using namespace sign_road_test;
namespace cmd = dravik_zozo_derez::commands;
namespace tpl = dravik_qes_core::templates;
using dravik_zozo_derez::bulk::BulkScanRegistry;

std::array<std::uint8_t, 32> digest_of(const std::string& b) {
  std::array<std::uint8_t, 32> out{};
  unsigned int len = 0;
  EVP_Digest(b.data(), b.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

// A TimeStampReq (DER) for a SHA-256 digest given as hex, asking for the authority's certificate.
std::vector<std::uint8_t> timestamp_request_for(const std::string& sha256_hex) {
  std::vector<std::uint8_t> digest;
  for (std::size_t i = 0; i + 1 < sha256_hex.size(); i += 2) {
    digest.push_back(static_cast<std::uint8_t>(std::stoul(sha256_hex.substr(i, 2), nullptr, 16)));
  }
  TS_REQ* req = TS_REQ_new();
  TS_MSG_IMPRINT* imprint = TS_MSG_IMPRINT_new();
  X509_ALGOR* algorithm = X509_ALGOR_new();
  X509_ALGOR_set0(algorithm, OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr);
  TS_MSG_IMPRINT_set_algo(imprint, algorithm);
  TS_MSG_IMPRINT_set_msg(imprint, digest.data(), static_cast<int>(digest.size()));
  TS_REQ_set_version(req, 1);
  TS_REQ_set_msg_imprint(req, imprint);
  TS_REQ_set_cert_req(req, 1);
  unsigned char* der = nullptr;
  const int n = i2d_TS_REQ(req, &der);
  std::vector<std::uint8_t> out(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  X509_ALGOR_free(algorithm);
  TS_MSG_IMPRINT_free(imprint);
  TS_REQ_free(req);
  return out;
}

class BulkSignRoad : public SignRoad {
 protected:
  BulkSignRoad() {
    tpl::Template t;
    t.id = "sablon1";
    t.name = "Sözleşme";
    t.pages.push_back({0, 595, 842, 0, 0, 0, {}});
    tpl::Slot first;
    first.slot_id = "s1";
    first.role_name = "Onaylayan";
    first.rect_fraction = {0.1, 0.1, 0.3, 0.08};
    tpl::Slot second = first;
    second.slot_id = "s2";
    second.rect_fraction = {0.5, 0.5, 0.3, 0.08};
    t.slots = {first, second};
    t.created_at = t.updated_at = "2025-01-01T00:00:00+03:00";
    EXPECT_TRUE(tpl::save_template(home_.data_dir() / "templates", t).has_value());
    BulkScanRegistry::global().clear();
  }

  std::string scanned(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    write_text(path, bytes);
    BulkScanRegistry::global().insert(path.string(), {digest_of(bytes), true});
    return path.string();
  }

  cmd::BulkSignServices services() {
    cmd::BulkSignServices s;
    s.rt = &rig_.runtime();
    s.session = session_.get();
    s.worker = worker_.get();
    s.cancel = &cancel_;
    s.running = &running_;
    s.reveal = &reveal_;
    s.lists = &lists_;
    s.window_label = "main";
    s.api_origin = rig_.server.origin();
    s.api_ca_file = rig_.server.ca_file();
    s.sealrunner = dravik_qes_core::child::fixed_program(std::string(DRAVIK_BINARY_DIR) + "/sealrunner/sealrunner");
    return s;
  }

  dravik_zozo_derez::bulk::BulkSignArgs args(std::vector<std::string> files, const std::string& level,
                                            const std::string& tsa_url) {
    dravik_zozo_derez::bulk::BulkSignArgs a;
    auto opened = dravik_zozo_derez::bulk::bulk_list_open_for(lists_, "ali@x.com");
    EXPECT_TRUE(opened && *opened);
    if (opened && *opened) a.list_id = **opened;
    a.file_paths = std::move(files);
    a.template_id = "sablon1";
    a.role_name = "Onaylayan";
    a.shown_reason = "Onaylayan";
    a.cert_thumbprint = dravik_qes_core::app_dirs::sha256_hex(std::span<const std::uint8_t>(rsa_));
    a.level = level;
    if (!tsa_url.empty()) a.timestamp_source = TimestampSource{TimestampSource::Direct{tsa_url, false}};
    a.pin = wk::SecretBytes(std::vector<std::uint8_t>{'1', '2', '3', '4'});
    return a;
  }

  // The events sent on the channel, in order.
  std::vector<dravik_qes_core::json::Value> events() {
    std::vector<dravik_qes_core::json::Value> out;
    for (const auto& m : host_.messages("main", "channel")) {
      if (m.contains("message") && m["message"].is_object() && m["message"].contains("type")) out.push_back(m["message"]);
    }
    return out;
  }

  std::vector<std::string> report_rows(const fs::path& report) {
    std::vector<std::string> lines;
    const std::string text = read_text(report);
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find("\r\n", at);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(at, end - at));
      at = end + 2;
    }
    return lines;
  }

  // A certificate on the token under the approved root that is no qualified signing certificate: an
  // authentication one, without qualified statements or non-repudiation.
  Der add_authentication_cert(const std::string& id, const std::string& cn) {
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    const kit::Key key = kit::make_rsa_key(2048);
    kit::CertSpec spec;
    spec.subject = {{"C", "TR"}, {"serialNumber", "TCKTR12345678901"}, {"CN", cn}};
    spec.not_before = now - 3600;
    spec.not_after = now + 86400 * 30;
    spec.extensions = {{"keyUsage", "critical,digitalSignature"},
                       {"extendedKeyUsage", "clientAuth"},
                       {"crlDistributionPoints", "URI:" + crls_.url("/root.crl")}};
    Der der = kit::issue(root_, spec, key).der;
    write_text(hsm_ / (id + ".der"), std::string(der.begin(), der.end()));
    write_text(hsm_ / (id + ".pem"), kit::key_pem(key));
    tool({"/usr/bin/softhsm2-util", "--import", (hsm_ / (id + ".pem")).string(), "--token", "Kart", "--label", cn,
          "--id", id, "--pin", "1234"});
    tool({"/usr/bin/pkcs11-tool", "--module", module_, "--login", "--pin", "1234", "--write-object",
          (hsm_ / (id + ".der")).string(), "--type", "cert", "--id", id, "--label", cn});
    return der;
  }

  static std::string thumbprint_of(const Der& der) {
    return dravik_qes_core::app_dirs::sha256_hex(std::span<const std::uint8_t>(der));
  }

  dravik_test::FakeHost host_;
  cmd::BulkCancel cancel_;
  cmd::BulkRunning running_;
  dravik_zozo_derez::bulk::RevealTargets reveal_;
  dravik_zozo_derez::bulk::BulkListRegistry lists_;
};

// B-T through the direct authority: every file gets the role's two signatures, both timestamped; the
// answer's tokens open the output folder and the report; one audit record per file.
TEST_F(BulkSignRoad, TwoPlaceRoleAtBTThroughTheDirectAuthority) {
  sign_in();
  kit::KitTsa tsa(tsa_identity());
  const fs::path docs = home_.path() / "belgeler";
  const std::string input = pdf_one_page();
  scanned(docs / "a.pdf", input);
  scanned(docs / "alt" / "b.pdf", input + "% b\n");
  const auto files = dravik_zozo_derez::bulk::bulk_collect_documents({docs.string()});
  ASSERT_EQ(files.size(), 2u);

  auto s = services();
  auto channel = std::make_shared<dravik_zozo_derez::ipc::Channel>(&host_, "main", 7);
  auto a = args(files, "B-T", "http://127.0.0.1:" + std::to_string(tsa.port()) + "/");
  a.output_placement = {dravik_zozo_derez::bulk::OutputPlacementArg::MirroredRoot{"Imzali Belgeler"}};
  auto result = rig_.run(cmd::bulk_sign(s, std::move(a), channel));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_FALSE(result->aborted_code) << *result->aborted_code;
  ASSERT_EQ(result->ok, 2u) << [&] {
    std::string all;
    for (const auto& e : events()) all += e.dump() + "\n";
    return all;
  }();
  ASSERT_TRUE(result->output_dir_token);
  ASSERT_TRUE(result->report_token);
  EXPECT_FALSE(running_.flag.load());
  EXPECT_EQ(tsa.requests().size(), 4u);

  const fs::path out = home_.path() / "Imzali Belgeler";
  for (const auto& [signed_path, source] : {std::pair{out / "a.pdf", input}, std::pair{out / "alt" / "b.pdf", input + "% b\n"}}) {
    const std::string report = check_tools(signed_path, source);
    std::size_t valid = 0;
    for (std::size_t at = 0; (at = report.find("Signature is Valid", at)) != std::string::npos; ++at) ++valid;
    EXPECT_EQ(valid, 2u) << report;
    openssl_oracles(signed_path, true);
  }
  const auto target = reveal_.find(*result->output_dir_token);
  ASSERT_TRUE(target);
  EXPECT_EQ(fs::path(target->path), out);
  // The save dialog of the page's report opens there too.
  EXPECT_EQ(fs::path(reveal_.output_folder()), out);

  const auto ev = events();
  std::vector<std::string> types;
  for (const auto& e : ev) types.push_back(e["type"].get<std::string>());
  EXPECT_EQ(types, (std::vector<std::string>{"started", "pin_gate", "file_started", "file_succeeded", "file_started",
                                             "file_succeeded", "finished"}));
  EXPECT_EQ(ev[3]["fields"], 2);
  EXPECT_EQ(ev[3]["timestamps"], 2);

  const auto report = reveal_.find(*result->report_token);
  ASSERT_TRUE(report);
  const auto rows = report_rows(report->path);
  ASSERT_EQ(rows.size(), 3u);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    EXPECT_NE(rows[i].find(";BAŞARILI;Onaylayan;Rsa Imzaci;"), std::string::npos) << rows[i];
    EXPECT_NE(rows[i].find(ev[2 * i + 1]["output"].get<std::string>()), std::string::npos) << rows[i];
  }
  EXPECT_EQ(audit_count(".action==\"sign_pdf\" and .success==true and .pades_level==\"B-T\""), 2u);
  EXPECT_FALSE(pin_in_audit(audit_lines(home_.data_dir()), "1234")) << "the PIN reached the audit log";
}

// The ends of every signed range of a file (c + d of each /ByteRange), in file order.
std::vector<std::size_t> signed_range_ends(const std::string& pdf) {
  std::vector<std::size_t> ends;
  for (std::size_t at = 0; (at = pdf.find("/ByteRange", at)) != std::string::npos; ++at) {
    const std::size_t open = pdf.find('[', at);
    const std::size_t close = pdf.find(']', open);
    std::istringstream in(pdf.substr(open + 1, close - open - 1));
    std::size_t a = 0, b = 0, c = 0, d = 0;
    in >> a >> b >> c >> d;
    ends.push_back(c + d);
  }
  std::sort(ends.begin(), ends.end());
  return ends;
}

// B-LT and B-LTA through the direct authority with the two-place role: both card signatures timestamped, the
// validation data after them and, at B-LTA, the document timestamp over the whole file. The authority sees the
// paced requests apart; the verifier measures the level the event, the report and the audit record name.
TEST_F(BulkSignRoad, LongTermLevelsWithTheTwoPlaceRole) {
  sign_in();
  kit::KitTsa tsa(tsa_identity());
  const std::string url = "http://127.0.0.1:" + std::to_string(tsa.port()) + "/";
  struct Case {
    const char* level;
    int timestamps;  // the two signature timestamps, and the archive timestamp at B-LTA
    std::size_t signatures;
  };
  for (const Case c : {Case{"B-LT", 2, 2}, Case{"B-LTA", 3, 3}}) {
    SCOPED_TRACE(c.level);
    host_.clear();
    const fs::path docs = home_.path() / (std::string("belgeler-") + c.level);
    const std::string input = pdf_one_page() + "% " + c.level + "\n";
    const std::string source = scanned(docs / "a.pdf", input);
    const std::size_t asked_before = tsa.requests().size();

    auto s = services();
    auto channel = std::make_shared<dravik_zozo_derez::ipc::Channel>(&host_, "main", 7);
    auto result = rig_.run(cmd::bulk_sign(s, args({source}, c.level, url), channel));
    ASSERT_TRUE(result.has_value()) << result.error();
    const auto ev = events();
    std::string all;
    for (const auto& e : ev) all += e.dump() + "\n";
    ASSERT_FALSE(result->aborted_code) << all;
    ASSERT_EQ(result->ok, 1u) << all;
    EXPECT_FALSE(running_.flag.load());
    ASSERT_EQ(ev.size(), 5u) << all;
    EXPECT_EQ(ev[3]["type"], "file_succeeded");
    EXPECT_EQ(ev[3]["fields"], 2);
    EXPECT_EQ(ev[3]["timestamps"], c.timestamps);

    // Every request of the run reached the authority, each at least the pacing interval after the one before
    // (less a margin for the work between the permit and the request's first byte, which varies per request).
    const auto times = tsa.request_times();
    ASSERT_EQ(times.size() - asked_before, static_cast<std::size_t>(c.timestamps));
    for (std::size_t i = asked_before + 1; i < times.size(); ++i) {
      EXPECT_GE(times[i] - times[i - 1], std::chrono::milliseconds(450)) << "request " << i;
    }

    const fs::path out = ev[3]["output"].get<std::string>();
    const std::string signed_file = read_text(out);
    ASSERT_TRUE(signed_file.starts_with(input)) << "the source is not a prefix";
    EXPECT_EQ(read_text(source), input);

    // The two card signatures' revision is a complete B-T file: pdfsig, qpdf, openssl cms and ts accept it.
    const auto ends = signed_range_ends(signed_file);
    ASSERT_EQ(ends.size(), c.signatures);
    ASSERT_LT(ends[1], signed_file.size()) << "nothing follows the second signature";
    const fs::path revision = home_.path() / (std::string("revizyon-") + c.level + ".pdf");
    write_text(revision, signed_file.substr(0, ends[1]));
    const std::string report_bt = check_tools(revision, input);
    std::size_t valid = 0;
    for (std::size_t at = 0; (at = report_bt.find("Signature is Valid", at)) != std::string::npos; ++at) ++valid;
    EXPECT_EQ(valid, 2u) << report_bt;
    openssl_oracles(revision, true);

    // The whole file: the validation data after the signatures, and at B-LTA the document timestamp last.
    EXPECT_NE(signed_file.find("/DSS", ends[1]), std::string::npos);
    auto qpdf = run_process({"/usr/bin/qpdf", "--check", out.string()}, environment_with(env_), std::chrono::seconds(60));
    EXPECT_EQ(qpdf.exit_code, std::optional<int>(0)) << qpdf.out << qpdf.err;
    auto pdfsig = run_process({"/usr/bin/pdfsig", "-nocert", "-no-ocsp", out.string()}, environment_with(env_),
                              std::chrono::seconds(60));
    // Both card signatures stay valid; pdfsig leaves a document timestamp unverified (openssl ts checks it).
    valid = 0;
    for (std::size_t at = 0; (at = pdfsig.out.find("Signature is Valid", at)) != std::string::npos; ++at) ++valid;
    EXPECT_EQ(valid, 2u) << pdfsig.out;
    const std::size_t third = pdfsig.out.find("Signature #3");
    if (c.signatures == 3) {
      ASSERT_NE(third, std::string::npos) << pdfsig.out;
      EXPECT_NE(pdfsig.out.find("Signer Certificate Common Name: Deneme Zaman Damgası", third), std::string::npos)
          << pdfsig.out;
      EXPECT_NE(pdfsig.out.find("Total document signed", third), std::string::npos) << pdfsig.out;
      const LastSignature dts = last_signature(signed_file);
      ASSERT_FALSE(dts.cms.empty());
      const fs::path dir = home_.path() / "dts";
      fs::create_directories(dir);
      write_text(dir / "root.pem", kit::to_pem(root_.der));
      write_text(dir / "token.der", std::string(dts.cms.begin(), dts.cms.end()));
      write_text(dir / "covered.bin", dts.covered);
      auto ts = run_process({"/usr/bin/openssl", "ts", "-verify", "-data", (dir / "covered.bin").string(), "-in",
                             (dir / "token.der").string(), "-token_in", "-CAfile", (dir / "root.pem").string()},
                            environment_with(env_), std::chrono::seconds(60));
      EXPECT_NE(ts.out.find("Verification: OK"), std::string::npos) << ts.out << ts.err;
    } else {
      EXPECT_EQ(third, std::string::npos) << pdfsig.out;
      EXPECT_NE(pdfsig.out.find("Not total document signed"), std::string::npos) << pdfsig.out;
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(signed_file.data());
    const auto verified = dravik_qes_core::verify::verify_file_dispatch(
        std::span<const std::uint8_t>(data, signed_file.size()), std::nullopt, {root_.der},
        static_cast<std::int64_t>(std::time(nullptr)));
    ASSERT_GE(verified.signatures.size(), 2u);
    const auto want = c.signatures == 3 ? dravik_qes_core::verify::SignatureLevel::BLTA
                                        : dravik_qes_core::verify::SignatureLevel::BLT;
    EXPECT_EQ(verified.signatures[0].level, want);
    EXPECT_EQ(verified.signatures[1].level, want);

    // The report row and the audit record name the same level; one record for the one file.
    ASSERT_TRUE(result->report_token);
    const auto report = reveal_.find(*result->report_token);
    ASSERT_TRUE(report);
    const auto rows = report_rows(report->path);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[1].find(std::string(";") + c.level + ";"), std::string::npos) << rows[1];
    EXPECT_TRUE(rows[1].ends_with(";2;" + std::to_string(c.timestamps))) << rows[1];
    // The page's row learns the same level and the same signing time as the report's row.
    EXPECT_EQ(ev[3]["level"], c.level);
    ASSERT_TRUE(ev[3]["signed_at"].is_string());
    EXPECT_NE(rows[1].find(";" + ev[3]["signed_at"].get<std::string>() + ";" + c.level + ";"), std::string::npos)
        << rows[1];
    EXPECT_EQ(audit_count(".action==\"sign_pdf\" and .success==true and .pades_level==\"" + std::string(c.level) + "\""),
              1u);
    no_temporary_files(docs);
  }
}

// A stand-in signing child that speaks protocol 3 up to the login and answers the token flags (PIN fine);
// inside its first signature it leaves the file MARK and waits for the file RELEASE, then dies by SIGKILL as
// the child of a pulled card does.
constexpr const char* kHeldInSign = R"PY(#!/usr/bin/python3
import os, signal, struct, sys, time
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
        open('MARK', 'w').close()
        while not os.path.exists('RELEASE'):
            time.sleep(0.01)
        os.kill(os.getpid(), signal.SIGKILL)
    elif t == 3:
        frame(0x83, struct.pack('>Q', 0x40c))
    elif t == 4:
        frame(0x84); sys.exit(0)
)PY";

// Two bulk_sign calls at once: while the first is inside its first signature, the second is refused with the
// running text before it reads its list, sends nothing and leaves the flag to the first; the first then ends
// on its own terms and frees the flag.
TEST_F(BulkSignRoad, ASecondCallDuringARunIsRefused) {
  sign_in();
  const fs::path docs = home_.path() / "belgeler";
  const std::string source = scanned(docs / "a.pdf", pdf_one_page());
  const fs::path mark = home_.path() / "imzada";
  const fs::path release = home_.path() / "birak";
  std::string script = kHeldInSign;
  script.replace(script.find("MARK"), 4, mark.string());
  script.replace(script.find("RELEASE"), 7, release.string());
  const fs::path program = home_.path() / "held-sealrunner";
  write_text(program, script);
  ::chmod(program.c_str(), 0755);

  auto channel = std::make_shared<dravik_zozo_derez::ipc::Channel>(&host_, "main", 7);
  auto second_args = args({source}, "B-B", "");
  auto first_services = services();
  first_services.sealrunner = dravik_qes_core::child::fixed_program(program.string());
  auto first = rig_.start(cmd::bulk_sign(first_services, args({source}, "B-B", ""), channel));
  const auto deadline = std::chrono::steady_clock::now() + dravik_test::kLongWait;
  while (!fs::exists(mark) && std::chrono::steady_clock::now() < deadline &&
         first.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
  }
  if (!fs::exists(mark) && first.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    auto early = first.get();
    std::string all;
    for (const auto& e : events()) all += e.dump() + "\n";
    FAIL() << "the first run ended before the card: " << (early ? bulk_sign_result_json(*early).dump() : early.error())
           << "\n" << all;
  }
  ASSERT_TRUE(fs::exists(mark)) << "the first run never reached the card";
  EXPECT_TRUE(running_.flag.load());
  const std::size_t events_before = events().size();

  auto second_services = services();
  auto second = rig_.run(cmd::bulk_sign(second_services, std::move(second_args), channel));
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), std::string(cmd::kBulkRunningText));
  EXPECT_TRUE(running_.flag.load()) << "the refused call took the running run's flag";
  EXPECT_EQ(events().size(), events_before) << "a refused call sends nothing";

  write_text(release, "");
  ASSERT_EQ(first.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  auto result = first.get();
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_TRUE(result->aborted_code);
  EXPECT_EQ(*result->aborted_code, "WORKER_HATASI");
  EXPECT_FALSE(running_.flag.load());
  std::vector<std::string> types;
  for (const auto& e : events()) types.push_back(e["type"].get<std::string>());
  EXPECT_EQ(types, (std::vector<std::string>{"started", "pin_gate", "file_started", "file_failed", "batch_aborted"}));
  EXPECT_EQ(result->failed, 1u);
  EXPECT_TRUE(!fs::exists(docs / "imzali") || fs::is_empty(docs / "imzali"));
}

// The command's refusals after the list check, each with its text: the chosen certificate not on the card,
// an unknown template, a role the template lacks, six places for one role, a shown reason that is not the
// role. Each answers before the PIN is sent: nothing on the channel, nothing written, the run flag free.
TEST_F(BulkSignRoad, RefusalsBeforeThePinLeaveNothingBehind) {
  sign_in();
  {
    tpl::Template t;
    t.id = "alti";
    t.name = "Altı alan";
    t.pages.push_back({0, 595, 842, 0, 0, 0, {}});
    for (int i = 0; i < 6; ++i) {
      tpl::Slot slot;
      slot.slot_id = "s" + std::to_string(i);
      slot.role_name = "Onaylayan";
      slot.rect_fraction = {0.05 + 0.15 * i, 0.1, 0.12, 0.05};
      t.slots.push_back(slot);
    }
    t.created_at = t.updated_at = "2025-01-01T00:00:00+03:00";
    ASSERT_TRUE(tpl::save_template(home_.data_dir() / "templates", t).has_value());
  }
  const auto not_shown = dravik_qes_core::audit::role_name_check(std::string("Onaylayan"), std::string("Başka"));
  ASSERT_FALSE(not_shown.has_value());
  const fs::path docs = home_.path() / "belgeler";
  const std::string source = scanned(docs / "a.pdf", pdf_one_page());

  using Args = dravik_zozo_derez::bulk::BulkSignArgs;
  struct Case {
    const char* name;
    std::function<void(Args&)> change;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"certificate not on the card", [](Args& a) { a.cert_thumbprint = std::string(64, '0'); },
       "Seçtiğiniz kart yerinde değil ya da değişmiş. Kart listesini yenileyip yeniden seçin. PIN gönderilmedi."},
      {"unknown template", [](Args& a) { a.template_id = "yok"; },
       tpl::store_error_message(tpl::StoreError::not_found("yok"))},
      {"role not in the template", [](Args& a) { a.role_name = "Tanık"; a.shown_reason = "Tanık"; },
       "Bu şablonda 'Tanık' rolü yok"},
      {"six places", [](Args& a) { a.template_id = "alti"; },
       "Bu rol için en fazla 5 alan imzalanabilir. Şablonu düzenleyin."},
      {"reason not the role", [](Args& a) { a.shown_reason = "Başka"; }, not_shown.error().message_tr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_.clear();
    auto a = args({source}, "B-B", "");
    c.change(a);
    auto s = services();
    auto channel = std::make_shared<dravik_zozo_derez::ipc::Channel>(&host_, "main", 7);
    auto result = rig_.run(cmd::bulk_sign(s, std::move(a), channel));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.text);
    EXPECT_FALSE(running_.flag.load());
    EXPECT_TRUE(events().empty());
  }
  EXPECT_EQ(tpl::slot_lookup_message({tpl::SlotLookupError::Kind::RoleNotFound, "Tanık", 0}), "Bu şablonda 'Tanık' rolü yok");
  EXPECT_FALSE(fs::exists(docs / "imzali"));
  EXPECT_FALSE(fs::exists(docs / "hatali"));
  // Only the role refusal is an audit record, with its code; no signature was recorded.
  EXPECT_EQ(audit_count(".action==\"sign_pdf\" and .success==false and .error==\"" + not_shown.error().code + "\""), 1u);
  EXPECT_EQ(audit_count(".action==\"sign_pdf\" and .success==true"), 0u);
}

// Stops at the certificate checks and at the pre-sign gate, before the PIN: a weak RSA key, a certificate
// that is no qualified signing one, a gate switched off, a revocation state that cannot be checked, a revoked
// certificate. Each sends one batch_aborted with done 0, writes its audit record where it has one, frees the
// run flag and writes nothing.
TEST_F(BulkSignRoad, StopsAtTheCertificateChecksAndTheGate) {
  sign_in();
  const Der weak = add_signer("b1", kit::make_rsa_key(2047), "Zayif Imzaci");
  const Der not_nes = add_authentication_cert("b2", "Kimlik Dogrulama");
  const Der unverifiable = add_signer("b3", kit::make_rsa_key(2048), "Crlsiz Imzaci", "/yok.crl");
  const Der revoked = add_signer("b4", kit::make_rsa_key(2048), "Iptal Imzaci", "/iptal.crl");
  crls_.serve("/iptal.crl", revoking_crl(root_, revoked), kit::CrlServe::Der);
  const fs::path docs = home_.path() / "belgeler";
  const std::string source = scanned(docs / "a.pdf", pdf_one_page());

  struct Case {
    const char* name;
    const Der* cert;
    bool gate_off;
    const char* code;
    std::string reason_start;
    const char* audit_error;  // the record the stop writes, or none
  };
  const std::vector<Case> cases = {
      {"RSA-2047", &weak, false, "ZAYIF_ANAHTAR",
       "Bu sertifikanın RSA anahtarı 2047 bit; yeni imza için en az 2048 bit gerekir. Bu sertifikayla imza atılamaz.",
       "CERT_GATE_BLOCK_WEAK_KEY"},
      {"not a qualified certificate", &not_nes, false, "NITELIKLI_DEGIL",
       "Seçilen sertifika nitelikli imza sertifikası değil (örneğin kimlik doğrulama sertifikası), bu sertifikayla "
       "imza atılamaz. Kart listesini yenileyip nitelikli imza sertifikanızı seçin. PIN gönderilmedi.",
       "CERT_GATE_BLOCK_CERT_NOT_NES"},
      {"gate switched off", &rsa_, true, "CERT_CONFIRM_REQUIRED_DISABLED",
       "Uygulamada imza öncesi sertifika kontrolü kapalı; sertifikanız hiç denetlenmedi.", nullptr},
      {"revocation not checkable", &unverifiable, false, "CERT_CONFIRM_REQUIRED_UNVERIFIABLE",
       "İnternetiniz çalışıyor, ancak sertifikanızın iptal durumu", nullptr},
      {"revoked", &revoked, false, "SERTIFIKA_GECERSIZ", "Zozo sertifikanız iptal edilmiş görünüyor.", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_.clear();
    if (c.gate_off) ::setenv("DRAVIK_DISABLE_PRESIGN_GATE", "", 1);
    auto a = args({source}, "B-B", "");
    a.cert_thumbprint = thumbprint_of(*c.cert);
    auto s = services();
    auto channel = std::make_shared<dravik_zozo_derez::ipc::Channel>(&host_, "main", 7);
    auto result = rig_.run(cmd::bulk_sign(s, std::move(a), channel));
    ::unsetenv("DRAVIK_DISABLE_PRESIGN_GATE");
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(result->aborted_code);
    EXPECT_EQ(*result->aborted_code, c.code);
    EXPECT_EQ(result->ok + result->failed + result->skipped, 0u);
    EXPECT_FALSE(result->report_token);
    const auto ev = events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0]["type"], "batch_aborted");
    EXPECT_EQ(ev[0]["code"], c.code);
    EXPECT_TRUE(ev[0]["reason_tr"].get<std::string>().starts_with(c.reason_start)) << ev[0]["reason_tr"];
    EXPECT_EQ(ev[0]["done"], 0);
    EXPECT_FALSE(running_.flag.load());
    if (c.audit_error) {
      EXPECT_EQ(audit_count(".action==\"sign_pdf\" and .success==false and .error==\"" + std::string(c.audit_error) +
                            "\" and .cert_thumbprint==\"" + thumbprint_of(*c.cert) + "\""),
                1u);
    }
  }
  EXPECT_FALSE(fs::exists(docs / "imzali"));
  EXPECT_FALSE(fs::exists(docs / "hatali"));
  EXPECT_FALSE(fs::exists(home_.data_dir() / "reports"));
  EXPECT_EQ(audit_count(".action==\"sign_pdf\" and .success==true"), 0u) << "no signature and no override recorded";
}

// The gate's two confirmable stops, confirmed: the run signs, and each override is recorded once.
TEST_F(BulkSignRoad, ConfirmedGateOverridesSignAndAreRecorded) {
  sign_in();
  const Der unverifiable = add_signer("b3", kit::make_rsa_key(2048), "Crlsiz Imzaci", "/yok.crl");
  struct Case {
    const char* name;
    const Der* cert;
    bool gate_off;
    const char* audit_error;
  };
  const Case cases[] = {
      {"gate switched off", &rsa_, true, "CERT_GATE_OVERRIDE_GATE_DISABLED"},
      {"revocation not checkable", &unverifiable, false, "CERT_GATE_OVERRIDE_REVOCATION_UNAVAILABLE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_.clear();
    const fs::path docs = home_.path() / (std::string("belgeler-") + (c.gate_off ? "kapali" : "crlsiz"));
    const std::string input = pdf_one_page();
    const std::string source = scanned(docs / "a.pdf", input);
    if (c.gate_off) ::setenv("DRAVIK_DISABLE_PRESIGN_GATE", "", 1);
    auto a = args({source}, "B-B", "");
    a.cert_thumbprint = thumbprint_of(*c.cert);
    a.confirm_revocation_unavailable = true;
    auto s = services();
    auto channel = std::make_shared<dravik_zozo_derez::ipc::Channel>(&host_, "main", 7);
    auto result = rig_.run(cmd::bulk_sign(s, std::move(a), channel));
    ::unsetenv("DRAVIK_DISABLE_PRESIGN_GATE");
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_FALSE(result->aborted_code) << *result->aborted_code;
    ASSERT_EQ(result->ok, 1u);
    const auto ev = events();
    ASSERT_EQ(ev.size(), 5u);
    EXPECT_EQ(ev[3]["type"], "file_succeeded");
    check_tools(ev[3]["output"].get<std::string>(), input);
    EXPECT_EQ(audit_count(".action==\"sign_pdf\" and .success==true and .error==\"" + std::string(c.audit_error) +
                          "\" and .cert_thumbprint==\"" + thumbprint_of(*c.cert) + "\""),
              1u);
    EXPECT_FALSE(running_.flag.load());
  }
}

// The PIN-try state cannot be read (the fault module fails C_GetTokenInfo in the flags child; it signs for
// real with the rig's key otherwise): without consent the run stops before the PIN with its record and no
// login; with consent it signs, with one login on the card.
TEST_F(BulkSignRoad, UnreadablePinStateStopsUnlessConfirmed) {
  if (std::getenv("DRAVIK_TEST_PRIVATE_OPT") == nullptr) GTEST_SKIP() << "needs the private /opt of the launcher";
  sign_in();
  struct FaultModule {
    ~FaultModule() {
      ::unsetenv("FAULT_P11_CONFIG");
      std::error_code ec;
      fs::remove_all("/opt/dravik-fault-bulk", ec);
    }
  } cleanup;
  const fs::path dir = home_.path() / "fault";
  fs::create_directories(dir);
  fs::create_directories("/opt/dravik-fault-bulk");
  const fs::path module = "/opt/dravik-fault-bulk/libfault.so";
  fs::copy_file(std::string(DRAVIK_BINARY_DIR) + "/test-modules/libdravik_fault_pkcs11.so", module,
                fs::copy_options::overwrite_existing);
  const fs::path trace = dir / "trace";
  write_text(dir / "rsa.der", std::string(rsa_.begin(), rsa_.end()));
  write_text(dir / "fault.conf", "trace=" + trace.string() +
                                     "\ntoken_info_fail_env=DRAVIK_TOKEN_FLAGS_MODULE\nslot 1 label=Kart serial=K1 "
                                     "flags=0x40c\ncert 1 der=" + (dir / "rsa.der").string() +
                                     " id=a1\nkey 1 id=a1 sign=pem:" + (hsm_ / "a1.pem").string() + "\n");
  ::setenv("FAULT_P11_CONFIG", (dir / "fault.conf").c_str(), 1);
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
  auto traced = [&](const std::string& prefix) {
    std::size_t n = 0;
    if (!fs::exists(trace)) return n;
    std::istringstream in(read_text(trace));
    for (std::string line; std::getline(in, line);) n += line.starts_with(prefix) ? 1 : 0;
    return n;
  };
  const std::string record = ".action==\"sign_pdf\" and .success==false and .error==\"PIN_LOCKOUT_PRECHECK_UNAVAILABLE\"";

  for (const bool consent : {false, true}) {
    SCOPED_TRACE(consent ? "confirmed" : "not confirmed");
    host_.clear();
    const fs::path docs = home_.path() / (consent ? "onayli" : "onaysiz");
    const std::string input = pdf_one_page();
    const std::string source = scanned(docs / "a.pdf", input);
    auto a = args({source}, "B-B", "");
    a.confirm_pin_precheck_unavailable = consent;
    auto s = services();
    auto channel = std::make_shared<dravik_zozo_derez::ipc::Channel>(&host_, "main", 7);
    auto result = rig_.run(cmd::bulk_sign(s, std::move(a), channel));
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_FALSE(running_.flag.load());
    const auto ev = events();
    EXPECT_EQ(audit_count(record), consent ? 2u : 1u);
    if (!consent) {
      ASSERT_TRUE(result->aborted_code);
      EXPECT_EQ(*result->aborted_code, "PIN_LOCKOUT_PRECHECK_UNAVAILABLE");
      ASSERT_EQ(ev.size(), 1u);
      EXPECT_EQ(ev[0]["type"], "batch_aborted");
      EXPECT_EQ(ev[0]["reason_tr"], "Kalan PIN deneme hakkınız okunamadı; yanlış PIN kartınızı kilitleyebilir.");
      EXPECT_EQ(ev[0]["done"], 0);
      EXPECT_EQ(traced("C_Login"), 0u);
      EXPECT_FALSE(fs::exists(docs / "imzali"));
      continue;
    }
    EXPECT_FALSE(result->aborted_code) << *result->aborted_code;
    ASSERT_EQ(result->ok, 1u);
    ASSERT_EQ(ev.size(), 5u);
    EXPECT_EQ(ev[3]["type"], "file_succeeded");
    check_tools(ev[3]["output"].get<std::string>(), input);
    EXPECT_EQ(traced("C_Login"), 1u);
  }
}

// B-T through the product's timestamp proxy: every request carries the signed-in session's token, and the
// proxy's answer counts only when the product's own authority roots anchor it. Behind the loopback server
// stands the authority that the direct road accepts (under the root the user approved), which does not make
// it the product's: each file fails with TSA_HATASI (never a silent B-B), is copied whole into "hatali", and
// the third such failure in a row stops the batch.
TEST_F(BulkSignRoad, BTThroughTheProxyAcceptsOnlyTheProductsAuthority) {
  sign_in();
  const kit::KitTsa authority(tsa_identity());
  std::atomic<int> answered{0};
  rig_.server.set_rfc3161_source([&](const std::string& hash) {
    ++answered;
    return dravik_qes_core::util::base64_encode(dravik_zozo_derez::testsupport::OpensslTsa::token_of(
        authority.respond(timestamp_request_for(hash))));
  });
  dravik_zozo_derez::app::StateRegistry state;
  state.manage("SessionManager", std::shared_ptr<auth::SessionManager>(session_.get(), [](auth::SessionManager*) {}));
  const fs::path docs = home_.path() / "belgeler";
  std::vector<std::string> files;
  for (int i = 1; i <= 4; ++i) {
    files.push_back(scanned(docs / ("d" + std::to_string(i) + ".pdf"), pdf_one_page() + "% " + std::to_string(i) + "\n"));
  }
  auto s = services();
  s.state = &state;
  s.pacing = std::chrono::milliseconds(1);
  auto channel = std::make_shared<dravik_zozo_derez::ipc::Channel>(&host_, "main", 7);
  auto result = rig_.run(cmd::bulk_sign(s, args(files, "B-T", ""), channel));
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_TRUE(result->aborted_code);
  EXPECT_EQ(*result->aborted_code, "TSA_HATASI");
  EXPECT_EQ(result->ok, 0u);
  EXPECT_EQ(result->failed, 3u);
  const auto ev = events();
  std::vector<std::string> types;
  for (const auto& e : ev) types.push_back(e["type"].get<std::string>());
  EXPECT_EQ(types, (std::vector<std::string>{"started", "pin_gate", "file_started", "file_failed", "file_started",
                                             "file_failed", "file_started", "file_failed", "file_not_signed",
                                             "batch_aborted"}));
  EXPECT_EQ(result->not_signed, 1u);
  for (const auto& e : ev) {
    if (e["type"] == "file_failed") { EXPECT_EQ(e["code"], "TSA_HATASI") << e.dump(); }
  }
  // Every request reached the proxy with the session's token and was answered by the authority behind it.
  const auto asked = rig_.server.requests_to("/api/v2/auth/rfc3161");
  ASSERT_GE(asked.size(), 3u);
  for (const auto& r : asked) {
    const auto auth = r.headers.find("authorization");
    ASSERT_NE(auth, r.headers.end());
    EXPECT_TRUE(auth->second.starts_with("Bearer ")) << auth->second;
  }
  EXPECT_EQ(answered.load(), static_cast<int>(asked.size()));
  EXPECT_TRUE(!fs::exists(docs / "imzali") || fs::is_empty(docs / "imzali")) << "nothing signed is written";
  for (int i = 1; i <= 3; ++i) {
    const std::string name = "d" + std::to_string(i) + ".pdf";
    EXPECT_EQ(read_text(docs / "hatali" / name), read_text(docs / name)) << name;
  }
  EXPECT_FALSE(fs::exists(docs / "hatali" / "d4.pdf"));
  EXPECT_FALSE(running_.flag.load());
}

// The key-size check passes a P-256 key: the run signs with it.
TEST_F(BulkSignRoad, AP256KeyPassesTheKeyCheck) {
  sign_in();
  const fs::path docs = home_.path() / "belgeler";
  const std::string input = pdf_one_page();
  const std::string source = scanned(docs / "a.pdf", input);
  auto a = args({source}, "B-B", "");
  a.cert_thumbprint = thumbprint_of(ec_);
  auto s = services();
  auto channel = std::make_shared<dravik_zozo_derez::ipc::Channel>(&host_, "main", 7);
  auto result = rig_.run(cmd::bulk_sign(s, std::move(a), channel));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_FALSE(result->aborted_code) << *result->aborted_code;
  ASSERT_EQ(result->ok, 1u);
  const auto ev = events();
  ASSERT_EQ(ev.size(), 5u);
  check_tools(ev[3]["output"].get<std::string>(), input);
}

// A file list in which no file can be signed stops before the card: one batch_aborted, nothing written,
// the run flag free again.
TEST_F(BulkSignRoad, NoSignableFileStopsBeforeTheCard) {
  sign_in();
  const fs::path docs = home_.path() / "belgeler";
  const std::string changed = scanned(docs / "a.pdf", pdf_one_page());
  write_text(changed, pdf_one_page() + "% changed\n");
  auto s = services();
  auto channel = std::make_shared<dravik_zozo_derez::ipc::Channel>(&host_, "main", 7);
  auto result = rig_.run(cmd::bulk_sign(s, args({changed}, "B-B", ""), channel));
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_TRUE(result->aborted_code);
  EXPECT_EQ(*result->aborted_code, "BELGE_DEGISTI");
  const auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["type"], "batch_aborted");
  EXPECT_EQ(ev[0]["done"], 0);
  EXPECT_FALSE(fs::exists(docs / "imzali"));
  EXPECT_FALSE(running_.flag.load());
}

// The list must be the signed-in account's open list: an empty id, another id, or a list that expired.
TEST_F(BulkSignRoad, ListRefusals) {
  sign_in();
  auto s = services();
  auto channel = std::make_shared<dravik_zozo_derez::ipc::Channel>(&host_, "main", 7);
  auto a = args({}, "B-B", "");
  a.list_id = "";
  auto r = rig_.run(cmd::bulk_sign(s, std::move(a), channel));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Toplu imzalama listesi bulunamadı. Belgeleri yeniden seçin.");
  a = args({}, "B-B", "");
  lists_.with_fields([](dravik_zozo_derez::bulk::BulkListFields& f) { f.frozen_owner = "ali@x.com"; });
  r = rig_.run(cmd::bulk_sign(s, std::move(a), channel));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Liste donduruldu. Devam etmek için kimliğinizi doğrulayın.");
  EXPECT_FALSE(running_.flag.load());
  EXPECT_TRUE(events().empty()) << "a refusal sends nothing on the channel";
}

}  // namespace
