// The bulk report files: the CSV report read back by Python's csv module, its cells and name, the error lists
// with their folders and forged-line names, and the two endings of a stopped run.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "bulk/reports.h"
#include "kit/wait_until.h"
#include "logging/log.h"
#include "support/run_process.h"
#include "support/scratch_home.h"
#include "templates/tr_time.h"

namespace {

using namespace dravik_zozo_derez::bulk;
namespace fs = std::filesystem;
namespace tt = dravik_qes_core::templates;
using dravik_zozo_derez::testsupport::read_text;
using dravik_zozo_derez::testsupport::ScratchHome;
using dravik_zozo_derez::testsupport::write_text;

// Keeps events in emit order as the JSON text bulk_progress_json makes of them, so a test can
// compare exact bytes and count the emits by the vector's size.
struct RecordingSink final : BulkProgressSink {
  void emit(BulkProgressEvent event) override { events.push_back(bulk_progress_json(event)); }
  std::vector<std::string> events;
};

// A row whose cells break a naive CSV writer: a formula as file name, a quote and the delimiter in
// rol, e-mail words in imzaci and esys, a leading minus in hata_kodu and a line break in
// hata_aciklamasi. PythonCsvReadsFifteenCellsARow checks these cells one by one, so a change here
// must be carried over there.
BulkReportRow signed_row() {
  BulkReportRow r;
  r.sira = 1;
  r.dosya_adi = "=HYPERLINK(x)";
  r.kaynak_yolu = "/belgeler/=HYPERLINK(x)";
  r.durum = "BAŞARILI";
  r.rol = "a\"b;c";
  r.imzaci = "Ali  ali@x.com\tVeli";
  r.esys = "Kamu SM kok@kamusm.gov.tr";
  r.cikti_yolu = "/belgeler/imzali/x.pdf";
  r.zozo_zamani = "2025-03-14T09:26:53+03:00";
  r.seviye = "B-LT";
  r.sure_ms = 1234;
  r.hata_kodu = "-5";
  r.hata_aciklamasi = "satır\nikinci";
  r.alan_sayisi = 2;
  r.zaman_damgasi_sayisi = 3;
  return r;
}

class BulkReports : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("DRAVIK_LOG", "warn", 1);
    // Comes after the setenv, so the level is in the environment when logging starts.
    // AnUnwritableFolderGivesNoFileAndAWarning needs warnings to reach stderr.
    dravik_qes_core::logging::init_logging();
  }
  // Runs after each test and hands back an empty clock, so the fixed instants of the name test do
  // not leak into the tests after it.
  ~BulkReports() override { tt::set_tr_clock({}); }
  ScratchHome home_;
};

TEST_F(BulkReports, CellRules) {
  // Input and expected cell. A leading =, +, -, @, tab or CR gets an apostrophe in front and
  // quotes around the cell. A quote, a semicolon or a line break gets the quotes alone, with inner
  // quotes doubled. Both rules can meet: =a"b becomes "'=a""b". A tab or apostrophe further in
  // changes nothing, and a leading LF gets no apostrophe.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"=HYPERLINK(x)", "\"'=HYPERLINK(x)\""},
      {"a\"b;c", "\"a\"\"b;c\""},
      {"-5", "\"'-5\""},
      {"+1", "\"'+1\""},
      {"@a", "\"'@a\""},
      {"\tx", "\"'\tx\""},
      {"\rx", "\"'\rx\""},
      {"=a\"b", "\"'=a\"\"b\""},
      {"B-LT", "B-LT"},
      {"a\tb'c", "a\tb'c"},
      {"\nx", "\"\nx\""},
      {"a\rb", "\"a\rb\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(csv_safe_cell(in), out) << in;
}

TEST_F(BulkReports, EmailWordsAreDropped) {
  // A word holding an @ goes, and the words left are joined by one space. Unicode white space
  // splits words too: in the last case U+0085 ends x@y, so Ayşe stays; were it no separator, the
  // whole text would be one word with an @ and the result would be empty.
  const std::pair<const char*, const char*> cases[] = {
      {"Ali ali@x.com Veli", "Ali Veli"},
      {"  Ali\u00a0\u2003Veli\u3000 ", "Ali Veli"},
      {"a@b c@d", ""},
      {" \t\n", ""},
      {"Ali\u200bVeli", "Ali\u200bVeli"},  // a zero-width space is no white space
      {"x@y\u0085Ayşe", "Ayşe"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_email_words(in), out) << in;
}

TEST_F(BulkReports, NoRowsGiveTheHeaderOnly) {
  const std::string content = bulk_report_content({});
  // 3 bytes of byte order mark, 145 of header and 2 of CR LF make 150. The early stop in the last
  // report test relies on the same number.
  EXPECT_EQ(content.size(), 150u);
  EXPECT_EQ(content, "\xEF\xBB\xBF" + std::string(kReportHeader) + "\r\n");
}

TEST_F(BulkReports, PythonCsvReadsFifteenCellsARow) {
  // The final 1 of the failed row is its count of used time stamps; it comes back both in the last
  // cell and in the sentence that ends the description.
  std::vector<BulkReportRow> rows = {signed_row(),
                                     bulk_failed_row(2, "b\x01.pdf", "/d/b.pdf", "Onay", BulkErrorKind::SAYFA_YOK, 1)};
  auto path = bulk_report_csv(home_.data_dir() / "reports", rows);
  ASSERT_TRUE(path);
  const char* script =
      "import csv,json,sys\n"
      "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
      "  print(json.dumps(list(csv.reader(f, delimiter=';'))))\n";
  // A reader from outside the program judges the quoting. The utf-8-sig codec takes off the byte
  // order mark, without which the first header cell would not equal "sira", and newline='' leaves
  // line breaks inside quoted cells as they are.
  auto py = dravik_zozo_derez::testsupport::run_process({"/usr/bin/python3", "-c", script, path->string()},
                                                       dravik_zozo_derez::testsupport::environment_with({}));
  ASSERT_EQ(py.exit_code, 0) << py.err;
  auto table = dravik_qes_core::json::Value::parse(py.out);
  // The header and two rows: the line break inside the first row's description must not start a
  // fourth.
  ASSERT_EQ(table.size(), 3u);
  for (const auto& row : table) EXPECT_EQ(row.size(), 15u);
  EXPECT_EQ(table[0][0], "sira");
  const auto& r = table[1];
  // The quotes are CSV syntax and vanish on reading, but the apostrophe is part of the cell and
  // stays.
  EXPECT_EQ(r[1], "'=HYPERLINK(x)");
  EXPECT_EQ(r[4], "a\"b;c");
  // The address is gone, and the double space and the tab around it have shrunk to one space.
  EXPECT_EQ(r[5], "Ali Veli");
  EXPECT_EQ(r[6], "Kamu SM");
  EXPECT_EQ(r[9], "B-LT");
  EXPECT_EQ(r[10], "1234");
  EXPECT_EQ(r[11], "'-5");
  EXPECT_EQ(r[12], "satır\nikinci");
  EXPECT_EQ(r[14], "3");
  const auto& f = table[2];
  EXPECT_EQ(f[3], "BAŞARISIZ");
  EXPECT_EQ(f[11], "SAYFA_YOK");
  EXPECT_EQ(f[13], "0");
  EXPECT_EQ(f[14], "1");
  EXPECT_TRUE(f[12].get<std::string>().ends_with(". Belge yazılmadı. 1 zaman damgası kullanıldı."));
  // Every line ends CR LF, the last included.
  const std::string bytes = read_text(*path);
  EXPECT_TRUE(bytes.ends_with("\r\n"));
}

TEST_F(BulkReports, TheNameCarriesTurkishTimeWhateverTheZone) {
  // 14 March 2025 06:26:53.5 UTC is 09:26:53.5 at +03:00.
  const tt::Instant at = std::chrono::sys_days{std::chrono::year{2025} / 3 / 14} + std::chrono::hours(6) +
                         std::chrono::minutes(26) + std::chrono::seconds(53) + tt::Ticks(5'000'000);
  tt::set_tr_clock([at] { return at; });
  const char* old_tz = std::getenv("TZ");
  // Copied at once, because the setenv calls below may invalidate the pointer getenv returned.
  const std::string saved = old_tz ? old_tz : "";
  // A name built from local time would start its clock part with 06 in the first zone and 15 in
  // the second instead of 09.
  for (const char* zone : {"UTC", "Asia/Tokyo"}) {
    ::setenv("TZ", zone, 1);
    ::tzset();
    // The colons of the time and of the offset turn into hyphens, and the half second shows as .5
    // without trailing zeros.
    EXPECT_EQ(bulk_report_name(), "bulk-2025-03-14T09-26-53.5+03-00.csv") << zone;
  }
  // An unset TZ and an empty one mean different things, so the variable is removed if it was not
  // there before.
  if (old_tz) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
  // A whole second this time: midnight UTC gives 03-00-00, with no fraction in the name.
  tt::set_tr_clock([] {
    return tt::Instant(std::chrono::sys_days{std::chrono::year{2025} / 1 / 1} + std::chrono::hours(0));
  });
  auto path = bulk_report_csv(home_.data_dir() / "reports", {});
  ASSERT_TRUE(path);
  EXPECT_EQ(path->filename(), "bulk-2025-01-01T03-00-00+03-00.csv");
}

TEST_F(BulkReports, AnUnwritableFolderGivesNoFileAndAWarning) {
  // A regular file in the middle of the path stops folder creation for root as well, which
  // permission bits would not.
  write_text(home_.path() / "reports", "a file where the folder should be");
  testing::internal::CaptureStderr();
  auto path = bulk_report_csv(home_.path() / "reports" / "sub", {signed_row()});
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(path);
  EXPECT_NE(log.find("bulk report write failed: "), std::string::npos) << log;
  // With no report folder at all the result is also empty.
  EXPECT_FALSE(bulk_report_csv(std::nullopt, {signed_row()}));
}

TEST_F(BulkReports, ErrorListsPerFolderKeepEveryNameOnOneLine) {
  const fs::path one = home_.path() / "a" / "hatali";
  const fs::path two = home_.path() / "b" / "hatali";
  std::vector<BulkErrorRow> rows = {
      {one, bulk_error_line("x.pdf", "BOZUK_PDF", "PDF bozuk")},
      {two, bulk_error_line("evil\tSAHTE\tsatir\nforged.pdf", "SAYFA_YOK", "yok")},
      {fs::path(one.string() + "/"), bulk_error_line("y\x7f.pdf", "OKUMA_HATASI", "okunamadı")},
  };
  bulk_error_list({one, two}, rows);
  // The third row names the same folder with a trailing slash, and its line still lands in this
  // file, after the first. The control byte 0x7F turns into U+FFFD.
  EXPECT_EQ(read_text(one / "hatalar.txt"), std::string(kErrorListHeader) + "x.pdf\tBOZUK_PDF\tPDF bozuk\n" +
                                                "y\xEF\xBF\xBD.pdf\tOKUMA_HATASI\tokunamadı\n");
  const std::string second = read_text(two / "hatalar.txt");
  // The literal is split before "forged" because f is a hex digit and would otherwise be read as
  // part of the \xBD escape.
  EXPECT_EQ(second, std::string(kErrorListHeader) +
                        "evil\xEF\xBF\xBDSAHTE\xEF\xBF\xBDsatir\xEF\xBF\xBD" "forged.pdf\tSAYFA_YOK\tyok\n");
  // One line feed ends the header and one ends the row, so the name's own line feed forged no
  // extra line; the tabs are likewise two from the header and two from the row.
  EXPECT_EQ(std::count(second.begin(), second.end(), '\n'), 2);
  EXPECT_EQ(std::count(second.begin(), second.end(), '\t'), 2 + 2);
}

TEST_F(BulkReports, AStoppedRunWritesItsReportsAndTellsThePage) {
  RecordingSink sink;
  const fs::path folder = home_.path() / "c" / "hatali";
  // The counts 1, 2 and 3 differ so that a mix-up between ok, failed and skipped would show in the
  // outcome.
  auto outcome = bulk_abort_finish(sink, home_.data_dir() / "reports", {signed_row()}, BulkErrorKind::TOKEN_CIKARILDI,
                                   "Kart çıkarıldı", 1, 2, 3, {folder}, {{folder, bulk_error_line("z.pdf", "X", "y")}});
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(sink.events[0], R"({"type":"batch_aborted","code":"TOKEN_CIKARILDI","reason_tr":"Kart çıkarıldı","done":1})");
  EXPECT_TRUE(outcome.report_path && fs::exists(*outcome.report_path));
  EXPECT_TRUE(fs::exists(folder / "hatalar.txt"));
  EXPECT_EQ(outcome.ok, 1u);
  EXPECT_EQ(outcome.failed, 2u);
  EXPECT_EQ(outcome.skipped, 3u);
  EXPECT_EQ(outcome.aborted_code, BulkErrorCode(BulkErrorKind::TOKEN_CIKARILDI));

  RecordingSink early;
  // A stop before any document: no rows and no folders. The reason comes from bulk_error_message
  // rather than the caller, and a report holding just the header is still written.
  auto before = bulk_abort_with_code(early, home_.data_dir() / "reports2", {}, BulkErrorKind::SERTIFIKA_GECERSIZ, {});
  ASSERT_EQ(early.events.size(), 1u);
  EXPECT_EQ(early.events[0], std::string(R"({"type":"batch_aborted","code":"SERTIFIKA_GECERSIZ","reason_tr":")") +
                                 std::string(bulk_error_message(BulkErrorKind::SERTIFIKA_GECERSIZ)) + R"(","done":0})");
  ASSERT_TRUE(before.report_path);
  EXPECT_EQ(read_text(*before.report_path).size(), 150u);
  EXPECT_EQ(before.ok + before.failed + before.skipped, 0u);
  EXPECT_TRUE(before.error_folders.empty());
}

// A full file system: the earlier list stays byte for byte. Needs a private mount namespace with a small
// tmpfs, made in a child process (one thread) so the test process's mounts stay untouched.
TEST_F(BulkReports, AFullDiskLeavesTheEarlierErrorListAsItWas) {
  const fs::path mnt = home_.path() / "small";
  fs::create_directories(mnt);
  pid_t pid = dravik_test::fork_when_settled();
  ASSERT_GE(pid, 0);
  // The child leaves through _exit on each path, so the fixture's destructors and the test
  // runner's own exit work do not run a second time. Its verdict travels in the status: 0 passed,
  // 1 failed, 77 cannot mount here.
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0) ::_exit(77);
    // Mount events can propagate between namespaces where the root mount is shared; making the
    // whole tree private keeps the tmpfs out of the parent's view.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) ::_exit(77);
    const fs::path folder = mnt / "hatali";
    fs::create_directories(folder);
    const std::string old = std::string(kErrorListHeader) + "eski.pdf\tBOZUK_PDF\tönceki\n";
    { std::ofstream(folder / "hatalar.txt", std::ios::binary) << old; }
    {
      std::ofstream fill(mnt / "fill", std::ios::binary);
      std::string block(4096, 'x');
      // Up to 64 blocks of 4096 bytes, 256 KiB against a 64 KiB file system, so the stream fails
      // before the loop runs out and no room is left.
      for (int i = 0; i < 64 && fill; ++i) fill.write(block.data(), block.size());
    }
    std::vector<BulkErrorRow> rows;
    for (int i = 0; i < 50; ++i) rows.push_back({folder, bulk_error_line("yeni" + std::to_string(i) + ".pdf", "X", "y")});
    bulk_error_list({folder}, rows);
    std::ifstream in(folder / "hatalar.txt", std::ios::binary);
    std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The count must end at 1: a partly written helper file left beside the list would fail the
    // test even with the old bytes intact.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++entries;
    ::_exit(now == old && entries == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child killed by a signal has no exit status and fails here, before the skip is considered.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
