// The parts of a verified e-Yazışma package as the package commands read them: the proposed file names,
// the macro-capable types, and the package read again from disk with every way that can fail.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <limits>

#include "commands/verify/eyp_package_entry.h"
#include "commands/verify/eyp_saved_name.h"
#include "commands/verify/verify_input.h"
#include "support/scratch_home.h"
#include "util/utf8.h"
#include "verify/eyp/reader.h"
#include "verify/eyp_package_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace v = dravik_zozo_derez::commands::verify;
using dravik_zozo_derez::commands::EypSessions;
using dravik_zozo_derez::testsupport::ScratchHome;
using dravik_zozo_derez::testsupport::write_text;
namespace pkg = dravik_test::eyp_package;

// The count is of units, not bytes: repeat("ş", 98) is 98 characters but 196 bytes, which the
// length cases below rely on.
std::string repeat(const std::string& unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// Each row gives a declared name and the file name it must become. An ending that is not kept gets
// ".bin" after it, so "program.exe" becomes "program.exe.bin", while "Rapor.PDF" stays as written,
// case included. A name that matches a device once its extension is set aside gets a leading "_",
// so "NUL.txt" changes but "console.txt" and "com10.pdf" do not.
TEST(EypSavedName, CleansTheNameKeepsKnownExtensionsAndAvoidsDeviceNames) {
  struct Case {
    std::string name;
    const char* kind;
    // Zero-based, and together with the kind it shows only in the fallback name, which counts from
    // one: kind "ek" with index 2 and nothing usable in the name gives "ek-3.bin".
    std::uint64_t index;
    std::string expected;
  };
  // Both slash kinds separate folders, and only the last part that holds something survives:
  // "C:\Belgeler\2026\a:b?.pdf" is first cut to "a:b?.pdf" and then loses ":" and "?" to become
  // "ab.pdf". "klasor/" still gives "klasor.bin", while "//\\" has no part left and falls back to
  // its kind and index.
  const Case cases[] = {
      {"../../evil.exe", "ek", 0, "evil.exe.bin"},
      {"C:\\Belgeler\\2026\\a:b?.pdf", "ek", 0, "ab.pdf"},
      {". . .  ", "ek", 2, "ek-3.bin"},
      {"", "ustyazi", 0, "ustyazi-1.bin"},
      {"//\\\\", "ek", 9, "ek-10.bin"},
      {"klasor/", "ek", 0, "klasor.bin"},
      {"belge", "ek", 0, "belge.bin"},
      {"program.exe", "ek", 0, "program.exe.bin"},
      {"a.tar.gz", "ek", 0, "a.tar.gz.bin"},
      {".gizli", "ek", 0, "gizli.bin"},
      {"x.", "ek", 0, "x.bin"},
      {"Rapor.PDF", "ek", 0, "Rapor.PDF"},
      {"Toplantı Notu.docx", "ek", 0, "Toplantı Notu.docx"},
      {"\t yazı.pdf\u00a0\u3000", "ustyazi", 0, "yazı.pdf"},
      {"\"q\"*<>|\x01\x7f\u0085.p7s", "ek", 0, "q.p7s"},
      {"fatura\u202efdp.exe", "ek", 0, "faturafdp.exe.bin"},
      {"a\u200bb\ufeffc\u2066.xml", "ek", 0, "abc.xml"},
      {"NUL.txt", "ek", 0, "_NUL.txt"},
      {"com\u00b9.pdf", "ek", 0, "_com\u00b9.pdf"},
      {"CON .txt", "ek", 0, "_CON .txt"},
      {"lpt9", "ek", 0, "_lpt9.bin"},
      {"conout$.csv", "ek", 0, "_conout$.csv"},
      {"console.txt", "ek", 0, "console.txt"},
      {"com10.pdf", "ek", 0, "com10.pdf"},
      // 120 characters at most: the stem is cut, the extension kept.
      {repeat("a", 296) + ".pdf", "ek", 0, repeat("a", 116) + ".pdf"},
      {repeat("a", 300) + ".exe", "ek", 0, repeat("a", 116) + ".bin"},
      // Two-byte letters: the 200-byte limit decides.
      {repeat("ş", 296) + ".pdf", "ek", 0, repeat("ş", 98) + ".pdf"},
      // A cut that ends in white space and dots loses them; a stem cut to nothing is the fallback.
      {repeat("a", 114) + " ." + repeat("b", 40) + ".pdf", "ek", 0, repeat("a", 114) + ".pdf"},
      // Four-byte characters before an unknown extension: the name is cut back to its stem, whole characters.
      {repeat("\U0001F600", 60) + "." + repeat("x", 10), "ek", 1, repeat("\U0001F600", 49) + ".bin"},
  };
  for (const auto& c : cases) {
    const std::string got = v::eyp_saved_name(c.name, c.kind, c.index);
    EXPECT_EQ(got, c.expected) << c.name;
    EXPECT_LE(dravik_qes_core::util::utf8_length(got), v::kSavedNameMaxChars + 1) << c.name;  // "_" may lead
    // Characters and bytes are bounded separately because either can be reached first. 98 two-byte
    // letters and ".pdf" are only 102 characters but exactly 200 bytes, and 49 four-byte
    // characters with ".bin" also make 200.
    EXPECT_LE(got.size(), v::kSavedNameMaxBytes + 1) << c.name;
  }
}

TEST(EypSavedName, MacroCapableTypesByTheirLastExtension) {
  // Case is ignored and only the last extension counts, so "a.doc.pdf" is not macro-capable and
  // "a.pdf.doc" is. There must also be a stem before the dot: ".doc" and a bare "doc" are both
  // false.
  const std::pair<const char*, bool> cases[] = {
      {"a.doc", true},   {"a.XLSM", true},  {"b.Docm", true}, {"x.odt", true},  {"y.rtf", true},
      {"sunum.pps", true}, {"a.pdf", false}, {"a.docx", false}, {"a.xlsx", false}, {"a.doc.pdf", false},
      {"a.pdf.doc", true}, {"doc", false},   {".doc", false},  {"a.", false},
  };
  for (const auto& [name, macro] : cases) EXPECT_EQ(v::macro_capable_name(name), macro) << name;
}

// Every test gets its own scratch home, a freshly zipped package on disk and a session whose token
// stands for that path and digest. Tests may therefore replace or delete the package without
// disturbing each other.
class EypEntryRead : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes_ = pkg::package_bytes(home_.path() / "work", layout_);
    // A fatal failure in SetUp keeps the test body from running, so a python3 that did not work is
    // reported here and not as a reading error later.
    ASSERT_FALSE(bytes_.empty());
    package_ = home_.path() / "gelen" / "paket.eyp";
    token_ = pkg::open_session(sessions_, package_, bytes_);
    ASSERT_FALSE(token_.empty());
  }

  ScratchHome home_;
  // The three attachments cover three situations: a declared name equal to the archive's, a
  // declared name that differs from the archive path, and an entry listed in the metadata with no
  // file behind it. The tests address them as indexes 0, 1 and 2, so their order matters.
  pkg::Layout layout_ = [] {
    pkg::Layout s;
    s.letter_member = "UstYazi/Üst yazı.pdf";
    s.attachments = {{"ek1", "ek1.pdf", "Ekler/ek1.pdf", "%PDF-1.7\n% ek bir\n"},
                     {"ek2", "C:\\Belgeler\\a:b?.pdf", "Ekler/ikinci.bin", "ikinci ek"},
                     {"ek3", "referans.pdf", "", ""}};
    return s;
  }();
  std::string bytes_;
  fs::path package_;
  EypSessions sessions_;
  std::string token_;
};

TEST_F(EypEntryRead, PicksTheCoverLetterOrAttachmentByKindAndIndex) {
  auto letter = v::package_entry_read(sessions_, token_, "ustyazi", 0);
  ASSERT_TRUE(letter) << letter.error();
  EXPECT_EQ(letter->package_path, package_);
  // The name is the last part of the letter's archive path; the fixture's metadata always says
  // "yazi.pdf" for it.
  EXPECT_EQ(letter->name, "Üst yazı.pdf");
  EXPECT_EQ(letter->bytes, layout_.letter);
  auto first = v::package_entry_read(sessions_, token_, "ek", 0);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->name, "ek1.pdf");
  EXPECT_EQ(first->bytes, layout_.attachments[0].bytes);
  // The declared file name wins over the archive path.
  auto second = v::package_entry_read(sessions_, token_, "ek", 1);
  ASSERT_TRUE(second) << second.error();
  // The declared name comes back uncleaned, drive and folders included. Turning it into something
  // fit for a file name is left to eyp_saved_name.
  EXPECT_EQ(second->name, "C:\\Belgeler\\a:b?.pdf");
  EXPECT_EQ(second->bytes, "ikinci ek");
}

TEST_F(EypEntryRead, EveryFailureGivesItsText) {
  const std::string missing(v::kEypEntryMissingText);
  struct Case {
    const char* name;
    std::string token;
    const char* kind;
    std::uint64_t index;
    std::string expected;
  };
  // With three attachments, index 3 is the first one out of range, while index 2 is in range and
  // fails only because it has no file. The largest 64-bit index would wrap to 0 if one were added
  // to it, so it must fail like any other. The kind is matched by exact case.
  const Case cases[] = {
      {"unknown token", "00000000-0000-4000-8000-000000000000", "ustyazi", 0, std::string(v::kEypSessionMissingText)},
      {"token in another case", "", "ustyazi", 0, std::string(v::kEypSessionMissingText)},
      {"cover letter index out of range", token_, "ustyazi", 1, missing},
      {"attachment index out of range", token_, "ek", 3, missing},
      {"huge index", token_, "ek", std::numeric_limits<std::uint64_t>::max(), missing},
      {"attachment without a file", token_, "ek", 2, missing},
      {"another kind", token_, "UstYazi", 0, missing},
  };
  // Taken by value because the table is const and one row gets its token here: the valid token in
  // capitals, which must not be found.
  for (auto c : cases) {
    if (std::string(c.name) == "token in another case") {
      c.token = token_;
      for (auto& ch : c.token) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    auto got = v::package_entry_read(sessions_, c.token, c.kind, c.index);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), c.expected) << c.name;
  }
}

TEST_F(EypEntryRead, APackageChangedOnDiskIsNoLongerRead) {
  // Another valid package in its place.
  pkg::Layout other;
  other.letter = "%PDF-1.7\n% baska\n";
  const std::string replaced = pkg::package_bytes(home_.path() / "other", other);
  ASSERT_FALSE(replaced.empty());
  write_text(package_, replaced);
  // The attachment at index 0 has the same bytes in both packages, yet it is refused too, because
  // the digest covers the whole package and not the part asked for.
  for (const char* kind : {"ustyazi", "ek"}) {
    auto got = v::package_entry_read(sessions_, token_, kind, 0);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), v::kEypPackageChangedText);
  }
  // Back to the verified bytes: readable again.
  write_text(package_, bytes_);
  // The refusals above did not end the session, so the same token works again once the digest
  // matches.
  EXPECT_TRUE(v::package_entry_read(sessions_, token_, "ustyazi", 0));
  // Gone: the input reader's own text.
  fs::remove(package_);
  auto gone = v::package_entry_read(sessions_, token_, "ustyazi", 0);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), v::kFileNotFound);
}

TEST_F(EypEntryRead, TheSizeLimitComesBeforeAnyReadAndTheReaderJudgesTheBytes) {
  // One byte over 50 MiB, sparse: refused from its size.
  const fs::path big = home_.path() / "buyuk.eyp";
  { std::ofstream(big, std::ios::binary).put('x'); }
  // The limit itself is the largest size allowed, so one byte more is the smallest size that must
  // be refused.
  fs::resize_file(big, v::kPackageLimit + 1);
  // The digest registered here is that of a single "x" and does not match the enlarged file.
  // Getting the size text and not the changed-package text shows that size is judged before
  // content.
  const auto big_token = dravik_zozo_derez::commands::register_eyp_session(sessions_, big, pkg::sha256_of("x"));
  ASSERT_TRUE(big_token);
  auto got = v::package_entry_read(sessions_, *big_token, "ustyazi", 0);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), v::kPackageTooLarge);
  // Bytes that match their digest but are no package: the package reader's text.
  const std::string garbage = "PK\x03\x04 bu bir paket degil";
  const auto garbage_token = pkg::open_session(sessions_, home_.path() / "bozuk.eyp", garbage);
  got = v::package_entry_read(sessions_, garbage_token, "ustyazi", 0);
  ASSERT_FALSE(got);
  dravik_qes_core::verify::eyp::EypRunBudget budget;
  // The expected text comes from running the package reader on the same bytes, so this test does
  // not pin its wording, only that the message is passed on unchanged.
  auto reader = dravik_qes_core::verify::eyp::verify_eyp_package(garbage, false, budget);
  ASSERT_FALSE(reader);
  EXPECT_FALSE(reader.error().message.empty());
  EXPECT_EQ(got.error(), reader.error().message);
}

}  // namespace
