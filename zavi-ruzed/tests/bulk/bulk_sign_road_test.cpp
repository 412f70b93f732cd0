// bulk_sign from its checks to its answer: a signed-in session on the loopback product server, qualified
// SoftHSM2 certificates under an approved root with their CRLs, the kit authority, a two-place role of a
// stored template and an open bulk list. The signed files pass pdfsig, qpdf and openssl; the events on the
// channel, the CSV rows and the audit records agree.
#include "sign/sign_road_rig.h"

#include <atomic>

#include "bulk/list_session.h"
#include "bulk/reveal.h"
#include "bulk/scan_job.h"
#include "bulk/scan_registry.h"
#include "commands/bulk.h"
#include "commands/bulk_sign.h"
#include "ipc/channel.h"
#include "support/fake_host.h"
#include "templates/store.h"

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
  EXPECT_EQ(audit_lines(home_.data_dir()).find("1234"), std::string::npos) << "the PIN reached the audit log";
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
