// bulk_scan through the dispatcher: the real program as the scan child over a folder of real and odd files,
// the rows checked against qpdf and sha256sum; a held stub child for a scan stopped by a second scan or by
// bulk_scan_cancel; an empty choice.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bulk/scan_job.h"
#include "bulk/scan_registry.h"
#include "bulk/scan_unreadable.h"
#include "child/child_program_locator.h"
#include "commands/verify/verify_child_program.h"
#include "support/one_page_pdf.h"
#include "support/run_process.h"
#include "support/scan_stub_child.h"
#include "support/scratch_home.h"
#include "support/shell_rig.h"

namespace {

namespace fs = std::filesystem;
namespace bulk = dravik_zozo_derez::bulk;
namespace ts = dravik_zozo_derez::testsupport;
using Value = dravik_qes_core::json::Value;

// Upper bound for each wait on an answer and for the polling loop in the second test. A scan that
// hangs ends as a failed check once this runs out.
constexpr auto kScanWait = std::chrono::minutes(5);

// The scan child the dispatcher starts, for one test; the program's own default afterwards.
struct ScanChild {
  // The setting is process-wide, so one instance at a time. Declare it before the ShellRig: locals
  // are destroyed in reverse order, so the rig goes down while this program is still set.
  explicit ScanChild(const std::string& program) {
    dravik_zozo_derez::commands::verify::set_verify_child_program(dravik_qes_core::child::fixed_program(program));
  }
  ~ScanChild() { dravik_zozo_derez::commands::verify::set_verify_child_program({}); }
  // A copy's destructor would reset the program while the original still needs it.
  ScanChild(const ScanChild&) = delete;
  ScanChild& operator=(const ScanChild&) = delete;
};

// Replaces an existing file. The stream is a temporary, closed at the end of its statement, so the
// bytes are written out before a child process or qpdf opens the file.
void write_bytes(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// A failed run is recorded with the tool's error output but does not stop the test; the caller
// still gets whatever was printed. A run without an exit code also fails the comparison with 0.
std::string run_ok(const std::vector<std::string>& argv) {
  auto r = ts::run_process(argv, ts::environment_with({}), std::chrono::minutes(2));
  EXPECT_EQ(r.exit_code, std::optional<int>(0)) << argv[0] << ": " << r.err;
  return r.out;
}

// High half of each byte first, in lower case, to match how sha256sum prints: 0xAF gives "af", and
// 32 bytes give 64 characters.
std::string hex(const std::array<std::uint8_t, 32>& d) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto b : d) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The fifth object holds the title, but a reader finds it only through the trailer's /Info entry,
// which is patched in afterwards.
std::string two_pages_titled() {
  std::string pdf = ts::pdf_of({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>",
                                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>",
                                "<< /Title (Aylik Rapor) >>"});
  const std::string root = "/Root 1 0 R >>";
  // Needs this exact /Root text in what pdf_of returns; if it were absent, find would give npos
  // and replace would throw. The insertion lengthens the trailer dictionary, so byte offsets of
  // anything ahead of it stay valid.
  pdf.replace(pdf.find(root), root.size(), "/Root 1 0 R /Info 5 0 R >>");
  return pdf;
}

// The catalog's /Perms entry points at object 4, whose DocMDP parameter /P 1 permits no further
// changes. That is what makes the scan report the document as closed to new signatures.
std::string certified_no_changes() {
  return ts::pdf_of({"<< /Type /Catalog /Pages 2 0 R /Perms << /DocMDP 4 0 R >> >>",
                     "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>",
                     "<< /Type /Sig /Reference [<< /TransformMethod /DocMDP /TransformParams << /P 1 >> >>] >>"});
}

// Sends the request and blocks until its answer arrives. On a timeout the check fails and a null
// Value comes back.
Value scan(dravik_test::ShellRig& rig, const Value& paths) {
  auto id = rig.send("main", "bulk_scan", Value{{"paths", paths}}.dump());
  auto a = rig.host.wait_answer(id, kScanWait);
  EXPECT_TRUE(a);
  return a ? *a : Value();
}

// The order matters: the test collects a row's keys in iteration order and compares the two lists
// element by element.
constexpr const char* kRowKeys[] = {"path",     "name",  "size_bytes",      "page_count",          "readable",
                                    "encrypted", "title", "signing_blocked", "signing_blocked_code"};
// After those, only where they apply: why a row could not be read, and the signatures a scanned PDF holds.
constexpr const char* kReasonKeys[] = {"unreadable_reason", "unreadable_reason_code"};
constexpr const char* kSignatureCountKey = "signature_count";

// Builds a folder in which each entry exercises one rule of the walk or of the row, scans it, then
// compares every row with a table of expectations. Page counts, sizes and digests are taken from
// the files themselves through qpdf, the file system and sha256sum.
TEST(BulkScanDispatch, RealChildRowsAgreeWithQpdfAndSha256sum) {
  ts::ScratchHome home;
  ScanChild child(ts::desktop_binary());
  auto& registry = bulk::BulkScanRegistry::global();
  const fs::path root = home.path() / "belgeler";

  // Written first because the encrypted and the attachment files are derived from it. Both inherit
  // its title, which the scan must report for ekli.pdf and leave null for sifreli.pdf.
  const fs::path good = root / "good.pdf";
  write_bytes(good, two_pages_titled());
  const fs::path encrypted = root / "sifreli.pdf";
  run_ok({"/usr/bin/qpdf", "--encrypt", "", "sahip", "256", "--", good.string(), encrypted.string()});
  const fs::path note = home.path() / "ek.txt";
  write_bytes(note, "ek");
  const fs::path attached = root / "ekli.pdf";
  run_ok({"/usr/bin/qpdf", good.string(), "--add-attachment", note.string(), "--", attached.string()});
  write_bytes(root / "sertifikali.pdf", certified_no_changes());
  write_bytes(root / "garbage.pdf", "this is no PDF at all");
  // The extension counts in either case, so this one gets a row. The next file has the same valid
  // content under .txt and gets none, while garbage.pdf is listed despite its content.
  write_bytes(root / "REPORT.PDF", ts::pdf_one_page());
  write_bytes(root / "x.txt", ts::pdf_one_page());
  // Files under a folder named exactly "hatali" are left out; "Hatali" differs by one capital and
  // its y.pdf is listed. This needs a file system that tells the two names apart.
  write_bytes(root / "sub" / "hatali" / "x.pdf", ts::pdf_one_page());
  write_bytes(root / "sub" / "Hatali" / "y.pdf", ts::pdf_one_page());
  fs::path deep = root;
  // Nests 33 folders named "d" and puts a file in the last two. derin32.pdf is expected and
  // derin33.pdf is not, so the walk enters a folder 32 levels below the root and goes no deeper.
  for (int level = 1; level <= 33; ++level) {
    deep /= "d";
    if (level >= 32) write_bytes(deep / ("derin" + std::to_string(level) + ".pdf"), ts::pdf_one_page());
  }
  write_bytes(root / "ortak" / "s.pdf", ts::pdf_one_page());
  fs::create_directories(root / "a");
  // Following this link without remembering visited folders would list the files of the root
  // again, and the row count below would no longer match.
  fs::create_directory_symlink(root, root / "a" / "geri");  // a link to an ancestor
  fs::create_directory_symlink(root / "ortak", root / "bag1");  // two links to one folder
  fs::create_directory_symlink(root / "ortak", root / "bag2");
  const fs::path odd = root / std::string("belge\xff.pdf");  // not UTF-8
  write_bytes(odd, ts::pdf_one_page());

  // An earlier scan's record is gone once the next scan starts.
  registry.insert((home.path() / "earlier.pdf").string(), {});

  dravik_test::ShellRig rig;
  // The folder, and good.pdf again on its own: listed once.
  const Value a = scan(rig, Value::array({root.string(), good.string()}));
  // Fatal on failure, since everything below reads the answer's value.
  ASSERT_EQ(a["ok"], true) << a.dump();
  const Value& rows = a["value"];
  EXPECT_FALSE(registry.find((home.path() / "earlier.pdf").string()));

  const std::string certified_text =
      "Bu belge, önceki bir imza tarafından yeni imzalara kapatılmış. Zozo eklenirse doğrulama araçları o imzayı "
      "geçersiz gösterir. Bu belge imzalanamaz.";
  const std::string attached_text =
      "Bu PDF gömülü dosya ekleri içeriyor (PDF/A-3 türü). Ekler imza görüntüsünde görünmez. Lütfen ek içermeyen "
      "bir PDF kullanın; bu belge imzalanamaz.";
  // One expected row. An empty optional stands for null in the title and blocked columns, but for
  // an absent key in unreadable and signatures; signatures of 0 therefore means the key is present
  // and holds zero.
  struct Want {
    std::string name;
    // Left empty for derin32.pdf, which lies deep in the tree, and for s.pdf, reachable under
    // three folder names. Their location is checked after the loop.
    std::optional<fs::path> file;  // the file on disk, when its path is known
    bool pages;                    // the child gave a page count (then it equals qpdf's)
    bool readable;
    bool encrypted;
    std::optional<std::string> title;
    std::optional<std::string> blocked_code;
    std::optional<std::string> blocked_text;
    std::optional<bulk::ScanUnreadable> unreadable = std::nullopt;
    std::optional<std::uint64_t> signatures = std::nullopt;
  };
  // In name order, bytewise: capitals first.
  const std::vector<Want> want = {
      {"REPORT.PDF", root / "REPORT.PDF", true, true, false, std::nullopt, std::nullopt, std::nullopt, {}, 0},
      // Scanned, but not signable by the lossy path the page holds: it says why.
      {"belge.pdf", odd, true, false, false, std::nullopt, "DOSYA_ADI_GECERSIZ", std::string(bulk::kPathNotUtf8Text), {},
       0},
      {"derin32.pdf", std::nullopt, true, true, false, std::nullopt, std::nullopt, std::nullopt, {}, 0},
      {"ekli.pdf", attached, true, false, false, "Aylik Rapor", "PDF_EMBEDDED_FILES_REJECTED", attached_text, {}, 0},
      {"garbage.pdf", root / "garbage.pdf", false, false, false, std::nullopt, std::nullopt, std::nullopt,
       bulk::ScanUnreadable::NotPdf},
      {"good.pdf", good, true, true, false, "Aylik Rapor", std::nullopt, std::nullopt, {}, 0},
      {"s.pdf", std::nullopt, true, true, false, std::nullopt, std::nullopt, std::nullopt, {}, 0},
      // The certifying dictionary holds no signature value, so nothing is counted.
      {"sertifikali.pdf", root / "sertifikali.pdf", true, false, false, std::nullopt, "BELGE_SERTIFIKALI",
       certified_text, {}, 0},
      // An encrypted file tells neither its title nor its signatures.
      {"sifreli.pdf", encrypted, true, false, true, std::nullopt, std::nullopt, std::nullopt},
      {"y.pdf", root / "sub" / "Hatali" / "y.pdf", true, true, false, std::nullopt, std::nullopt, std::nullopt, {}, 0},
  };
  // Guards the indexing below and also proves the omissions: x.txt, x.pdf, derin33.pdf, the
  // repeated good.pdf and further sightings of s.pdf would each add a row to the ten.
  ASSERT_EQ(rows.size(), want.size()) << rows.dump();
  for (std::size_t i = 0; i < want.size(); ++i) {
    const Want& w = want[i];
    const Value& row = rows[i];
    SCOPED_TRACE(w.name);
    std::vector<std::string> keys;
    for (const auto& item : row.items()) keys.push_back(item.key());
    std::vector<std::string> want_keys(std::begin(kRowKeys), std::end(kRowKeys));
    if (w.unreadable) want_keys.insert(want_keys.end(), std::begin(kReasonKeys), std::end(kReasonKeys));
    if (w.signatures) want_keys.push_back(kSignatureCountKey);
    EXPECT_EQ(keys, want_keys) << "every fact, nulls included; the later keys only where they apply";
    EXPECT_EQ(row["name"], w.name);
    // The real path: the odd name's bytes are not UTF-8, its path carries U+FFFD in their place.
    const std::string real = w.file ? w.file->string() : row["path"].get<std::string>();
    // The path in this row names no file on disk, so size, page count, digest and registry lookup
    // go through the real path instead.
    if (w.file == odd) {
      EXPECT_EQ(row["path"], (root / "belge\xEF\xBF\xBD.pdf").string());
    } else if (w.file) {
      // Compares the paths as text after removing redundant parts such as "." segments; links are
      // not resolved.
      EXPECT_EQ(fs::path(row["path"].get<std::string>()).lexically_normal(), w.file->lexically_normal());
    }
    EXPECT_EQ(row["size_bytes"], fs::file_size(real));
    if (w.pages) {
      // The conversion stops at the newline qpdf prints after the number, and throws if qpdf
      // printed nothing.
      EXPECT_EQ(row["page_count"], std::stoull(run_ok({"/usr/bin/qpdf", "--show-npages", real})));
    } else {
      EXPECT_TRUE(row["page_count"].is_null());
    }
    EXPECT_EQ(row["readable"], w.readable);
    EXPECT_EQ(row["encrypted"], w.encrypted);
    EXPECT_EQ(row["title"], w.title ? Value(*w.title) : Value(nullptr));
    EXPECT_EQ(row["signing_blocked_code"], w.blocked_code ? Value(*w.blocked_code) : Value(nullptr));
    EXPECT_EQ(row["signing_blocked"], w.blocked_text ? Value(*w.blocked_text) : Value(nullptr));
    if (w.unreadable) {
      EXPECT_EQ(row["unreadable_reason_code"], std::string(bulk::scan_unreadable_code(*w.unreadable)));
      EXPECT_EQ(row["unreadable_reason"], std::string(bulk::scan_unreadable_text(*w.unreadable)));
    }
    if (w.signatures) {
      EXPECT_EQ(row[kSignatureCountKey], *w.signatures);
    }

    // Recorded under the digest of the very bytes on disk, signable only when readable; none without pages.
    const auto record = registry.find(real);
    // A page count is enough for a record, even when the row is not readable: the encrypted,
    // certified and attachment files are recorded with signable false.
    if (w.pages) {
      ASSERT_TRUE(record);
      // sha256sum prints the digest followed by the file name, so the first 64 characters are the
      // digest alone.
      EXPECT_EQ(hex(record->sha256), run_ok({"/usr/bin/sha256sum", real}).substr(0, 64));
      EXPECT_EQ(record->signable, w.readable);
    } else {
      EXPECT_FALSE(record);
    }
  }
  EXPECT_NE(rows[2]["path"].get<std::string>().find("/d/d/d/"), std::string::npos);
  // The folder behind two links is walked once, through whichever name came first.
  const std::string shared_dir = fs::path(rows[6]["path"].get<std::string>()).parent_path().filename().string();
  // Directory iteration order is unspecified, so any of the three names may be the one met first.
  EXPECT_TRUE(shared_dir == "ortak" || shared_dir == "bag1" || shared_dir == "bag2") << shared_dir;

  // An empty choice: no rows, and the registry emptied.
  const Value none = scan(rig, Value::array());
  EXPECT_EQ(none["ok"], true);
  EXPECT_EQ(none["value"], Value::array());
  // The loop above found a record for good.pdf, so its absence here comes from the empty scan.
  EXPECT_FALSE(registry.find(good.string()));
}


// Holds a scan of three files at the second one, sends the stopping command, then checks both
// answers and what the registry kept. The first file is finished by then, the second is in
// progress and the third is still waiting.
TEST(BulkScanDispatch, ASecondScanOrACancelMidScanGivesStoppedRows) {
  ts::ScratchHome home;
  const fs::path script = home.path() / "scan-child.py";
  write_bytes(script, ts::scan_stub_child_script(home.path()));
  // The script is started as a program, so it needs the execute permission.
  fs::permissions(script, fs::perms::owner_all);
  ScanChild child(script.string());
  auto& registry = bulk::BulkScanRegistry::global();
  // These files are plain text for the stub child, not PDFs; the page count of 1 written here is
  // the one expected in the first row.
  const std::string facts = "{\"pages\":1,\"title\":null,\"signing_blocked\":null}\n";
  const fs::path first = home.path() / "1.pdf";
  const fs::path held = home.path() / "2.pdf";
  const fs::path last = home.path() / "3.pdf";
  write_bytes(first, facts);
  write_bytes(held, "hold\n");
  write_bytes(last, facts);
  const Value paths = Value::array({first.string(), held.string(), last.string()});

  struct Case {
    const char* what;
    const char* stop_command;
    const char* stop_args;
    bool first_record_kept;  // a second scan empties the registry; a cancel does not
  };
  const Case cases[] = {
      {"a second scan", "bulk_scan", R"({"paths":[]})", false},
      {"a cancel", "bulk_scan_cancel", "{}", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the marker of the previous case. If it stayed, the wait below would end at once and
    // the stop could be sent before this scan reached the held file.
    fs::remove(home.path() / "held");
    dravik_test::ShellRig rig;
    // Sent without waiting, unlike scan(), because the answer cannot come until the scan is
    // stopped.
    const auto scan_id = rig.send("main", "bulk_scan", Value{{"paths", paths}}.dump());
    const auto give_up = std::chrono::steady_clock::now() + kScanWait;
    // The marker file tells that the child has reached the held file; sending the stop earlier
    // could catch the first file unfinished.
    while (!fs::exists(home.path() / "held") && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(fs::exists(home.path() / "held"));
    const auto stop_id = rig.send("main", c.stop_command, c.stop_args);
    const auto stop = rig.host.wait_answer(stop_id, kScanWait);
    ASSERT_TRUE(stop);
    EXPECT_EQ((*stop)["ok"], true);
    // The second scan was given no paths and answers with an empty list; a cancel answers null.
    EXPECT_EQ((*stop)["value"], std::string(c.stop_command) == "bulk_scan" ? Value::array() : Value(nullptr));

    const auto answer = rig.host.wait_answer(scan_id, kScanWait);
    ASSERT_TRUE(answer);
    // A stopped scan still succeeds and returns a row for each chosen file, with the unfinished
    // ones marked.
    ASSERT_EQ((*answer)["ok"], true);
    const Value& rows = (*answer)["value"];
    ASSERT_EQ(rows.size(), 3u) << rows.dump();
    EXPECT_EQ(rows[0]["page_count"], 1);
    // A finished row lacks the key altogether rather than carrying false.
    EXPECT_FALSE(rows[0].contains("stopped"));
    for (std::size_t i : {1u, 2u}) {
      EXPECT_EQ(rows[i]["stopped"], true) << i;
      EXPECT_TRUE(rows[i]["page_count"].is_null());
      EXPECT_EQ(rows[i]["readable"], false);
      // The size is reported even for a file the child did not finish.
      EXPECT_EQ(rows[i]["size_bytes"], fs::file_size(i == 1 ? held : last));
    }
    // After a second scan the first row still shows its facts, yet its record is gone. The two
    // stopped files must have no record in either case.
    EXPECT_EQ(registry.find(first.string()).has_value(), c.first_record_kept);
    EXPECT_FALSE(registry.find(held.string()));
    EXPECT_FALSE(registry.find(last.string()));
  }
}

}  // namespace
