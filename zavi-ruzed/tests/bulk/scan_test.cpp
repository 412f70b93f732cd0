// Bulk picking, the folder walk, the document list of a scan, the scan's start and the preview job, on real
// files in a scratch folder; pick and preview also through the dispatcher with the test host's dialog.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <future>

#include <asio/co_spawn.hpp>
#include <openssl/sha.h>

#include "bulk/folder_scan.h"
#include "bulk/preview_read.h"
#include "bulk/scan_job.h"
#include "bulk/scan_registry.h"
#include "commands/bulk_scan.h"
#include "kit/lateness.h"
#include "support/run_awaitable.h"
#include "support/scratch_home.h"
#include "support/shell_rig.h"
#include "util/base64.h"

namespace {

using namespace dravik_zozo_derez;
namespace fs = std::filesystem;
using dravik_zozo_derez::testsupport::ScratchHome;
using dravik_zozo_derez::testsupport::write_text;
using Value = dravik_qes_core::json::Value;

using dravik_zozo_derez::testsupport::run;

// Works on the text of the path alone: lexically_normal folds "//" and "/./", and nothing is
// looked up on disk, so a link stays a link and bytes that are not UTF-8 pass through. With root
// "/h/docs", "/h/docs//one/./b.pdf" becomes "one/b.pdf".
std::string rel(const fs::path& root, const std::string& p) {
  return fs::path(p).lexically_normal().lexically_relative(root).string();
}

// Keeps the order of ps, so a test can compare the result directly when order matters and sorts it
// itself when it does not.
std::vector<std::string> rels(const fs::path& root, const std::vector<std::string>& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.push_back(rel(root, p));
  return out;
}

// SHA256 writes exactly 32 bytes into the array, the length the registry record is built with. The
// size is passed explicitly, so zero bytes inside the text are hashed too.
std::array<std::uint8_t, 32> sha256_of(const std::string& bytes) {
  std::array<std::uint8_t, 32> d{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d.data());
  return d;
}

// Puts a record straight into the process-wide registry, without running a scan. The digest comes
// from the bytes argument and not from the file at p, so a test can let the two differ, or record
// a path that is no regular file at all.
void record_scanned(const fs::path& p, const std::string& bytes, bool signable = true) {
  bulk::BulkScanRegistry::global().insert(p.string(), {sha256_of(bytes), signable});
}

// Every file holds the same "x", so only names and depth can decide what is listed. The folders
// "hatali" and "Hatali" sit side by side, which needs a file system that tells case apart.
TEST(BulkFolderScan, WalksPdfFilesSkipsHataliAndStopsBelow32Levels) {
  ScratchHome home;
  fs::path root = home.path() / "docs";
  write_text(root / "a.pdf", "x");
  write_text(root / "REPORT.PDF", "x");
  write_text(root / "Mixed.Pdf", "x");
  write_text(root / "x.txt", "x");
  write_text(root / "rapor.pdf.bak", "x");
  // A name without a dot, and below it a name that is nothing but the extension: neither counts as
  // a PDF, although both end in "pdf".
  write_text(root / "pdf", "x");
  write_text(root / ".pdf", "x");
  write_text(root / "sub" / "hatali" / "x.pdf", "x");
  write_text(root / "sub" / "Hatali" / "y.pdf", "x");
  fs::create_directories(root / "folder.pdf");  // a folder is never a document
  fs::path deep = root;
  // Puts one PDF into each of 33 nested folders, one more than the walk goes down. level1.pdf lies
  // in docs/d, so levelN.pdf lies under N folders named "d".
  for (int level = 1; level <= 33; ++level) {
    deep /= "d";
    write_text(deep / ("level" + std::to_string(level) + ".pdf"), "x");
  }
  std::vector<std::string> found;
  bulk::scan_folder_for_documents(root.string(), 0, found);
  auto names = rels(root, found);
  std::sort(names.begin(), names.end());
  // Builds "d/" 32 times, the prefix of the deepest folder still read. level32.pdf directly under
  // it must be found, while level33.pdf, one "d" further down, must not.
  std::string d32;
  for (int i = 0; i < 32; ++i) d32 += "d/";
  EXPECT_NE(std::find(names.begin(), names.end(), d32 + "level32.pdf"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), d32 + "d/level33.pdf"), names.end());
  for (const char* want : {"a.pdf", "REPORT.PDF", "Mixed.Pdf", "sub/Hatali/y.pdf"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
  }
  for (const char* not_want : {"x.txt", "rapor.pdf.bak", "pdf", ".pdf", "sub/hatali/x.pdf"}) {
    EXPECT_EQ(std::find(names.begin(), names.end(), not_want), names.end()) << not_want;
  }
  // Four named files and one for each of the 32 levels. The exact total also catches extras that
  // no lookup above asks for, such as folder.pdf.
  EXPECT_EQ(names.size(), 4u + 32u);
}

TEST(BulkFolderScan, LinksToAnAncestorOrTwiceToOneFolderListEachDocumentOnce) {
  ScratchHome home;
  fs::path root = home.path() / "docs";
  write_text(root / "top.pdf", "x");
  write_text(root / "shared" / "s.pdf", "x");
  fs::create_directories(root / "a");
  fs::create_directory_symlink(root, root / "a" / "back");        // a cycle to the picked folder
  fs::create_directory_symlink(root / "shared", root / "link1");  // two links to one folder
  fs::create_directory_symlink(root / "shared", root / "link2");
  // A link with a PDF name whose target does not exist. It must not be listed, and only the total
  // at the end checks that.
  fs::create_symlink(root / "missing", root / "dangling.pdf");
  std::vector<std::string> found;
  dravik_test::Lateness lateness;
  auto start = std::chrono::steady_clock::now();
  bulk::scan_folder_for_documents(root.string(), 0, found);
  // Bounded: without the visited set the cycle alone would list top.pdf 33 times.
  EXPECT_LT(std::chrono::steady_clock::now() - start, lateness.allowance(std::chrono::seconds(60)));
  // Matches by ending, because the walk may reach the shared folder first as shared, link1 or
  // link2, and the test does not fix which of these paths is reported. "top.pdf" does not end in
  // "s.pdf", so the two groups stay apart.
  std::vector<std::string> tops, shared;
  for (const auto& p : found) {
    if (p.ends_with("top.pdf")) tops.push_back(p);
    if (p.ends_with("s.pdf")) shared.push_back(p);
  }
  EXPECT_EQ(tops.size(), 1u);
  EXPECT_EQ(shared.size(), 1u);
  // One top.pdf and one s.pdf make up the whole list, which leaves no room for dangling.pdf.
  EXPECT_EQ(found.size(), 2u);
}

// The byte 0xff never occurs in valid UTF-8, while a Linux file name may hold it. The walk has to
// compare and return such names as bytes, without failing or changing them.
TEST(BulkFolderScan, UnlistableFolderAndNonUtf8Names) {
  ScratchHome home;
  fs::path root = home.path() / "docs";
  const std::string bad = std::string("belge\xff") + ".pdf";
  // The literal is split because a hex escape takes in every hex digit that follows: written in
  // one piece, "\xfff" would be a single escape too large for a char.
  const std::string bad_ext = std::string("x.p\xff" "f");
  write_text(root / bad, "x");
  write_text(root / bad_ext, "x");
  write_text(root / std::string("hatal\xff") / "in.pdf", "x");  // never equal to "hatali": walked
  std::vector<std::string> found;
  // A folder that cannot be listed adds nothing and raises no error, so the same vector can be
  // used for the next walk.
  bulk::scan_folder_for_documents((home.path() / "nowhere").string(), 0, found);
  EXPECT_TRUE(found.empty());
  bulk::scan_folder_for_documents(root.string(), 0, found);
  auto names = rels(root, found);
  std::sort(names.begin(), names.end());
  // The path keeps its bad byte, so the file can still be opened by it. The file whose extension
  // holds the bad byte is missing here, since that extension is not "pdf".
  EXPECT_EQ(names, (std::vector<std::string>{bad, std::string("hatal\xff") + "/in.pdf"}));
  // The display name drops the invalid byte, unlike the path in the row's JSON, where it is
  // replaced by U+FFFD.
  EXPECT_EQ(bulk::bulk_scan_name((root / bad).string()), "belge.pdf");
  EXPECT_EQ(bulk::bulk_scan_name((root / "a.pdf").string()), "a.pdf");
}

// Each PDF in one and two is reached more than once, through its own pick or its folder and again
// through root, yet is listed once.
TEST(BulkScanJob, CollectsSortsAndDropsRepeatsByPath) {
  ScratchHome home;
  fs::path root = home.path() / "docs";
  write_text(root / "one" / "b.pdf", "x");
  write_text(root / "two" / "a.pdf", "x");
  write_text(root / "two" / "B.pdf", "x");
  write_text(root / "x.txt", "x");
  write_text(root / "hatali" / "h.pdf", "x");  // a picked folder named hatali is walked
  // The picks are out of order and overlap on purpose. The text file and the missing path are
  // picked by name and still have to fall out, so being picked directly does not excuse a path
  // from the checks.
  std::vector<std::string> picks = {
      (root / "two").string(),
      root.string() + "//one/./b.pdf",  // the same file as reached through its folder
      (root / "x.txt").string(),
      (root / "missing.pdf").string(),
      root.string(),
      (root / "hatali").string(),
  };
  auto docs = bulk::bulk_collect_documents(picks);
  // root's own walk would pass over hatali, so h.pdf is here only through the pick of that folder.
  // "two/B.pdf" comes before "two/a.pdf" because 'B' is 0x42 and 'a' is 0x61.
  EXPECT_EQ(rels(root, docs), (std::vector<std::string>{"hatali/h.pdf", "one/b.pdf", "two/B.pdf", "two/a.pdf"}));
  EXPECT_TRUE(bulk::bulk_collect_documents({}).empty());
}

TEST(BulkScanJob, PathOrderIsByComponentThenBytes) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  };
  // The second and third rows ask the same pair both ways and get false twice, so "/a//b" and
  // "/a/b" count as equal, as dropping repeats requires. In the last row a relative path does not
  // sort before an absolute one, whereas the operator< of std::filesystem::path would put it
  // first.
  const Case cases[] = {
      {"/a/b", "/a-b", true},   // "a" < "a-b" as a component, though '/' > '-' as bytes
      {"/a//b", "/a/b", false},
      {"/a/b", "/a//b", false},
      {"/A/z", "/a/a", true},   // capitals first
      {"/a", "/a/b", true},
      {"rel/x", "/abs/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(bulk::path_order_less(c.a, c.b), c.less) << c.a << " < " << c.b;
}

// Two orders are at work: the rows function receives the paths in path order, and the finished
// rows are then sorted by name.
TEST(BulkScanJob, RowsAreSortedByNameBytesStably) {
  ScratchHome home;
  fs::path root = home.path() / "docs";
  write_text(root / "z" / "a.pdf", "x");
  write_text(root / "y" / "b.pdf", "x");
  write_text(root / "x" / "a.pdf", "x");
  write_text(root / "w" / "B.pdf", "x");
  std::vector<std::string> handed;
  // Stands in for the reader of the PDFs, whose content here is only "x". It records the paths it
  // was handed and answers one row for each in the same order, so any later change of order comes
  // from the job.
  bulk::BulkScanRows rows = [&](const std::vector<std::string>& paths, const bulk::ScanCancelFlag&) {
    handed = paths;
    std::vector<bulk::BulkScanEntry> out;
    for (const auto& p : paths) out.push_back({.path = p, .name = bulk::bulk_scan_name(p)});
    return out;
  };
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto entries = bulk::bulk_scan_job({root.string()}, flag, rows);
  // Path order, set by the folder names w, x, y and z.
  EXPECT_EQ(rels(root, handed), (std::vector<std::string>{"w/B.pdf", "x/a.pdf", "y/b.pdf", "z/a.pdf"}));
  std::vector<std::string> order;
  for (const auto& e : entries) order.push_back(rel(root, e.path));
  // Name order: B.pdf, then both a.pdf, then b.pdf. The two equal names keep the path order they
  // came in, x before z; an unstable sort could swap them.
  EXPECT_EQ(order, (std::vector<std::string>{"w/B.pdf", "x/a.pdf", "z/a.pdf", "y/b.pdf"}));
}

TEST(BulkScanJob, RowJsonWritesNullsAndStoppedOnlyWhenTrue) {
  // Fields left out of the initializer show their defaults: page_count, title and the blocked pair
  // are written as null and the two flags as false. The byte 0xff in the path becomes EF BF BD,
  // the UTF-8 form of U+FFFD, because JSON text has to be valid UTF-8.
  bulk::BulkScanEntry plain{.path = std::string("/d/belge\xff.pdf"), .name = "belge.pdf", .size_bytes = 12};
  EXPECT_EQ(bulk::bulk_scan_entry_json(plain),
            "{\"path\":\"/d/belge\xEF\xBF\xBD.pdf\",\"name\":\"belge.pdf\",\"size_bytes\":12,\"page_count\":null,"
            "\"readable\":false,\"encrypted\":false,\"title\":null,\"signing_blocked\":null,"
            "\"signing_blocked_code\":null}");
  // stopped comes last and appears only here; the plain row above has no such key at all, not even
  // as false.
  bulk::BulkScanEntry full{.path = "/d/a.pdf", .name = "a.pdf", .size_bytes = 3, .page_count = 2, .readable = true,
                           .title = "T", .stopped = true};
  EXPECT_EQ(bulk::bulk_scan_entry_json(full),
            R"({"path":"/d/a.pdf","name":"a.pdf","size_bytes":3,"page_count":2,"readable":true,"encrypted":false,)"
            R"("title":"T","signing_blocked":null,"signing_blocked_code":null,"stopped":true})");
  EXPECT_EQ(bulk::bulk_scan_answer_json({}), "[]");
}

// The reason of an unreadable row and the signature count come after every older key, and only when known.
TEST(BulkScanJob, RowJsonAddsTheReasonAndTheSignatureCountAtTheEnd) {
  bulk::BulkScanEntry unreadable{.path = "/d/a.pdf", .name = "a.pdf",
                                 .unreadable_reason = "Neden.", .unreadable_reason_code = "PDF_ACILAMADI"};
  EXPECT_EQ(bulk::bulk_scan_entry_json(unreadable),
            R"({"path":"/d/a.pdf","name":"a.pdf","size_bytes":0,"page_count":null,"readable":false,"encrypted":false,)"
            R"("title":null,"signing_blocked":null,"signing_blocked_code":null,"unreadable_reason":"Neden.",)"
            R"("unreadable_reason_code":"PDF_ACILAMADI"})");
  // A count of 0 is a known value and is written. Only an unset count leaves the key out, as in
  // the unreadable row above.
  bulk::BulkScanEntry signed_pdf{.path = "/d/b.pdf", .name = "b.pdf", .page_count = 1, .readable = true,
                                 .signature_count = 0};
  EXPECT_EQ(bulk::bulk_scan_entry_json(signed_pdf),
            R"({"path":"/d/b.pdf","name":"b.pdf","size_bytes":0,"page_count":1,"readable":true,"encrypted":false,)"
            R"("title":null,"signing_blocked":null,"signing_blocked_code":null,"signature_count":0})");
}

TEST(BulkScanJob, StartRaisesTheEarlierFlagBeforeEmptyingTheRegistry) {
  commands::ScanCancelSlot slot;
  auto& registry = bulk::BulkScanRegistry::global();
  registry.insert("/x/a.pdf", {});
  auto first = commands::bulk_scan_begin(slot, registry);
  EXPECT_FALSE(registry.find("/x/a.pdf"));
  // Plays the part of the first scan recording a document after its start. The second start has to
  // remove this entry as well as raise the first scan's flag.
  registry.insert("/x/a.pdf", {});
  auto second = commands::bulk_scan_begin(slot, registry);
  // first is a shared pointer, so the earlier scan can still read its own flag after the slot has
  // moved on to the new one.
  EXPECT_TRUE(first->load());
  EXPECT_FALSE(second->load());
  // Compares the pointers and not the values: a cancel through the slot reaches the running scan
  // only if both hold the same flag.
  EXPECT_EQ(slot.current(), second);
  EXPECT_FALSE(registry.find("/x/a.pdf"));
  commands::bulk_scan_cancel(slot);
  EXPECT_TRUE(second->load());
  EXPECT_EQ(slot.current(), second);  // the flag stays in the slot
}

TEST(BulkScanCommand, JobHandsTheFlagToTheRowsAndAFailedJobGivesItsText) {
  ScratchHome home;
  write_text(home.path() / "a.pdf", "x");
  runtime::Runtime rt(1);
  bulk::ScanCancelFlag seen;
  // Keeps the flag it was handed, so that the test can compare it with the slot after the scan has
  // ended.
  bulk::BulkScanRows rows = [&](const std::vector<std::string>& paths, const bulk::ScanCancelFlag& flag) {
    seen = flag;
    std::vector<bulk::BulkScanEntry> out;
    for (const auto& p : paths) out.push_back({.path = p, .name = bulk::bulk_scan_name(p), .size_bytes = 1});
    return out;
  };
  // Takes the rows function by value, so moving it into the command leaves the caller's copy
  // usable.
  auto scan = [&](bulk::BulkScanRows r) {
    return run(rt, commands::bulk_scan(rt, {(home.path() / "a.pdf").string()}, std::move(r)));
  };
  auto answer = scan(rows);
  ASSERT_TRUE(answer);
  auto parsed = Value::parse(*answer);
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(parsed[0]["name"], "a.pdf");
  // The flag given to the rows is the very object in the process-wide slot, so a later cancel is
  // seen by the code reading the documents.
  EXPECT_EQ(seen, commands::scan_cancel_slot().current());
  // The return type is spelled out because a body that only throws would be deduced as void and
  // would not fit BulkScanRows.
  auto failed = scan([](const std::vector<std::string>&, const bulk::ScanCancelFlag&) -> std::vector<bulk::BulkScanEntry> {
    throw std::runtime_error("scan child crashed");
  });
  ASSERT_FALSE(failed);
  // The caller gets the fixed text; "scan child crashed" from the exception does not appear in it.
  EXPECT_EQ(failed.error(), commands::kScanFailedText);
}

// A preview needs a record for the path and a file whose bytes still have the recorded digest. The
// steps below break one of these conditions at a time.
TEST(BulkPreview, AnswersTheScannedBytesOnlyWhileTheyMatch) {
  ScratchHome home;
  auto& registry = bulk::BulkScanRegistry::global();
  // The registry is shared by the whole process, so records of earlier tests are removed before
  // the case without a scan.
  registry.clear();
  fs::path doc = home.path() / "doc.pdf";
  std::string bytes = "%PDF-1.7\n";
  // Steps of 7 modulo 256 pass through all 256 byte values within 1000 rounds, zero first, so the
  // round trip would show any treatment of the file as text.
  for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<char>(i * 7));
  write_text(doc, bytes);

  EXPECT_EQ(bulk::bulk_preview_read(doc.string()).error(), bulk::kPreviewNotScannedText);  // never scanned
  record_scanned(doc, bytes, false);  // not signable: still shown
  auto shown = bulk::bulk_preview_read(doc.string());
  ASSERT_TRUE(shown);
  auto decoded = dravik_qes_core::util::base64_decode(*shown);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(std::string(decoded->begin(), decoded->end()), bytes);
  // The lookup compares component by component.
  EXPECT_TRUE(bulk::bulk_preview_read(home.path().string() + "//doc.pdf"));

  write_text(doc, bytes + "!");  // edited after the scan
  EXPECT_EQ(bulk::bulk_preview_read(doc.string()).error(), bulk::kPreviewNotScannedText);
  fs::remove(doc);
  // The record is still there, so the lookup succeeds and the failure comes from opening the file.
  // That is why the text differs from the one for an edited file.
  EXPECT_EQ(bulk::bulk_preview_read(doc.string()).error(), bulk::kPreviewUnreadableText);

  fs::path one = home.path() / "one.pdf";
  write_text(one, "A");
  record_scanned(one, "A");
  // 'A' is 0x41, bits 01000001. Cut into sixes and padded with zeros that gives 010000 and 010000,
  // twice 'Q', and two '=' fill the group of four.
  EXPECT_EQ(*bulk::bulk_preview_read(one.string()), "QQ==");
}

TEST(BulkPreview, AFifoOrFolderAnswersAtOnceAndAGrownFileIsNotRead) {
  ScratchHome home;
  fs::path fifo = home.path() / "pipe.pdf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The record lets the lookup succeed, so the refusal has to come from the kind of file and not
  // from a missing scan. The folder below is recorded for the same reason.
  record_scanned(fifo, "");
  // Without a writer a blocking open would never return.
  EXPECT_EQ(bulk::bulk_preview_read(fifo.string()).error(), bulk::kPreviewUnreadableText);
  fs::path folder = home.path() / "folder.pdf";
  fs::create_directories(folder);
  record_scanned(folder, "");
  EXPECT_EQ(bulk::bulk_preview_read(folder.string()).error(), bulk::kPreviewUnreadableText);

  // A sparse file past the scan limit: refused from its size, so no 600 MiB are read or encoded.
  fs::path big = home.path() / "big.pdf";
  write_text(big, "x");
  record_scanned(big, "x");
  // Growing the file this way writes no data, yet its reported size is one byte past the limit.
  fs::resize_file(big, bulk::kScanReadLimit + 1);
  EXPECT_EQ(bulk::bulk_preview_read(big.string()).error(), bulk::kPreviewNotScannedText);
  // The limit is inclusive; a smaller limit shows the rule on a small file.
  fs::path small = home.path() / "small.pdf";
  write_text(small, "abcd");
  record_scanned(small, "abcd");
  // The file has four bytes: a limit of 4 lets it through and a limit of 3 refuses it. File and
  // record stay the same, so only the limit decides.
  EXPECT_TRUE(bulk::bulk_preview_read(small.string(), 4));
  EXPECT_EQ(bulk::bulk_preview_read(small.string(), 3).error(), bulk::kPreviewNotScannedText);
}

// Sends one command and waits for its answer. If none arrives the check fails and a default Value
// is returned, so the test goes on without reading an empty optional.
Value answer_of(dravik_test::ShellRig& rig, const std::string& cmd, const std::string& args,
                const std::string& window = "main") {
  auto id = rig.send(window, cmd, args);
  auto a = rig.host.wait_answer(id);
  EXPECT_TRUE(a) << cmd;
  return a ? *a : Value();
}

TEST(BulkPickPaths, DialogAnswersThroughTheDispatcher) {
  ScratchHome home;
  dravik_test::ShellRig rig;
  rig.host.open_answer = std::nullopt;  // cancelled
  Value a = answer_of(rig, "bulk_pick_paths", R"({"directory":false})");
  // Cancelling the dialog is a success with an empty list, unlike a dialog that ends without any
  // answer, which is refused at the end of this test.
  EXPECT_EQ(a["ok"], true);
  EXPECT_EQ(a["value"].dump(), "[]");
  ASSERT_EQ(rig.host.open_dialogs.size(), 1u);
  // Refers into the host's own list, so it is read only before the next dialog adds an entry,
  // which could move the earlier ones.
  const auto& files = rig.host.open_dialogs[0].options;
  EXPECT_TRUE(files.multiple);
  EXPECT_FALSE(files.directory);
  ASSERT_EQ(files.filters.size(), 1u);
  EXPECT_EQ(files.filters[0].name, "PDF Belgesi");
  EXPECT_EQ(files.filters[0].patterns, (std::vector<std::string>{"*.pdf", "*.PDF"}));

  // Plain paths are kept, and file URLs with no host or with localhost are decoded, so "%20"
  // becomes a space. The other three are dropped without an error: a foreign host, another scheme
  // and the broken escape "%zz".
  rig.host.open_answer = std::vector<std::string>{"/home/u/a b.pdf", "file:///home/u/c%20d.pdf",
                                                  "file://localhost/home/u/e.pdf", "file://server/share/f.pdf",
                                                  "https://example.invalid/g.pdf", "file:///bad%zz.pdf"};
  a = answer_of(rig, "bulk_pick_paths", R"({"directory":true})");
  EXPECT_EQ(a["ok"], true);
  EXPECT_EQ(a["value"], Value::parse(R"(["/home/u/a b.pdf","/home/u/c d.pdf","/home/u/e.pdf"])"));
  ASSERT_EQ(rig.host.open_dialogs.size(), 2u);
  EXPECT_TRUE(rig.host.open_dialogs[1].options.directory);
  EXPECT_TRUE(rig.host.open_dialogs[1].options.multiple);
  // The PDF filter belongs to picking files; a folder pick must not carry it.
  EXPECT_TRUE(rig.host.open_dialogs[1].options.filters.empty());

  // Files or folders is the caller's choice: without it the call is refused and no dialog opens.
  for (const char* args : {"{}", R"({"directory":null})", R"({"directory":"true"})"}) {
    a = answer_of(rig, "bulk_pick_paths", args);
    EXPECT_EQ(a["ok"], false) << args;
    EXPECT_TRUE(a["value"].get<std::string>().starts_with("invalid args `directory` for command `bulk_pick_paths`: "))
        << a["value"];
  }
  // The variable still holds the answer of the last round, the one with the text "true", so the
  // full message can be compared here.
  EXPECT_EQ(a["value"], "invalid args `directory` for command `bulk_pick_paths`: invalid type: string, expected a boolean");
  EXPECT_EQ(rig.host.open_dialogs.size(), 2u);

  rig.host.open_drops = true;  // the dialog ends without an answer
  a = answer_of(rig, "bulk_pick_paths", R"({"directory":false})");
  EXPECT_EQ(a["ok"], false);
  EXPECT_EQ(a["value"], std::string(commands::kPickClosedText));
}

TEST(BulkPreviewCommand, AnswersThroughTheDispatcher) {
  ScratchHome home;
  dravik_test::ShellRig rig;
  fs::path doc = home.path() / "p.pdf";
  write_text(doc, "%PDF-1.4 preview");
  record_scanned(doc, "%PDF-1.4 preview");
  Value a = answer_of(rig, "bulk_preview", Value{{"path", doc.string()}}.dump());
  EXPECT_EQ(a["ok"], true);
  // The length 16 counts the characters of the literal without its closing zero byte, which was
  // not written to the file either.
  EXPECT_EQ(a["value"], dravik_qes_core::util::base64_encode(std::span<const std::uint8_t>(
                            reinterpret_cast<const std::uint8_t*>("%PDF-1.4 preview"), 16)));
  // This file neither exists nor was recorded, and the answer is "not scanned" and not
  // "unreadable": the registry is asked before the file is opened.
  a = answer_of(rig, "bulk_preview", Value{{"path", (home.path() / "other.pdf").string()}}.dump());
  EXPECT_EQ(a["ok"], false);
  EXPECT_EQ(a["value"], std::string(bulk::kPreviewNotScannedText));
}

}  // namespace
