// Output placement of a bulk run: the folder name of a mirrored tree, the common source root, the per-file
// names, the target under each placement and policy on a real folder, the collisions a run makes itself,
// the publish that never replaces, and the "hatali" copies with their error lines.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bulk/file_helpers.h"
#include "bulk/orchestrator/placement.h"
#include "support/scratch_home.h"

namespace {

namespace fs = std::filesystem;
using namespace dravik_zozo_derez::bulk;
using dravik_qes_core::templates::TrDateTime;
using dravik_zozo_derez::testsupport::ScratchHome;
using Kind = OutputTarget::Kind;

// The values go in with no range check, which lets the stamp test pass a year such as 12345. Month
// and day count from 1: at(2024, 1, 31, 14, 25, 30) stamps as "20240131_142530".
TrDateTime at(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s) {
  TrDateTime t;
  t.year = y;
  t.month = mo;
  t.day = d;
  t.hour = h;
  t.minute = mi;
  t.second = s;
  return t;
}

// The folders are made first because an ofstream does not create them. An existing file is
// truncated, and the temporary stream closes at the end of its statement, so a read straight after
// sees the whole text. A failed write is not reported here; it shows up in a later expectation.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, so comparing the result with a non-empty
// text also proves that the file exists.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The name is passed on raw, so a case can hand over "..", which prepare_run_placement has to
// clean before it builds a path from it.
OutputPlacementArg mirrored(std::string name) { return {OutputPlacementArg::MirroredRoot{std::move(name)}}; }

TEST(BulkPlacement, StampAndCleanedFolderName) {
  const TrDateTime t = at(2024, 1, 31, 14, 25, 30);
  EXPECT_EQ(bulk_output_stamp(t), "20240131_142530");
  // A usual stamp is eight digits, an underscore and six digits. A five-digit year does not fit
  // that shape, and the expected answer is then a string of zeros without the underscore.
  EXPECT_EQ(bulk_output_stamp(at(12345, 1, 1, 0, 0, 0)), "000000000000000");
  struct Case {
    std::string in, want;
  };
  // Separators, colons, control characters and pairs of dots are dropped wherever they stand, and
  // blanks and dots are trimmed together at both ends, so " . ad . " becomes "ad". The bytes C2 85
  // are one control character in UTF-8, while the letters of "İmzalı" also take two bytes and must
  // survive, so cleaning cannot go byte by byte. When nothing is left, the name is "imzali_" plus
  // the stamp.
  const Case cases[] = {
      {"Sozlesmeler_imzali", "Sozlesmeler_imzali"},
      {"  ..Rapor/2024:ek.. ", "Rapor2024ek"},
      {"a..b", "ab"},
      {"x\\y\x01z\x7f", "xyz"},
      {std::string("ad\xC2\x85soyad"), "adsoyad"},
      {"İmzalı Belgeler", "İmzalı Belgeler"},
      {" . ad . ", "ad"},
      {"../..//::  \\", "imzali_20240131_142530"},
      {"", "imzali_20240131_142530"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_output_folder_name(c.in, t), c.want) << c.in;
}

TEST(BulkPlacement, MirroredRootIsTheCommonFolderOrFallsBackToNested) {
  const TrDateTime t = at(2024, 1, 31, 14, 25, 30);
  struct Case {
    std::vector<std::string> files;
    OutputPlacementArg arg;
    RunPlacement want;
  };
  using K = RunPlacement::Kind;
  // The expected values are the kind, the source root and the output root. The source root is the
  // deepest folder common to the files' parents, and the output goes beside it, not inside it:
  // "/A/x" and "/A/x/sub" share "/A/x", so "out" becomes "/A/out". The name is cleaned on the way,
  // so ".." ends as the stamped fallback and cannot climb a level.
  const Case cases[] = {
      {{"/A/x/1.pdf", "/A/y/2.pdf"}, mirrored("out"), {K::Mirrored, "/A", "/out"}},
      {{"/A/x/1.pdf", "/A/x/sub/2.pdf"}, mirrored("out"), {K::Mirrored, "/A/x", "/A/out"}},
      {{"/A/x/1.pdf"}, mirrored(".."), {K::Mirrored, "/A/x", "/A/imzali_20240131_142530"}},
      {{"/x/1.pdf", "/y/2.pdf"}, mirrored("out"), {K::Nested, "", ""}},  // only the root is common
      {{"/A/1.pdf", "/a/2.pdf"}, mirrored("out"), {K::Nested, "", ""}},  // letter case matters
      {{"a.pdf", "b.pdf"}, mirrored("out"), {K::Nested, "", ""}},        // no parent folder
      {{}, mirrored("out"), {K::Nested, "", ""}},
      {{"/A/x/1.pdf"}, {OutputPlacementArg::SameFolder{}}, {K::Same, "", ""}},
      {{"/A/x/1.pdf"}, {OutputPlacementArg::NestedFolder{}}, {K::Nested, "", ""}},
  };
  for (const auto& c : cases) {
    // One case has no files, and front() on an empty vector is undefined, so the label needs the
    // check.
    EXPECT_EQ(prepare_run_placement(c.arg, c.files, t), c.want) << (c.files.empty() ? "(none)" : c.files.front());
  }
}

TEST(BulkPlacement, FileNames) {
  struct Case {
    std::string source, display, stem, parent;
  };
  // Only the last extension is cut, and a leading dot does not start one, so ".gizli" is its own
  // stem. A no-break space (C2 A0) counts as blank just like a tab. The bytes FF FE cannot occur
  // in UTF-8, so there the display name is replaced along with the stem, while the parent stays as
  // it was. A bare name gets "." as its parent, so a path can still be built from it.
  const Case cases[] = {
      {"/d/rapor.v2.pdf", "rapor.v2.pdf", "rapor.v2", "/d"},
      {"/d/   .pdf", "   .pdf", "belge", "/d"},
      {"/d/.gizli", ".gizli", ".gizli", "/d"},
      // The stem keeps the blanks of the name; only a blank stem becomes "belge".
      {"/d/ Ek 1 .PDF", " Ek 1 .PDF", " Ek 1 ", "/d"},
      {"/d/ rapor .pdf", " rapor .pdf", " rapor ", "/d"},
      {"/d/\t\xC2\xA0.pdf", "\t\xC2\xA0.pdf", "belge", "/d"},
      {"/a.pdf", "a.pdf", "a", "/"},
      {"a.pdf", "a.pdf", "a", "."},
      {std::string("/d/\xFF\xFE.pdf"), "belge.pdf", "belge", "/d"},
  };
  for (const auto& c : cases) {
    const auto n = bulk_file_names(c.source);
    EXPECT_EQ(n.display, c.display) << c.source;
    EXPECT_EQ(n.stem, c.stem) << c.source;
    EXPECT_EQ(n.parent, c.parent) << c.source;
  }
}

// Every placement with every policy, once with a free target and once with a file already there.
TEST(BulkPlacement, TargetsByPlacementAndPolicy) {
  ScratchHome home;
  const fs::path src = home.path() / "kaynak";
  const std::string source = (src / "x" / "a.pdf").string();
  write(source, "kaynak");
  // The placements are built by hand, so this test does not depend on prepare_run_placement. The
  // two root strings stay empty except for Mirrored.
  const RunPlacement nested{RunPlacement::Kind::Nested, "", ""};
  const RunPlacement same{RunPlacement::Kind::Same, "", ""};
  const RunPlacement mirror{RunPlacement::Kind::Mirrored, src.string(), (home.path() / "cikti").string()};
  const std::string stamp = "20250115_143000";
  struct Case {
    const char* name;
    RunPlacement placement;
    fs::path target;
  };
  // Nested and same-folder outputs sit near the source, so they need "_imzali_" and the stamp to
  // differ from it. The mirrored one has a tree of its own and keeps the plain name: "x/a.pdf"
  // below the source root becomes "x/a.pdf" below "cikti".
  const Case places[] = {
      {"nested", nested, src / "x" / "imzali" / "a_imzali_20250115_143000.pdf"},
      {"same", same, src / "x" / "a_imzali_20250115_143000.pdf"},
      {"mirrored", mirror, home.path() / "cikti" / "x" / "a.pdf"},
  };
  // One set serves all nine rounds, and each round expects the plain name to be free again. That
  // holds only because bulk_output_target does not record the path it picks; a caller that uses
  // the path has to add it.
  TakenPaths taken;
  taken.add(source);
  const auto names = bulk_file_names(source);
  for (const auto& p : places) {
    for (auto policy : {OverwritePolicy::Suffix, OverwritePolicy::Overwrite, OverwritePolicy::Skip}) {
      // The previous policy's round left its "eski" file here. Removing a path that does not exist
      // is no error, so the first round passes too.
      fs::remove(p.target);
      auto free = bulk_output_target(source, names, stamp, p.placement, policy, taken);
      ASSERT_EQ(free.kind, Kind::Write) << p.name;
      EXPECT_EQ(free.path, p.target) << p.name;
      // Choosing a target also makes its folder, so the caller can put a file there at once.
      EXPECT_TRUE(fs::is_directory(p.target.parent_path())) << p.name;

      write(p.target, "eski");
      auto busy = bulk_output_target(source, names, stamp, p.placement, policy, taken);
      // Numbering starts at 2 and goes before the extension: "a_imzali_20250115_143000.pdf" is
      // followed by "a_imzali_20250115_143000_2.pdf".
      const fs::path numbered = p.target.parent_path() / numbered_name(p.target.filename().string(), 2);
      // The replace flag separates the two writing outcomes: Suffix moves to a new name and leaves
      // it false, while Overwrite keeps the occupied name and sets it true.
      switch (policy) {
        case OverwritePolicy::Suffix:
          EXPECT_EQ(busy.kind, Kind::Write) << p.name;
          EXPECT_EQ(busy.path, numbered) << p.name;
          EXPECT_FALSE(busy.replace);
          break;
        case OverwritePolicy::Overwrite:
          EXPECT_EQ(busy.kind, Kind::Write) << p.name;
          EXPECT_EQ(busy.path, p.target) << p.name;
          EXPECT_TRUE(busy.replace);
          break;
        case OverwritePolicy::Skip: EXPECT_EQ(busy.kind, Kind::Skip) << p.name; break;
      }
      EXPECT_EQ(read(p.target), "eski") << "choosing a target never touches a file";
    }
  }
}

// A target that is its own source, by the same path or by another name for the same file, is refused under
// every placement and policy before anything is written.
TEST(BulkPlacement, ATargetThatIsItsSourceIsRefused) {
  ScratchHome home;
  const fs::path root = home.path() / "A";
  const std::string source = (root / "x" / "a.pdf").string();
  write(source, "kaynak");
  // A short fixed stamp makes the output name predictable, "a_imzali_s.pdf", so the links below
  // can be laid exactly where the targets will fall.
  const std::string stamp = "s";
  // Hard links under the nested and same-folder names, and a linked folder inside a mirrored output tree.
  fs::create_directories(root / "x" / "imzali");
  // A hard link is a second name for the same file. Its path differs from the source's and
  // resolving symlinks does not bring them together, so only the identity of the file itself gives
  // the match away.
  fs::create_hard_link(source, root / "x" / "imzali" / "a_imzali_s.pdf");
  fs::create_hard_link(source, root / "x" / "a_imzali_s.pdf");
  fs::create_directories(home.path() / "Cikti");
  // Cikti/x leads back to A/x, so the mirrored target Cikti/x/a.pdf opens the source although the
  // two roots are different folders.
  fs::create_directory_symlink(root / "x", home.path() / "Cikti" / "x");
  struct Case {
    const char* name;
    RunPlacement placement;
    std::string source;
  };
  const Case cases[] = {
      // The output folder named like the source root: the mirrored target is the source's own path.
      {"mirrored onto itself", {RunPlacement::Kind::Mirrored, root.string(), root.string()}, source},
      {"mirrored onto itself, written unnormalised", {RunPlacement::Kind::Mirrored, root.string(), root.string()},
       (root / "." / "x" / "a.pdf").string()},
      {"mirrored through a linked folder",
       {RunPlacement::Kind::Mirrored, root.string(), (home.path() / "Cikti").string()}, source},
      {"nested name hard-linked to the source", {RunPlacement::Kind::Nested, "", ""}, source},
      {"same-folder name hard-linked to the source", {RunPlacement::Kind::Same, "", ""}, source},
  };
  for (const Case& c : cases) {
    // The refusal has to come before the policy is applied. Otherwise Suffix would step aside to a
    // "_2" name and Skip would report a skip, since the target exists and, in the first case, is
    // also in the taken set.
    for (auto policy : {OverwritePolicy::Suffix, OverwritePolicy::Overwrite, OverwritePolicy::Skip}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(static_cast<int>(policy)));
      TakenPaths taken;
      taken.add(source);
      auto t = bulk_output_target(c.source, bulk_file_names(c.source), stamp, c.placement, policy, taken);
      EXPECT_EQ(t.kind, Kind::Fail);
      EXPECT_EQ(t.code, BulkErrorCode(BulkErrorKind::YAZMA_HATASI));
      EXPECT_EQ(t.reason, std::optional<std::string_view>(kTargetIsSourceText));
      EXPECT_EQ(read(source), "kaynak");
    }
  }
}

// The output root of a mirrored run is refused when it is a folder of the run's sources: the source root
// itself, a link to it or to a folder below it, or the folder of a source.
TEST(BulkPlacement, OutputRootOverTheSources) {
  ScratchHome home;
  const fs::path root = home.path() / "A";
  const std::vector<std::string> files = {(root / "x" / "a.pdf").string(), (root / "y" / "b.pdf").string()};
  for (const auto& f : files) write(f, "k");
  // No source lies in "bos". The link to it must be refused all the same, which shows that the
  // check covers the whole tree under the source root and not just the folders that hold files.
  fs::create_directories(root / "bos");
  fs::create_directory_symlink(root, home.path() / "Bag");
  fs::create_directory_symlink(root / "y", home.path() / "AltBag");
  fs::create_directory_symlink(root / "bos", home.path() / "BosBag");
  fs::create_directories(home.path() / "Baska");
  auto mirrored_to = [&](const fs::path& out) { return RunPlacement{RunPlacement::Kind::Mirrored, root.string(), out.string()}; };
  struct Case {
    const char* name;
    RunPlacement placement;
    bool refused;
  };
  // Being present on disk is no reason for refusal, as "Baska" shows; what counts is where the
  // folder really leads. Nested and same-folder runs have no output root, so they pass although
  // they write among the sources.
  const Case cases[] = {
      {"the source root", mirrored_to(root), true},
      {"the source root, unnormalised", mirrored_to(home.path() / "." / "A" / ""), true},
      {"a link to the source root", mirrored_to(home.path() / "Bag"), true},
      {"a link to a source folder", mirrored_to(home.path() / "AltBag"), true},
      {"a link to an empty folder of the tree", mirrored_to(home.path() / "BosBag"), true},
      {"another folder that exists", mirrored_to(home.path() / "Baska"), false},
      {"a folder still to be made", mirrored_to(home.path() / "Yeni"), false},
      {"nested", {RunPlacement::Kind::Nested, "", ""}, false},
      {"same folder", {RunPlacement::Kind::Same, "", ""}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(output_root_over_sources(c.placement, files), c.refused);
  }
  EXPECT_FALSE(fs::exists(home.path() / "Yeni")) << "the check makes no folder";
}

// A target this run already wrote, or a source of the run, is never replaced, whatever the policy.
TEST(BulkPlacement, NamesTakenByTheRunAreNeverReplaced) {
  ScratchHome home;
  const fs::path root = home.path() / "A";
  const std::string source = (root / "x" / "a.pdf").string();
  write(source, "kaynak");
  TakenPaths taken;
  taken.add(source);

  // a.pdf and a.PDF prepared in the same second meet at one nested name; the first one's output is taken.
  const RunPlacement nested{RunPlacement::Kind::Nested, "", ""};
  // This path is never created on disk, and none of the calls below minds. Both "a.pdf" and
  // "a.PDF" have the stem "a", so with the same stamp they ask for the same output name.
  const std::string upper = (root / "x" / "a.PDF").string();
  const fs::path shared = root / "x" / "imzali" / "a_imzali_s.pdf";
  // No file is written at this path either, so the collision can be seen only through the taken
  // set. A check of the disk alone would hand out the same name twice.
  taken.add(shared);
  // Overwrite covers files that were there before the run, not the run's own outputs, so here it
  // takes the "_2" name just as Suffix does.
  for (auto policy : {OverwritePolicy::Suffix, OverwritePolicy::Overwrite}) {
    auto t = bulk_output_target(upper, bulk_file_names(upper), "s", nested, policy, taken);
    ASSERT_EQ(t.kind, Kind::Write);
    EXPECT_EQ(t.path, root / "x" / "imzali" / "a_imzali_s_2.pdf");
  }
  EXPECT_EQ(bulk_output_target(upper, bulk_file_names(upper), "s", nested, OverwritePolicy::Skip, taken).kind, Kind::Skip);
  EXPECT_EQ(read(source), "kaynak");
}

TEST(BulkPlacement, FilesOutsideTheMirrorRootStayBesideThemselves) {
  ScratchHome home;
  const fs::path root = home.path() / "kaynak";
  const RunPlacement mirror{RunPlacement::Kind::Mirrored, root.string(), (home.path() / "Cikti").string()};
  struct Case {
    std::string source;
    fs::path want;
  };
  // Such a file gets a folder beside it that carries the output root's last name, "Cikti". The
  // second source begins with the root's text, yet root/x/../../kacak is really home/kacak, so a
  // plain prefix test would accept it. The returned path keeps the ".." parts as they were given.
  const Case cases[] = {
      {(home.path() / "baska" / "b.pdf").string(), home.path() / "baska" / "Cikti" / "b.pdf"},
      // A ".." below the root could climb out of the output tree: it takes the outside rule.
      {(root / "x" / ".." / ".." / "kacak" / "c.pdf").string(),
       root / "x" / ".." / ".." / "kacak" / "Cikti" / "c.pdf"},
  };
  for (const auto& c : cases) {
    write(c.source, "k");
    auto t = bulk_output_target(c.source, bulk_file_names(c.source), "s", mirror, OverwritePolicy::Suffix, {});
    ASSERT_EQ(t.kind, Kind::Write) << c.source;
    EXPECT_EQ(t.path, c.want) << c.source;
    // weakly_canonical resolves the ".." parts and accepts a target that does not exist yet. The
    // added "/" limits the match to paths inside the folder, so a sibling such as "Cikti_hatali"
    // would not count.
    const auto out_root = fs::weakly_canonical(home.path() / "Cikti").string();
    EXPECT_FALSE(fs::weakly_canonical(t.path).string().starts_with(out_root + "/")) << c.source;
  }
}

TEST(BulkPlacement, EveryNumberTakenAndAnUncreatableFolderFail) {
  ScratchHome home;
  const std::string source = (home.path() / "d" / "a.pdf").string();
  write(source, "k");
  const RunPlacement same{RunPlacement::Kind::Same, "", ""};
  TakenPaths taken;
  taken.add(home.path() / "d" / "a_imzali_s.pdf");
  // With the plain name this takes everything up to "_9998" without creating a single file, so
  // "_9999" is the one name left. Once that is added too, the search ends in a failure and does
  // not go on to 10000.
  for (std::uint32_t n = 2; n <= 9998; ++n) taken.add(home.path() / "d" / numbered_name("a_imzali_s.pdf", n));
  auto last = bulk_output_target(source, bulk_file_names(source), "s", same, OverwritePolicy::Suffix, taken);
  ASSERT_EQ(last.kind, Kind::Write);
  EXPECT_EQ(last.path, home.path() / "d" / "a_imzali_s_9999.pdf");
  taken.add(last.path);
  auto none = bulk_output_target(source, bulk_file_names(source), "s", same, OverwritePolicy::Suffix, taken);
  EXPECT_EQ(none.kind, Kind::Fail);
  EXPECT_EQ(none.code, BulkErrorCode(BulkErrorKind::YAZMA_HATASI));

  // "imzali" exists as a file: the nested folder cannot be made, and nothing is written.
  write(home.path() / "d" / "imzali", "dosya");
  const RunPlacement nested{RunPlacement::Kind::Nested, "", ""};
  // Overwrite does not help here: it applies to the target file, not to a file that stands where a
  // folder is needed.
  auto blocked = bulk_output_target(source, bulk_file_names(source), "s", nested, OverwritePolicy::Overwrite, {});
  EXPECT_EQ(blocked.kind, Kind::Fail);
  EXPECT_EQ(blocked.code, BulkErrorCode(BulkErrorKind::YAZMA_HATASI));
  EXPECT_EQ(read(home.path() / "d" / "imzali"), "dosya");
}

TEST(BulkPlacement, PublishWithoutReplaceKeepsAFileThatAppeared) {
  ScratchHome home;
  const fs::path target = home.path() / "t.pdf";
  // The temporary lies in the target's own folder, because a file can be renamed or linked only
  // within one file system.
  const fs::path temp = bulk_temp_beside(target);
  EXPECT_EQ(temp.parent_path(), target.parent_path());
  EXPECT_TRUE(temp.filename().string().starts_with(".t.pdf.bulk-"));
  write(temp, "yeni");
  write(target, "baskasinin");
  // The error number is the return value itself, with 0 for success. On EEXIST the temporary is
  // kept, so the finished bytes are not lost and the caller decides between another name and
  // removal.
  EXPECT_EQ(publish_no_replace(temp, target), EEXIST);
  EXPECT_EQ(read(target), "baskasinin");
  EXPECT_TRUE(fs::exists(temp));
  fs::remove(target);
  EXPECT_EQ(publish_no_replace(temp, target), 0);
  EXPECT_EQ(read(target), "yeni");
  EXPECT_FALSE(fs::exists(temp));
}

TEST(BulkPlacement, FailedSourcesAreCopiedWholeIntoHataliFolders) {
  ScratchHome home;
  const fs::path src = home.path() / "kaynak";
  const std::string a = (src / "x" / "a.pdf").string();
  const std::string b = (src / "x" / "b.pdf").string();
  const std::string c = (src / "y" / "c.pdf").string();
  write(a, "A-bytes");
  write(b, "B-bytes");
  write(c, "C-bytes");
  // An earlier copy already holds the name, so the new one must become "a_2.pdf" instead of
  // replacing it.
  write(src / "x" / "hatali" / "a.pdf", "older copy");
  std::vector<fs::path> folders;
  std::vector<BulkErrorRow> rows;
  const RunPlacement nested{RunPlacement::Kind::Nested, "", ""};
  bulk_copy_failed_source(a, bulk_file_names(a), nested, BulkErrorKind::BOZUK_PDF, "bozuk", folders, rows);
  bulk_copy_failed_source(b, bulk_file_names(b), nested, BulkErrorKind::TSA_HATASI, "damga", folders, rows);
  // Both lists grow across calls. The two sources share one "hatali" folder, which is listed once,
  // while each of them gets a row of its own.
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0], src / "x" / "hatali");
  ASSERT_EQ(rows.size(), 2u);
  // The row is tab-separated and names the source, "a.pdf", although its copy was stored as
  // "a_2.pdf". Only the text before the first line break is compared.
  EXPECT_EQ(rows[0].line.substr(0, rows[0].line.find('\n')), "a.pdf\tBOZUK_PDF\tbozuk");
  EXPECT_EQ(read(src / "x" / "hatali" / "a.pdf"), "older copy");
  EXPECT_EQ(read(src / "x" / "hatali" / "a_2.pdf"), "A-bytes");
  EXPECT_EQ(read(src / "x" / "hatali" / "b.pdf"), "B-bytes");

  // Mirrored: "{name}_hatali" beside the output root, the tree below it rebuilt.
  const RunPlacement mirror{RunPlacement::Kind::Mirrored, src.string(), (home.path() / "Cikti").string()};
  bulk_copy_failed_source(c, bulk_file_names(c), mirror, BulkErrorKind::OKUMA_HATASI, "okunamadi", folders, rows);
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[1], home.path() / "Cikti_hatali" / "y");
  EXPECT_EQ(read(home.path() / "Cikti_hatali" / "y" / "c.pdf"), "C-bytes");

  // A copy that cannot be made adds neither a folder nor a line, and leaves no temporary behind.
  write(src / "z" / "hatali", "a file where the folder would be");
  const std::string d = (src / "z" / "d.pdf").string();
  write(d, "D");
  bulk_copy_failed_source(d, bulk_file_names(d), nested, BulkErrorKind::BOZUK_PDF, "r", folders, rows);
  const std::string gone = (src / "x" / "gone.pdf").string();
  // The folder x/hatali exists and is already listed, so this call fails on the missing source
  // alone. The counts therefore stay at the two folders and three rows left by a, b and c.
  bulk_copy_failed_source(gone, bulk_file_names(gone), nested, BulkErrorKind::OKUMA_HATASI, "r", folders, rows);
  EXPECT_EQ(folders.size(), 2u);
  EXPECT_EQ(rows.size(), 3u);
  // ".bulk-" is the part that bulk_temp_beside puts into its names, so finding it anywhere below
  // the sources would mean a temporary was left over.
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    EXPECT_EQ(e.path().filename().string().find(".bulk-"), std::string::npos) << e.path();
  }
}

}  // namespace
