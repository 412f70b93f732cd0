// trust_roots_list and trust_root_remove through the command road, over a temporary data folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands/trust_fixtures.h"
#include "trust/anchors.h"
#include "trust_store/approved_list.h"
#include "trust_store/store_fixtures.h"

namespace {

using namespace trust_test;
using dravik_zozo_derez::testsupport::read_text;
using dravik_zozo_derez::testsupport::ScratchHome;
using dravik_zozo_derez::testsupport::write_text;
namespace ts = dravik_zozo_derez::trust_store;

// Checks how the certificate files in a folder and the digest lines of an approval list together
// decide what the listing reports, and what removing a file does to that list and to the audit
// log. Each test writes files into folder_, sends a command through rig_, then compares the reply,
// the files left on disk and the audit records. approve and the tests write the list at the path
// approved_list_path derives from folder_, so they must go through that function too. SetUp
// creates folder_ first because the tests write into it at once.
class TrustRootsCommands : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(folder_); }
  // Reads the whole list, adds one line and writes everything back, so earlier approvals stay.
  // With a name the line is the digest, a space and the name; without one it is the digest alone.
  void approve(const Der& der, const std::string& name = "") {
    std::string text = read_text(ts::approved_list_path(folder_));
    text += digest(der) + (name.empty() ? "" : " " + name) + "\n";
    write_text(ts::approved_list_path(folder_), text);
  }
  // Keeps the order of the reply, so comparing the result checks sorting as well as membership. It
  // needs a string in file_name and so does not suit the embedded entries, where that member is
  // null.
  std::vector<std::string> names(const Value& list) {
    std::vector<std::string> out;
    for (const auto& i : list) out.push_back(i["file_name"].get<std::string>());
    return out;
  }
  // Audit records of one action, as jq reads them: "success|thumbprint|error" per line.
  std::string audit_lines(const std::string& action) {
    // A null or absent error is printed as "-". Errors from jq are silenced and "|| true" hides
    // its exit status, so an action with no records gives the empty text that the refusal test
    // compares against.
    return shell("jq -r 'select(.action == \"" + action +
                 "\") | \"\\(.success)|\\(.cert_thumbprint)|\\(.error // \"-\")\"' " + q(home_.data_dir() / "audit.log") +
                 " 2>/dev/null || true");
  }

  ScratchHome home_;
  // Initialised from home_, so home_ must stay declared above it.
  fs::path folder_ = home_.data_dir() / "trusted-roots";
  kit::ShellRig rig_;
};

// Four files take three routes: an approved root goes to extra, a root without approval to
// unapproved, and an approved leaf and an approved copy of an embedded root both to ignored.
TEST_F(TrustRootsCommands, ListSplitsTheFolderWithTheRecordsFixedShape) {
  const Der approved = make_root("Onayli Kok");
  const Der waiting = make_root("Bekleyen Kok");
  const Der leaf = make_root("Son Kullanici", false);
  auto bundled = store_test::embedded_root_copy();
  ASSERT_TRUE(bundled);
  write_text(folder_ / "onayli.pem", kit::to_pem(approved));
  write_der(folder_ / "bekleyen.der", waiting);
  write_der(folder_ / "kisi.crt", leaf);
  write_der(folder_ / "g2.crt", *bundled);
  approve(approved, "onayli.pem");
  // The leaf is approved on purpose: approval alone must not turn it into an extra root.
  approve(leaf);
  approve(*bundled, "g2.crt");

  Value a = call(rig_, "trust_roots_list");
  ASSERT_EQ(a["ok"], true) << a.dump();
  const Value& r = a["value"];
  // Collected by iteration, so the comparison fixes the order of the members and not just their
  // presence.
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"embedded", "extra", "unapproved", "ignored", "approval_list_warning",
                                            "extra_dir"}));
  const auto anchors = dravik_qes_core::trust::embedded_anchor_set();
  ASSERT_EQ(r["embedded"].size(), anchors.size());
  // Entry i is compared with anchor i, so the reply must keep the order of embedded_anchor_set.
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    const Value& e = r["embedded"][i];
    std::vector<std::string> ek;
    for (auto it = e.begin(); it != e.end(); ++it) ek.push_back(it.key());
    EXPECT_EQ(ek, (std::vector<std::string>{"subject_cn", "issuer_cn", "not_after", "sha256", "file_name"}));
    EXPECT_TRUE(e["file_name"].is_null());
    // The digest as openssl computes it over the DER of the certificate.
    const fs::path pem = home_.path() / "anchor.pem";
    // Overwritten for each anchor, and kept outside folder_ so that it does not become one of the
    // listed files.
    write_text(pem, kit::to_pem(anchors[i]));
    EXPECT_EQ(e["sha256"], shell("openssl x509 -in " + q(pem) + " -outform DER | sha256sum | cut -d' ' -f1")) << i;
  }
  EXPECT_EQ(names(r["extra"]), std::vector<std::string>{"onayli.pem"});
  EXPECT_EQ(r["extra"][0]["subject_cn"], "Onayli Kok");
  EXPECT_EQ(r["extra"][0]["issuer_cn"], "Onayli Kok");
  EXPECT_EQ(r["extra"][0]["sha256"], shell("openssl x509 -in " + q(folder_ / "onayli.pem") +
                                           " -outform DER | sha256sum | cut -d' ' -f1"));
  EXPECT_EQ(names(r["unapproved"]), std::vector<std::string>{"bekleyen.der"});
  ASSERT_EQ(r["ignored"].size(), 2u);
  // g2.crt comes before kisi.crt although it was written and approved later, so the order follows
  // the file names.
  EXPECT_EQ(r["ignored"][0]["file_name"], "g2.crt");
  EXPECT_EQ(r["ignored"][0]["note"],
            "Bu sertifika uygulamada zaten bulunuyor, bu yüzden ek kök olarak kullanılmıyor. Dosyayı listeden "
            "kaldırabilirsiniz.");
  EXPECT_EQ(r["ignored"][1]["file_name"], "kisi.crt");
  EXPECT_EQ(r["ignored"][1]["note"],
            "Bu sertifika, sertifika imzalamaya yetkili bir sertifika hizmet sağlayıcısı sertifikası değil, bu yüzden "
            "ek kök olarak kullanılmıyor. Dosyayı listeden kaldırabilirsiniz.");
  EXPECT_TRUE(r["approval_list_warning"].is_null());
  EXPECT_EQ(r["extra_dir"], folder_.string());
  // Another window may not list.
  Value other = call(rig_, "trust_roots_list", "{}", "system-check");
  EXPECT_EQ(other["ok"], false);
}

// A missing or blank list means that nothing was approved and stays silent. The warning is for a
// list that has content but no usable line, or that is too large.
TEST_F(TrustRootsCommands, ListWarnsOnlyWhenApprovalsCannotBeHonoured) {
  const std::string warning = "Onay listesi okunamadı; eklenen kökler güvenilmiyor.";
  const Der root = make_root("Kok");
  write_der(folder_ / "kok.crt", root);
  const std::string line = digest(root) + " kok.crt\n";
  struct Case {
    std::string what;
    std::optional<std::string> list;  // none: no list file
    bool warns;
    std::size_t extra;
  };
  // The newline padding brings the file to an exact size around the limit. At 65536 bytes the
  // valid line counts and kok.crt is an extra root; one byte more and the whole list is refused,
  // although its first line is still valid.
  const std::vector<Case> cases = {
      {"no list", std::nullopt, false, 0},
      {"only blank lines", "\n  \n\r\n", false, 0},
      {"a valid line", line, false, 1},
      {"text without a valid line", "# kokler\nabc\n", true, 0},
      {"65536 bytes", line + std::string(65536 - line.size(), '\n'), false, 1},
      {"65537 bytes", line + std::string(65537 - line.size(), '\n'), true, 0},
  };
  for (const auto& c : cases) {
    // Clears the list of the previous round, so the case without a list really runs without one.
    // Removing a file that does not exist is not an error here.
    fs::remove(ts::approved_list_path(folder_));
    if (c.list) write_text(ts::approved_list_path(folder_), *c.list);
    Value a = call(rig_, "trust_roots_list");
    ASSERT_EQ(a["ok"], true) << c.what;
    EXPECT_EQ(a["value"]["approval_list_warning"].is_null(), !c.warns) << c.what;
    if (c.warns) {
      EXPECT_EQ(a["value"]["approval_list_warning"], warning) << c.what;
    }
    EXPECT_EQ(a["value"]["extra"].size(), c.extra) << c.what;
  }
}

// Each odd entry has a name ending like a certificate file, so the name alone cannot be what keeps
// it out.
TEST_F(TrustRootsCommands, ListSkipsSpecialFilesWithoutWaiting) {
  const Der root = make_root("Kok");
  write_der(folder_ / "kok.crt", root);
  approve(root);
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
  ASSERT_EQ(::mkfifo((folder_ / "fifo.crt").c_str(), 0600), 0);
  // Points at the approved certificate, so following the link would add link.pem to the extra
  // roots.
  fs::create_symlink(folder_ / "kok.crt", folder_ / "link.pem");
  fs::create_directory(folder_ / "x.crt");
  // One byte more than 256 * 1024.
  write_text(folder_ / "big.crt", std::string(262145, 'A'));
  // The whole program under `timeout 5` would be the peer here; the command must simply not block on the FIFO.
  Value a = call(rig_, "trust_roots_list");
  ASSERT_EQ(a["ok"], true);
  EXPECT_EQ(names(a["value"]["extra"]), std::vector<std::string>{"kok.crt"});
  // The skipped entries must not turn up here either, as if they were roots waiting for approval.
  EXPECT_TRUE(a["value"]["unapproved"].empty());
}

TEST_F(TrustRootsCommands, RemoveRefusesAndReportsExactly) {
  // Has an acceptable name and exists, so it gets past the first two refusals and reaches the
  // failure of the removal itself.
  fs::create_directory(folder_ / "klasor.crt");
  struct Case {
    std::string name;
    std::string reply;
  };
  // The name with a NUL byte is built with its length, 7, because a plain literal would end after
  // "a".
  const std::vector<Case> cases = {
      {"a/b", "Geçersiz dosya adı."},
      {"..", "Geçersiz dosya adı."},
      {std::string("a\0b.crt", 7), "Geçersiz dosya adı."},
      {"yok.crt", "Sertifika bulunamadı (kaldırılmış olabilir)."},
      {"klasor.crt", "Sertifika kaldırılamadı."},
  };
  for (const auto& c : cases) {
    Value args = Value::object();
    args["fileName"] = c.name;
    Value a = call(rig_, "trust_root_remove", args.dump());
    EXPECT_EQ(a["ok"], false) << c.name;
    EXPECT_EQ(a["value"], c.reply) << c.name;
  }
  EXPECT_TRUE(fs::is_directory(folder_ / "klasor.crt"));
  // Refused and failed requests in this table leave no audit record at all, not even one with
  // success false.
  EXPECT_EQ(audit_lines("trust_root_removed"), "");
}

// An approval belongs to the certificate and not to the file name beside it. The list line says
// a.crt, yet it must outlive that file while b.pem holds the same certificate in another encoding.
TEST_F(TrustRootsCommands, RemovingTheLastCopyWithdrawsTheApproval) {
  const Der root = make_root("Kok");
  const Der other = make_root("Diger Kok");
  write_der(folder_ / "a.crt", root);
  write_text(folder_ / "b.pem", kit::to_pem(root));
  write_der(folder_ / "diger.crt", other);
  write_text(folder_ / "bozuk.crt", "not a certificate");
  approve(root, "a.crt");
  approve(other, "diger.crt");
  const std::string before = read_text(ts::approved_list_path(folder_));

  auto remove = [&](const std::string& name) {
    Value args = Value::object();
    args["fileName"] = name;
    return call(rig_, "trust_root_remove", args.dump());
  };
  Value a = remove("a.crt");
  EXPECT_EQ(a["ok"], true);
  EXPECT_TRUE(a["value"].is_null());
  EXPECT_FALSE(fs::exists(folder_ / "a.crt"));
  EXPECT_EQ(read_text(ts::approved_list_path(folder_)), before) << "b.pem still holds the certificate";
  a = remove("b.pem");
  EXPECT_EQ(a["ok"], true);
  // The exact text shows that only the line of the removed certificate went and that the other
  // kept its name.
  EXPECT_EQ(read_text(ts::approved_list_path(folder_)), digest(other) + " diger.crt\n");
  // An unreadable file goes, but leaves the list and the audit log alone.
  a = remove("bozuk.crt");
  EXPECT_EQ(a["ok"], true);
  EXPECT_FALSE(fs::exists(folder_ / "bozuk.crt"));
  // Both copies are recorded with the same digest, though only the second removal changed the
  // list.
  EXPECT_EQ(audit_lines("trust_root_removed"), "true|" + digest(root) + "|-\ntrue|" + digest(root) + "|-");

  // The list cannot be rewritten (a folder sits where its temporary file goes): the file still goes,
  // and the reply and the audit record say so.
  const fs::path blocker = home_.data_dir() / ("trusted-roots.approved.tmp." + std::to_string(::getpid()));
  fs::create_directory(blocker);
  a = remove("diger.crt");
  fs::remove(blocker);
  EXPECT_EQ(a["value"], "Sertifika kaldırılamadı.");
  EXPECT_FALSE(fs::exists(folder_ / "diger.crt"));
  // The approval outlives its file here, because the rewrite failed after the file was gone.
  EXPECT_EQ(read_text(ts::approved_list_path(folder_)), digest(other) + " diger.crt\n");
  EXPECT_EQ(audit_lines("trust_root_removed"), "true|" + digest(root) + "|-\ntrue|" + digest(root) + "|-\nfalse|" +
                                                   digest(other) + "|Sertifika kaldırılamadı.");
}

}  // namespace
