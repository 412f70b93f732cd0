/*
 * Checks the support bundle from the archive's bytes up to the command that asks where to save it.
 * Most tests write a real zip into the fixture's scratch home and read it back with Python's
 * zipfile, so the writer is not judged by its own code. The command tests replace the save dialog
 * with a lambda and, in one case, the job runner too. They pass in a SystemCheckState, which
 * supplies the last check run for the report and must be shared by calls that are meant to exclude
 * each other. The helpers that pick names and scrub lines are also tested alone.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "commands/support_bundle.h"
#include "engine/check_run.h"
#include "json/strict.h"
#include "kit/wait_until.h"
#include "remedy/text_report.h"
#include "run/state.h"
#include "support/scratch_home.h"
#include "util/clock.h"

namespace {

namespace fs = std::filesystem;
using namespace dravik_zozo_derez::commands;
using dravik_sistem_kontrol::run::SystemCheckState;
using dravik_zozo_derez::testsupport::read_text;
using dravik_zozo_derez::testsupport::ScratchHome;
using dravik_zozo_derez::testsupport::write_text;

// One archive member as Python reports it. The mode is the upper half of the external attributes,
// where Unix permissions and the file type are kept.
struct ZipEntry {
  std::string name;
  int compress_type = 0;
  std::string date_time;
  unsigned mode = 0;
  std::string content;
};
// Stays empty when the archive can't be read, so tests check the entries before they index them.
struct ZipView {
  std::string comment;
  std::vector<ZipEntry> entries;
};

// Python's zipfile reads the archive: entry order, method, date, mode, text.
ZipView read_zip(const fs::path& zip) {
  // The listing goes beside the archive, as b.zip.json for b.zip, and is removed once read.
  fs::path out = zip.string() + ".json";
  // testzip checks the CRC of each member, and a failed assert makes the exit status nonzero.
  // json.dumps escapes non-ASCII characters, so the Turkish text survives whatever encoding Python
  // picks for the output file.
  std::string cmd =
      "timeout 60 /usr/bin/python3 -c \"import zipfile,json,sys\n"
      "z=zipfile.ZipFile(sys.argv[1])\n"
      "r={'comment':z.comment.decode(),'entries':[{'name':i.filename,'compress_type':i.compress_type,"
      "'date_time':'%d-%02d-%02d %02d:%02d:%02d'%i.date_time,'mode':i.external_attr>>16,"
      "'content':z.read(i.filename).decode('utf-8')} for i in z.infolist()]}\n"
      "assert z.testzip() is None\n"
      "open(sys.argv[2],'w').write(json.dumps(r))\" '" + zip.string() + "' '" + out.string() + "'";
  ZipView view;
  if (std::system(cmd.c_str()) != 0) return view;
  auto v = dravik_qes_core::json::parse_strict(read_text(out));
  fs::remove(out);
  if (!v) return view;
  view.comment = (*v)["comment"];
  for (const auto& e : (*v)["entries"]) {
    view.entries.push_back({e["name"], e["compress_type"], e["date_time"], e["mode"], e["content"]});
  }
  return view;
}

// Builds exactly total bytes from 100-byte lines, the line end included. For 250 that is two full
// lines and a rest of 50, which is 49 letters and a line end, or 50 letters without one.
std::string lines_of_z(std::size_t total, bool end_with_newline) {
  std::string s;
  s.reserve(total);
  while (s.size() + 100 <= total) s += std::string(99, 'z') + "\n";
  if (s.size() < total) {
    // Between 1 and 99 here, so rest - 1 can't wrap around.
    std::size_t rest = total - s.size();
    s += end_with_newline ? std::string(rest - 1, 'z') + "\n" : std::string(rest, 'z');
  }
  return s;
}

class SupportBundle : public ::testing::Test {
 protected:
  ScratchHome home;
  fs::path out_dir() { return home.path() / "out"; }
  // The writer does not create a missing target folder, so the fixture has to.
  void SetUp() override { fs::create_directories(out_dir()); }
};

TEST_F(SupportBundle, EntriesOrderLimitsCutsAndRedactions) {
  fs::path logs = home.log_dir();
  char name[64];
  // Fifteen crash logs, of which the ten newest, 6 to 15, are expected. The day is zero-padded, so
  // sorting by name is sorting by date.
  for (int d = 1; d <= 15; ++d) {
    std::snprintf(name, sizeof name, "crash-2026-01-%02dT00-00-00Z.log", d);
    write_text(logs / name, "Mesaj   : crash " + std::to_string(d) + " at /home/ali/belge.pdf\n");
  }
  // Twelve application logs against a limit of seven leaves 6 to 12; the two kinds are counted
  // separately.
  for (int d = 1; d <= 12; ++d) {
    std::snprintf(name, sizeof name, "dravik-masaustu.2026-01-%02d.000.log", d);
    write_text(logs / name, "log " + std::to_string(d) + "\n");
  }
  // Among the seven newest logs: the cut cases and the scrubbed lines.
  write_text(logs / "dravik-masaustu.2026-01-09.000.log", lines_of_z(5'000'000, true));
  // Exactly 4 MiB (4 × 1024 × 1024) and ending in a line end: nothing may be cut.
  write_text(logs / "dravik-masaustu.2026-01-10.000.log", lines_of_z(4'194'304, true));
  // The same size without a single line end. Text that fills the limit is cut back to its last
  // line end, and with none there the entry comes out empty.
  write_text(logs / "dravik-masaustu.2026-01-11.000.log", std::string(4'194'304, 'z'));
  write_text(logs / "dravik-masaustu.2026-01-12.000.log",
             "posta ali@example.com\r\nid 123e4567-e89b-12d3-a456-426614174000\nson satır");
  // Never included: other names, a folder and a link.
  write_text(logs / "dravik-masaustu-old.log", "x");
  write_text(logs / "notes.log", "x");
  write_text(logs / "crash-x.txt", "x");
  // The name fits the pattern and sorts after the real crash logs, so a folder counted by mistake
  // would push crash log 6 out of the ten.
  fs::create_directories(logs / "crash-2099-folder.log");
  write_text(home.path() / "secret.txt", "gizli");
  // Likewise the newest by name among the application logs; following it would put the content of
  // secret.txt into the bundle.
  fs::create_symlink(home.path() / "secret.txt", logs / "dravik-masaustu.2099-01-01.000.log");

  auto r = write_support_bundle("Sürüm: 0.3.13\nPlatform: linux/x86_64\nOluşturulma (UTC): T", out_dir() / "b.zip",
                                std::nullopt);
  ASSERT_TRUE(r) << r.error();
  // Only the file name comes back, not the path.
  EXPECT_EQ(*r, "b.zip");

  ZipView zip = read_zip(out_dir() / "b.zip");
  // The order is part of the check: read-me, report, crash logs, then application logs, each group
  // from oldest to newest.
  std::vector<std::string> expected_names = {"BENIOKU.txt", "sistem-kontrolu.txt"};
  for (int d = 6; d <= 15; ++d) {
    std::snprintf(name, sizeof name, "gunlukler/crash-2026-01-%02dT00-00-00Z.log", d);
    expected_names.push_back(name);
  }
  for (int d = 6; d <= 12; ++d) {
    std::snprintf(name, sizeof name, "gunlukler/dravik-masaustu.2026-01-%02d.000.log", d);
    expected_names.push_back(name);
  }
  std::vector<std::string> names;
  for (const auto& e : zip.entries) names.push_back(e.name);
  // Must stop the test on a mismatch, since the entries are indexed by position below.
  ASSERT_EQ(names, expected_names);
  EXPECT_EQ(zip.comment, "");
  for (const auto& e : zip.entries) {
    EXPECT_EQ(e.compress_type, 8) << e.name;  // Deflate
    // The earliest date the zip format can hold, so the entries don't depend on the clock.
    EXPECT_EQ(e.date_time, "1980-01-01 00:00:00") << e.name;
    // Octal: 0100000 marks a regular file and 0644 is its permissions.
    EXPECT_EQ(e.mode, 0100644u) << e.name;
  }

  const std::string& readme = zip.entries[0].content;
  std::string expected_readme = "Dravik Vozavavu destek paketi\nSürüm: 0.3.13\nPlatform: linux/x86_64\nOluşturulma (UTC): T\n\n" +
                                support_bundle_note() + "\n\nİçerik:\n- sistem-kontrolu.txt: Sistem Kontrolü bu oturumda çalıştırılmadı\n";
  // Starts at 2 because the read-me does not list itself and the report already has its own line.
  for (std::size_t i = 2; i < names.size(); ++i) expected_readme += "- " + names[i] + "\n";
  EXPECT_EQ(readme, expected_readme);
  EXPECT_EQ(zip.entries[1].content, "Bu oturumda Sistem Kontrolü çalıştırılmadı.\n");

  auto entry = [&](const std::string& n) -> const std::string& {
    for (const auto& e : zip.entries) {
      if (e.name == n) return e.content;
    }
    // Static, so the returned reference stays valid; the text makes a missing entry plain in the
    // failure message.
    static const std::string none = "<missing>";
    return none;
  };
  // The user and the file name are replaced, while the folder and the extension stay.
  EXPECT_EQ(entry("gunlukler/crash-2026-01-15T00-00-00Z.log"), "Mesaj   : crash 15 at /home/<user>/<file>.pdf\n");
  // The limit of 4,194,304 falls four bytes into a line of the 5,000,000-byte file, so the cut
  // goes back to 41,943 full lines, 4,194,300 bytes.
  EXPECT_EQ(entry("gunlukler/dravik-masaustu.2026-01-09.000.log"), lines_of_z(4'194'300, true));
  EXPECT_EQ(entry("gunlukler/dravik-masaustu.2026-01-10.000.log"), lines_of_z(4'194'304, true));
  EXPECT_EQ(entry("gunlukler/dravik-masaustu.2026-01-11.000.log"), "");
  // Each line keeps its own ending, and the last one gets none added: a text below the limit may
  // end without one.
  EXPECT_EQ(entry("gunlukler/dravik-masaustu.2026-01-12.000.log"), "posta <e-posta>\r\nid <uuid>\nson satır");
}

// With a report given, its text takes the place of the "not run" sentence and the read-me line for
// it changes as well.
TEST_F(SupportBundle, ReportIsScrubbedAndNamedInTheReadme) {
  auto r = write_support_bundle("i", out_dir() / "r.zip", std::string("Platform: x\r\nE-posta: ali@example.com\n"));
  ASSERT_TRUE(r);
  ZipView zip = read_zip(out_dir() / "r.zip");
  ASSERT_EQ(zip.entries.size(), 2u);  // no log folder: read-me and report only
  EXPECT_EQ(zip.entries[1].content, "Platform: x\r\nE-posta: <e-posta>\n");
  EXPECT_TRUE(zip.entries[0].content.ends_with("\n\nİçerik:\n- sistem-kontrolu.txt: Sistem Kontrolü raporu\n"));
}

// Each failure gives the same message, whichever step it came from.
TEST_F(SupportBundle, WriteFailuresLeaveNoTemporaryFile) {
  const std::string failed = "Destek paketi seçilen konuma kaydedilemedi.";
  // The target is a folder: the rename fails after the temporary file was written.
  fs::create_directories(out_dir() / "taken.zip");
  auto r = write_support_bundle("i", out_dir() / "taken.zip", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), failed);
  // The target folder does not exist.
  EXPECT_EQ(write_support_bundle("i", out_dir() / "missing" / "b.zip", std::nullopt).error(), failed);
  // No file name.
  EXPECT_EQ(write_support_bundle("i", out_dir() / "", std::nullopt).error(), failed);
  // std::filesystem returns ".." as the file name here, whereas the path ending in a slash has an
  // empty one, so this is a separate case.
  EXPECT_EQ(write_support_bundle("i", out_dir() / "..", std::nullopt).error(), failed);

  // A temporary file left beside the target would show up in this listing.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(out_dir())) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"taken.zip"});
  EXPECT_TRUE(fs::is_directory(out_dir() / "taken.zip"));
}

// An existing file is replaced, unlike the folder in the test above.
TEST_F(SupportBundle, SavingOverAnExistingFileReplacesIt) {
  write_text(out_dir() / "b.zip", "old");
  ASSERT_TRUE(write_support_bundle("i", out_dir() / "b.zip", std::nullopt));
  EXPECT_EQ(read_zip(out_dir() / "b.zip").entries.size(), 2u);
}

TEST_F(SupportBundle, CommandDialogAnswersAndWindowCheck) {
  SystemCheckState state;
  SaveDialogRequest seen;
  auto answer_with = [&](SaveDialogAnswer a) {
    // The answer is captured by value because the parameter is gone when the dialog is called;
    // seen is captured by reference and holds the latest request.
    return [&seen, a](const SaveDialogRequest& req) {
      seen = req;
      return a;
    };
  };
  EXPECT_EQ(create_support_bundle("splash", state, answer_with({})).error(), "Bu işlem bu pencereden yapılamaz.");

  auto cancelled = create_support_bundle("main", state, answer_with({SaveDialogAnswer::Kind::Cancelled, {}}));
  ASSERT_TRUE(cancelled);
  // Cancelling is a success without a file name: the outer result is good and the optional inside
  // it is empty.
  EXPECT_FALSE(*cancelled);
  EXPECT_EQ(seen.default_name, "dravik-destek-paketi-" + dravik_qes_core::util::utc_date_today() + ".zip");
  EXPECT_EQ(seen.filter_name, "Zip");
  EXPECT_EQ(seen.extensions, std::vector<std::string>{"zip"});

  EXPECT_EQ(create_support_bundle("main", state, answer_with({SaveDialogAnswer::Kind::Closed, {}})).error(),
            "Kaydetme penceresi beklenmedik şekilde kapandı.");
  EXPECT_EQ(create_support_bundle("system-check", state, answer_with({SaveDialogAnswer::Kind::NotAPath, {}})).error(),
            "Seçilen konuma kaydedilemedi.");

  // An empty optional means the job gave no result at all, which differs from a result that holds
  // an error and has its own text.
  BundleJobRunner failing_job = [](BundleJob) { return std::optional<std::expected<std::string, std::string>>(); };
  EXPECT_EQ(create_support_bundle("main", state, answer_with({SaveDialogAnswer::Kind::Path, out_dir() / "x.zip"}),
                                  failing_job)
                .error(),
            "Destek paketi oluşturulamadı. Lütfen tekrar deneyin.");

  auto saved = create_support_bundle("system-check", state,
                                     answer_with({SaveDialogAnswer::Kind::Path, out_dir() / "dravik-destek-paketi-2026-12-15.zip"}));
  ASSERT_TRUE(saved) << saved.error();
  // The first star opens the result, the second the optional file name.
  EXPECT_EQ(**saved, "dravik-destek-paketi-2026-12-15.zip");
  ZipView zip = read_zip(out_dir() / "dravik-destek-paketi-2026-12-15.zip");
  ASSERT_FALSE(zip.entries.empty());
  EXPECT_TRUE(zip.entries[0].content.starts_with("Dravik Vozavavu destek paketi\nSürüm: bilinmiyor\nPlatform: linux/"));
  // Only the start of the year is compared, since the time comes from the clock.
  EXPECT_NE(zip.entries[0].content.find("\nOluşturulma (UTC): 20"), std::string::npos);
}

// The first call is held inside its dialog on another thread while this one tries again from both
// windows with the same state.
TEST_F(SupportBundle, OneBundleAtATimeAcrossWindows) {
  SystemCheckState state;
  std::promise<void> dialog_open;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto first = std::async(std::launch::async, [&] {
    return create_support_bundle("main", state, [&](const SaveDialogRequest&) {
      dialog_open.set_value();
      // The wait has a limit because a failed assertion below returns before the release, and the
      // future's destructor would then block until this call ends.
      released.wait_for(dravik_test::kLongWait);
      return SaveDialogAnswer{SaveDialogAnswer::Kind::Cancelled, {}};
    });
  });
  // The refusals mean something only once the first call is known to be inside its dialog.
  ASSERT_EQ(dialog_open.get_future().wait_for(dravik_test::kLongWait), std::future_status::ready);
  auto never = [](const SaveDialogRequest&) { return SaveDialogAnswer{SaveDialogAnswer::Kind::Cancelled, {}}; };
  EXPECT_EQ(create_support_bundle("system-check", state, never).error(), "Destek paketi zaten hazırlanıyor.");
  EXPECT_EQ(create_support_bundle("main", state, never).error(), "Destek paketi zaten hazırlanıyor.");
  release.set_value();
  // Waits for the first call to return, so the last call below can't overlap with it.
  auto r = first.get();
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_TRUE(create_support_bundle("main", state, never));  // the flag is clear again
}

TEST(KeepLastNames, SortsByBytesAndKeepsTheLast) {
  EXPECT_EQ(keep_last_names({"c", "a", "b"}, 2), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(keep_last_names({"b", "a"}, 5), (std::vector<std::string>{"a", "b"}));
  // Byte order puts "Z" (0x5A) before "a" (0x61), so "a" is the last one; an order that ignores
  // case would keep "Z".
  EXPECT_EQ(keep_last_names({"Z", "a"}, 1), (std::vector<std::string>{"a"}));
}

TEST(ScrubTextLines, KeepsLineEnds) {
  // The carriage return and the empty line survive, and no line end is added after the last word.
  EXPECT_EQ(scrub_text_lines("a@b.co\r\nx\n\nson"), "<e-posta>\r\nx\n\nson");
  EXPECT_EQ(scrub_text_lines(""), "");
  EXPECT_EQ(scrub_text_lines("\n"), "\n");
}

// Covers the way from the stored run through the text report and the scrubbing into the archive.
TEST_F(SupportBundle, StoredRunIsTheScrubbedTextReport) {
  SystemCheckState state;
  state.places = {"dravik.com", "api.dravik.com", "durum.dravik.com", "app.dravik.com", "destek@dravik.com"};
  auto run = std::make_shared<dravik_sistem_kontrol::engine::CheckRun>();
  run->check_time = "2026-01-01T00:30:00+03:00";
  run->app_version = "1.0.0";
  run->platform_text = "linux (x86_64)";
  auto row = dravik_sistem_kontrol::engine::outcome_fail(dravik_sistem_kontrol::engine::CheckItemId::CertReadable,
                                                         dravik_sistem_kontrol::engine::RemedyCode::SertifikaOkunamadi,
                                                         "Oturum 123e4567-e89b-12d3-a456-4266a417b000 okunamadı.");
  // The detail text above carries a UUID and this raw text a run of hex bytes, so both
  // replacements are seen in one report.
  row.raw = "anahtar 0a:1b:2c:3d:4e:5f:60:71:82 → CKR_DEVICE_ERROR";
  run->rows.push_back(row);
  // With a stored run the command writes a report instead of the "not run" sentence.
  state.last_run = run;

  auto saved = create_support_bundle("system-check", state, [&](const SaveDialogRequest&) {
    return SaveDialogAnswer{SaveDialogAnswer::Kind::Path, out_dir() / "rapor.zip"};
  });
  ASSERT_TRUE(saved) << saved.error();
  ZipView zip = read_zip(out_dir() / "rapor.zip");
  ASSERT_EQ(zip.entries.size(), 2u);
  EXPECT_EQ(zip.entries[1].name, "sistem-kontrolu.txt");
  const std::string report = dravik_sistem_kontrol::remedy::system_check_text_report(*run, state.places);
  // Both sides use the same report and scrub functions, so this proves only that the command joins
  // them; the literal texts below check what they produce.
  EXPECT_EQ(zip.entries[1].content, scrub_text_lines(report));
  EXPECT_NE(zip.entries[1].content.find("  Oturum <uuid> okunamadı.\n"), std::string::npos) << zip.entries[1].content;
  EXPECT_NE(zip.entries[1].content.find("  ayrıntı: anahtar <hex> → CKR_DEVICE_ERROR\n"), std::string::npos);
  EXPECT_TRUE(zip.entries[1].content.starts_with("Dravik Sistem Kontrolü raporu\nUygulama: Dravik Vozavavu 1.0.0\n"));
}

}  // namespace
