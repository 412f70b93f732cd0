// The folder scan and the split of root files into approved, unapproved and refused roots, with the store's warnings.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "app_dirs/digest.h"
#include "kit/cert_factory.h"
#include "kit/log_capture.h"
#include "support/scratch_home.h"
#include "trust_store/approved_list.h"
#include "trust_store/extra_roots.h"
#include "trust_store/scan.h"
#include "trust_store/store_fixtures.h"

namespace {

namespace fs = std::filesystem;
namespace ts = dravik_zozo_derez::trust_store;
namespace kit = dravik_test;
using dravik_zozo_derez::testsupport::ScratchHome;
using dravik_zozo_derez::testsupport::write_text;
using store_test::Der;
using store_test::warning_count;

const std::string kSkipped = "G11 extra-root: skipped (not a regular file, too large or unreadable)";
const std::string kInvalid = "G11 extra-root: not a valid PEM/DER certificate, skipped";
// The store's warnings are what the logger lets through at this filter.
const std::string kWarnFilter = "warn";

// One key for every certificate here: names and extensions tell them apart.
const kit::Key& shared_key() {
  static const kit::Key key = kit::make_ec_key("P-256");
  return key;
}

// A self-signed certificate named `cn`, valid for a year from an hour ago: a CA root when `ca`,
// else an end-entity certificate.
Der make_cert(const std::string& cn, bool ca) {
  return kit::year_self_signed(cn, ca, shared_key());
}

// An empty CRL signed with the shared key: DER that is not a certificate.
Der make_crl() {
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  return kit::make_crl({{"CN", "CRL Issuer"}}, shared_key(), now, now + 86400);
}

void write_der(const fs::path& path, const Der& der) { write_text(path, std::string(der.begin(), der.end())); }

std::string digest(const Der& der) { return dravik_qes_core::app_dirs::sha256_hex(std::span<const std::uint8_t>(der)); }

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> names_of(const std::vector<ts::RootFile>& roots) {
  std::vector<std::string> out;
  for (const auto& r : roots) out.push_back(r.file_name);
  return out;
}

class ExtraRoots : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(folder_); }
  void approve(const std::string& text) { write_text(ts::approved_list_path(folder_), text); }

  ScratchHome home_;
  fs::path folder_ = home_.path() / "trusted-roots";
};

TEST_F(ExtraRoots, SplitsApprovedUnapprovedAndRefused) {
  const auto bundled = store_test::embedded_root_copy();
  ASSERT_TRUE(bundled) << "the system's DigiCert Global Root G2 is needed";
  const Der approved_ca = make_cert("Approved Root", true);
  const Der other_ca = make_cert("Unapproved Root", true);
  const Der leaf = make_cert("Leaf", false);

  write_text(folder_ / "a-approved.pem", kit::to_pem(approved_ca));
  write_der(folder_ / "b-unapproved.der", other_ca);
  write_der(folder_ / "c-leaf.crt", leaf);
  write_der(folder_ / "d-bundled.CRT", *bundled);
  // The upper-case line approves the same certificate as its lower-case form would.
  approve(upper(digest(approved_ca)) + " a-approved.pem\n" + digest(leaf) + "\n" + digest(*bundled) + " d.crt\n");

  // The warnings come from a run in a child process; the results are checked on a run here.
  const std::string log = kit::capture_log(kWarnFilter, [&] { (void)ts::load_extra_roots(folder_); });
  const ts::ExtraRoots roots = ts::load_extra_roots(folder_);

  ASSERT_EQ(names_of(roots.approved), std::vector<std::string>{"a-approved.pem"});
  EXPECT_EQ(roots.approved[0].der, approved_ca) << "PEM turned into its DER";
  ASSERT_EQ(names_of(roots.unapproved), std::vector<std::string>{"b-unapproved.der"});
  EXPECT_EQ(roots.unapproved[0].der, other_ca);
  ASSERT_EQ(roots.refused.size(), 2u);
  EXPECT_EQ(roots.refused[0].file_name, "c-leaf.crt");
  EXPECT_EQ(roots.refused[0].reason, ts::ExtraRootRefusal::NotCa);
  EXPECT_EQ(roots.refused[0].der, leaf);
  EXPECT_EQ(roots.refused[1].file_name, "d-bundled.CRT");
  EXPECT_EQ(roots.refused[1].reason, ts::ExtraRootRefusal::Bundled);

  EXPECT_EQ(
      warning_count(log, "G11 extra-root " + digest(leaf).substr(0, 8) + ": approved but not used as an anchor (NotCa)"),
      1)
      << log;
  EXPECT_EQ(warning_count(log, "G11 extra-root " + digest(*bundled).substr(0, 8) +
                                   ": approved but not used as an anchor (Bundled)"),
            1)
      << log;
  EXPECT_EQ(warning_count(log, kSkipped) + warning_count(log, kInvalid), 0) << log;
}

TEST_F(ExtraRoots, OversizedListApprovesNothing) {
  const Der ca = make_cert("Root", true);
  write_text(folder_ / "root.pem", kit::to_pem(ca));
  const std::string line = digest(ca) + " root.pem\n";

  approve(line + std::string(65536 - line.size(), ' '));
  EXPECT_EQ(names_of(ts::load_extra_roots(folder_).approved), std::vector<std::string>{"root.pem"});

  approve(line + std::string(65537 - line.size(), ' '));
  const auto roots = ts::load_extra_roots(folder_);
  EXPECT_TRUE(roots.approved.empty());
  EXPECT_EQ(names_of(roots.unapproved), std::vector<std::string>{"root.pem"});
}

TEST_F(ExtraRoots, ListsOnlyRootFileExtensionsInByteOrder) {
  for (const char* name : {"b.pem", "a.DER", "B.crt", "c.Pem", "notes.txt", "crt", "x.crt.bak", "y.cer"}) {
    write_text(folder_ / name, std::string("x"));
  }
  std::vector<std::string> listed;
  for (const auto& p : ts::list_root_files(folder_)) listed.push_back(p.filename().string());
  EXPECT_EQ(listed, (std::vector<std::string>{"B.crt", "a.DER", "b.pem", "c.Pem"}));
  EXPECT_TRUE(ts::list_root_files(home_.path() / "missing").empty());
}

TEST_F(ExtraRoots, SkipsFilesThatCannotBeUsed) {
  const Der first = make_cert("First", true);
  const Der second = make_cert("Second", true);
  const Der kept = make_cert("Kept", true);

  // One byte over the root-file limit; the same certificate padded to exactly the limit is read.
  std::string pem = kit::to_pem(kept);
  write_text(folder_ / "a-limit.pem", pem + std::string(262144 - pem.size(), '\n'));
  write_text(folder_ / "b-oversize.pem", pem + std::string(262145 - pem.size(), '\n'));
  fs::create_directory(folder_ / "c-folder.crt");
  write_der(home_.path() / "target.bin", kept);
  fs::create_symlink(home_.path() / "target.bin", folder_ / "d-link.pem");
  write_der(folder_ / "e-crl.crt", make_crl());
  write_text(folder_ / "f-garbage.der", std::string("not a certificate"));
  write_text(folder_ / "g-two.pem", kit::to_pem(first) + kit::to_pem(second));
  // A name that is not UTF-8 is passed over without a word.
  write_text(folder_ / "h-\xff.pem", kit::to_pem(kept));

  const std::string log = kit::capture_log(kWarnFilter, [&] { (void)ts::scan_extra_roots(folder_); });
  const auto roots = ts::scan_extra_roots(folder_);
  EXPECT_EQ(names_of(roots), (std::vector<std::string>{"a-limit.pem", "g-two.pem"}));
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[0].der, kept);
  EXPECT_EQ(roots[1].der, first) << "a PEM file contributes its first certificate";
  EXPECT_EQ(warning_count(log, kSkipped), 3) << log;
  EXPECT_EQ(warning_count(log, kInvalid), 2) << log;
}

TEST_F(ExtraRoots, EvaluatesSixtyFourFilesApprovedFirst) {
  std::vector<Der> certs;
  for (int i = 0; i < 65; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "r%02d.pem", i);
    certs.push_back(make_cert(name, true));
    write_text(folder_ / name, kit::to_pem(certs.back()));
  }
  // The last file by name is named in the list, so the last unnamed one (r63) is left out.
  // A name in the list without a matching file changes nothing.
  approve(digest(certs[64]) + " r64.pem\n" + digest(certs[5]) + " gone.pem\n");

  const std::string log = kit::capture_log(kWarnFilter, [&] { (void)ts::scan_extra_roots(folder_); });
  const auto roots = ts::scan_extra_roots(folder_);
  ASSERT_EQ(roots.size(), 64u);
  EXPECT_EQ(roots[0].file_name, "r64.pem");
  EXPECT_EQ(roots[1].file_name, "r00.pem");
  EXPECT_EQ(roots[63].file_name, "r62.pem");
  for (const auto& r : roots) EXPECT_NE(r.file_name, "r63.pem");
  EXPECT_EQ(warning_count(log, "G11 extra-root: 65 files, only 64 are evaluated (approved first)"), 1) << log;

  // At the limit itself nothing is left out and nothing is said.
  fs::remove(folder_ / "r63.pem");
  const std::string quiet = kit::capture_log(kWarnFilter, [&] {
    const auto scanned = ts::scan_extra_roots(folder_);
    // Shows that the child got through the scan, so that an empty log means silence.
    std::fprintf(stderr, "SCANNED %zu\n", scanned.size());
  });
  EXPECT_EQ(ts::scan_extra_roots(folder_).size(), 64u);
  EXPECT_NE(quiet.find("SCANNED 64"), std::string::npos) << quiet;
  EXPECT_EQ(quiet.find("are evaluated"), std::string::npos) << quiet;
}

TEST(ApprovedExtraRootDers, ReadsTheDataFolder) {
  ScratchHome home;
  EXPECT_TRUE(ts::approved_extra_root_ders().empty()) << "no trusted-roots folder yet";

  const fs::path folder = home.data_dir() / "trusted-roots";
  fs::create_directories(folder);
  const Der first = make_cert("First", true);
  const Der second = make_cert("Second", true);
  const Der unapproved = make_cert("Third", true);
  write_der(folder / "1.crt", first);
  write_text(folder / "2.pem", kit::to_pem(second));
  write_der(folder / "3.der", unapproved);
  EXPECT_TRUE(ts::approved_extra_root_ders().empty()) << "files alone are never trusted";

  write_text(home.data_dir() / "trusted-roots.approved", digest(second) + " 2.pem\n" + digest(first) + " 1.crt\n");
  EXPECT_EQ(ts::approved_extra_root_ders(), (std::vector<Der>{first, second}));
}

}  // namespace
