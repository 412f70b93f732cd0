// Saving a part of a verified e-Yazışma package: the command road with its dialog answers, the refusal to
// write over the open package however it is named, atomic writes, and the download mark on file systems
// that keep extended attributes and on one that refuses them.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>

#include "commands/verify/eyp_save_entry.h"
#include "json/write.h"
#include "kit/wait_until.h"
#include "platform/download_mark.h"
#include "services/command_guard.h"
#include "support/run_process.h"
#include "support/scratch_home.h"
#include "support/shell_rig.h"
#include "verify/eyp_package_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace v = dravik_zozo_derez::commands::verify;
using dravik_zozo_derez::commands::EypSessions;
using dravik_zozo_derez::testsupport::read_text;
using dravik_zozo_derez::testsupport::ScratchHome;
using dravik_zozo_derez::testsupport::write_text;
using Value = dravik_qes_core::json::Value;
namespace pkg = dravik_test::eyp_package;

// The attribute's value as getfattr prints it, or the tool's complaint.
std::string getfattr_value(const fs::path& file, const char* name) {
  // The mark is read with a separate tool, so the check does not lean on the code that wrote it. A
  // failure returns text that cannot equal an origin address, and the test output then shows the
  // tool's own complaint.
  auto r = dravik_zozo_derez::testsupport::run_process({"/usr/bin/getfattr", "--only-values", "-n", name, file.string()},
                                                       dravik_zozo_derez::testsupport::environment_with({}));
  return r.exit_code == 0 ? r.out : "getfattr failed: " + r.err;
}

// Hidden files are listed as well, so a temporary file left behind would show up even if its name
// began with a dot.
std::set<std::string> listing(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// Each test starts with a verified package in "gelen", an open session for it and an empty folder
// "kayit" to save into. The sessions sit behind a shared pointer because the rig's state is handed
// the same store that SetUp filled.
class EypSave : public ::testing::Test {
 protected:
  void SetUp() override {
    pkg::Layout layout;
    layout.attachments = {{"ek1", "ek1.pdf", "Ekler/ek1.pdf", "%PDF-1.7\n% ek bir\n"},
                        {"ek2", "C:\\Belgeler\\a:b?.pdf", "Ekler/ikinci.bin", "ikinci ek"},
                        {"ek3", "makro.doc", "Ekler/makro.doc", "makro"}};
    bytes_ = pkg::package_bytes(home_.path() / "work", layout);
    ASSERT_FALSE(bytes_.empty());
    package_ = home_.path() / "gelen" / "paket.eyp";
    token_ = pkg::open_session(*sessions_, package_, bytes_);
    ASSERT_FALSE(token_.empty());
    fs::create_directories(home_.path() / "kayit");
  }

  // Sends the command from the main window and waits for its answer. If none comes, the
  // expectation fails and an empty value is returned, so the caller can go on without
  // dereferencing a missing answer.
  Value call(dravik_test::ShellRig& rig, const std::string& args) {
    rig.state.manage("EypSessions", sessions_);
    auto answer = rig.host.wait_answer(rig.send("main", "eyp_save_entry", args), std::chrono::seconds(60));
    EXPECT_TRUE(answer);
    return answer ? *answer : Value();
  }

  // A call from another window past the pages' permission table, straight to the command guard.
  Value call_from(dravik_test::ShellRig& rig, const std::string& window, const std::string& args) {
    rig.state.manage("EypSessions", sessions_);
    // This road does not use rig.send, so it takes the next call number itself. The responder and
    // the wait below must use the same number, or the answer would never be matched.
    const std::uint64_t id = rig.next_id++;
    dravik_zozo_derez::ipc::Call c{"eyp_save_entry", dravik_zozo_derez::ipc::ArgsText(args),
                                   dravik_zozo_derez::ipc::WebviewRef{window, window, &rig.host},
                                   dravik_zozo_derez::ipc::Responder(&rig.host, window, id, "eyp_save_entry")};
    // The guard receives the real handler as a continuation. A call that it turns down is answered
    // without the dispatcher being reached.
    dravik_zozo_derez::command_guard(std::move(c), [&rig](dravik_zozo_derez::ipc::Call inner) {
      return rig.dispatcher->invoke_handler(std::move(inner));
    });
    auto answer = rig.host.wait_answer(id);
    EXPECT_TRUE(answer);
    return answer ? *answer : Value();
  }

  // Builds the JSON by hand without escaping, so the kind and the token must contain no quotes or
  // backslashes. Arguments that are meant to be wrong are written out in the tests instead.
  std::string args(const std::string& kind, int index) const {
    return R"({"token":")" + token_ + R"(","kind":")" + kind + R"(","index":)" + std::to_string(index) + "}";
  }

  ScratchHome home_;
  std::string bytes_;
  fs::path package_;
  std::shared_ptr<EypSessions> sessions_ = std::make_shared<EypSessions>();
  std::string token_;
};

TEST_F(EypSave, TheCommandProposesTheCleanNameWritesTheBytesAndMarksTheFile) {
  dravik_test::ShellRig rig;
  const fs::path target = home_.path() / "kayit" / "ab.pdf";
  rig.host.save_answer = target.string();
  Value a = call(rig, args("ek", 1));
  EXPECT_EQ(a["ok"], true) << a.dump();
  // A null warning means the mark was written, so this test needs a scratch home on a file system
  // that keeps user attributes.
  EXPECT_EQ(*dravik_qes_core::json::dump_compact(a["value"]), R"({"file_name":"ab.pdf","warning":null})");
  ASSERT_EQ(rig.host.save_dialogs.size(), 1u);
  EXPECT_EQ(rig.host.save_dialogs[0].parent, "main");
  EXPECT_EQ(rig.host.save_dialogs[0].options.title, "Dosyayı kaydet");
  EXPECT_EQ(rig.host.save_dialogs[0].options.suggested_name, "ab.pdf");
  EXPECT_EQ(read_text(target), "ikinci ek");
  // The mark names the package the part came from, not the saved file, and the same address goes
  // into both attributes.
  const std::string origin = v::file_url_of(package_);
  EXPECT_EQ(origin.rfind("file:///", 0), 0u);
  EXPECT_EQ(getfattr_value(target, "user.xdg.origin.url"), origin);
  EXPECT_EQ(getfattr_value(target, "user.xdg.referrer.url"), origin);
  // Only the file itself: no temporary file is left beside it.
  EXPECT_EQ(listing(target.parent_path()), std::set<std::string>{"ab.pdf"});

  // Saving again over it replaces it whole.
  write_text(target, std::string(4096, 'z'));
  a = call(rig, args("ek", 1));
  EXPECT_EQ(a["ok"], true) << a.dump();
  EXPECT_EQ(read_text(target), "ikinci ek");

  // The cover letter under the name the user typed.
  const fs::path letter = home_.path() / "kayit" / "üst yazı (kopya).pdf";
  rig.host.save_answer = letter.string();
  a = call(rig, args("ustyazi", 0));
  // The answer carries the name the user chose, while the dialog was still offered the package's
  // own name.
  EXPECT_EQ(a["value"]["file_name"], "üst yazı (kopya).pdf");
  EXPECT_EQ(rig.host.save_dialogs.back().options.suggested_name, "yazi.pdf");
  EXPECT_EQ(read_text(letter), pkg::Layout().letter);
}

TEST_F(EypSave, DialogAnswersFailuresAndTheWindowGuardThroughTheCommandRoad) {
  dravik_test::ShellRig rig;
  // Cancelled: null, nothing written.
  rig.host.save_answer.reset();
  Value a = call(rig, args("ek", 0));
  EXPECT_EQ(a["ok"], true);
  EXPECT_TRUE(a["value"].is_null());
  // The dialog went away without answering.
  rig.host.save_drops = true;
  a = call(rig, args("ek", 0));
  EXPECT_EQ(a["ok"], false);
  EXPECT_EQ(a["value"], "Kaydetme penceresi beklenmedik şekilde kapandı");
  rig.host.save_drops = false;
  // Checked after both calls, so it covers the cancelled dialog and the dropped one.
  EXPECT_EQ(listing(home_.path() / "kayit"), std::set<std::string>{});
  // The part is read before any dialog: an unknown token or index shows none.
  const auto dialogs = rig.host.save_dialogs.size();
  a = call(rig, R"({"token":"yok","kind":"ek","index":0})");
  EXPECT_EQ(a["value"], "Paket oturumu bulunamadı. Belgeyi yeniden açın.");
  a = call(rig, args("ek", 7));
  EXPECT_EQ(a["value"], "Paket içinde istenen dosya bulunamadı.");
  EXPECT_EQ(rig.host.save_dialogs.size(), dialogs);
  // A target that cannot be written: its folder is a file.
  write_text(home_.path() / "dosya", "x");
  rig.host.save_answer = (home_.path() / "dosya" / "ek1.pdf").string();
  a = call(rig, args("ek", 0));
  EXPECT_EQ(a["ok"], false);
  EXPECT_EQ(a["value"], "Dosya yazılamadı. Klasör iznini kontrol edin.");
  // Arguments are checked by the command layer; other windows are refused before the body runs.
  a = call(rig, R"({"token":"t","kind":"ek","index":-1})");
  // Only the refusal is checked, not its text, which belongs to the layer that decodes arguments:
  // the index is unsigned and cannot hold -1.
  EXPECT_EQ(a["ok"], false);
  a = call_from(rig, "system-check", args("ek", 0));
  EXPECT_EQ(a["ok"], false);
  EXPECT_EQ(a["value"], "Bu işlem bu pencereden yapılamaz.");
  // One more than before: the write that failed had to ask for a target first, while the negative
  // index and the foreign window never got as far as a dialog.
  EXPECT_EQ(rig.host.save_dialogs.size(), dialogs + 1);
}

TEST_F(EypSave, TheOpenPackageIsNeverATargetHoweverItIsReached) {
  const fs::path folder = package_.parent_path();
  // The folder "alt" has to exist, since the file system resolves "alt/.." only through a real
  // folder.
  fs::create_directories(folder / "alt");
  fs::create_symlink(package_, folder / "kisayol.eyp");
  fs::create_directory_symlink(folder, home_.path() / "klasor-baglantisi");
  // Five ways to reach the same file: its plain path, two detours through "..” and ".", a link to
  // the file and a link to its folder. Comparing the paths as text would catch only the first.
  const fs::path targets[] = {
      package_,
      folder / "alt" / ".." / "paket.eyp",
      folder / "." / "paket.eyp",
      folder / "kisayol.eyp",
      home_.path() / "klasor-baglantisi" / "paket.eyp",
  };
  for (const auto& target : targets) {
    auto saved = v::save_package_entry(package_, target, "yeni içerik");
    ASSERT_FALSE(saved) << target;
    EXPECT_EQ(saved.error(), v::kSaveOntoPackageText) << target;
    // Checked after every attempt, because a refusal that came after the write had begun would
    // already have damaged the package.
    EXPECT_EQ(read_text(package_), bytes_) << target;
  }
  // The package named through a link is refused as well.
  auto through_link = v::save_package_entry(home_.path() / "klasor-baglantisi" / "paket.eyp", package_, "x");
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error(), v::kSaveOntoPackageText);
  // Renaming a new file over a link replaces the link and leaves the file it points to alone. The
  // content checks would miss that, so the link itself is checked.
  EXPECT_TRUE(fs::is_symlink(folder / "kisayol.eyp"));
  // A new file beside the package is fine.
  auto beside = v::save_package_entry(package_, folder / "paket-eki.pdf", "ek");
  ASSERT_TRUE(beside) << beside.error();
  EXPECT_EQ(*beside, (v::SavedEntry{"paket-eki.pdf", std::nullopt}));
  EXPECT_EQ(read_text(folder / "paket-eki.pdf"), "ek");
}

TEST(EypSavePaths, ComparablePathsAndFileAddresses) {
  ScratchHome home;
  // The scratch home may itself lie behind a link, and the paths compared below come back
  // resolved, so the expected ones must start from a resolved base.
  const fs::path base = fs::canonical(home.path());
  fs::create_directories(base / "a" / "b");
  write_text(base / "a" / "f.txt", "x");
  // The file need not exist, only its folder: "yeni.txt" under "a" still gets a path to compare.
  // With the folder "yok" missing there is nothing to resolve, and the result is empty.
  EXPECT_EQ(v::comparable_path(base / "a" / "b" / ".." / "f.txt"), base / "a" / "f.txt");
  EXPECT_EQ(v::comparable_path(base / "a" / "b" / ".." / "yeni.txt"), base / "a" / "yeni.txt");
  EXPECT_EQ(v::comparable_path(base / "yok" / "yeni.txt"), std::nullopt);
  // Bytes outside the plain set are escaped one by one, so "ı" becomes its two UTF-8 bytes %C4%B1.
  // "#" and "%" must be escaped too, or a reader would take them for the start of a fragment or of
  // an escape. The slashes stay.
  EXPECT_EQ(v::file_url_of("/ev/kullanıcı/Paket 1#%.eyp"), "file:///ev/kullan%C4%B1c%C4%B1/Paket%201%23%25.eyp");
}

// What a save gave, as one line for the parent to compare.
std::string outcome_text(const std::expected<v::SavedEntry, std::string>& saved) {
  if (!saved) return "error: " + saved.error();
  return "saved " + saved->file_name + (saved->warning ? " warning: " + *saved->warning : "");
}

std::string xattr_text(const fs::path& file, const char* name) {
  char buf[4096];
  // Reads the attribute of the path itself without following a link. The value has no terminating
  // zero, so the returned length sets the size of the string.
  const ssize_t n = ::lgetxattr(file.c_str(), name, buf, sizeof buf);
  return n < 0 ? "none" : std::string(buf, static_cast<std::size_t>(n));
}

// A set is sorted by byte value, which puts capitals before small letters; the expected listing
// "Tablo.XLSM,belge.pdf" depends on it.
std::string joined(const std::set<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ",") + n;
  return out;
}

// A tmpfs keeps extended attributes, a ramfs refuses them, and a small full tmpfs cannot take the new
// bytes. The file systems are mounted in a private mount namespace of a forked child (one thread), which
// writes what it saw to a file outside them.
TEST_F(EypSave, TheMarkDecidesOnFileSystemsWithAndWithoutExtendedAttributes) {
  const fs::path with_marks = home_.path() / "tmpfs";
  const fs::path without_marks = home_.path() / "ramfs";
  const fs::path full = home_.path() / "dolu";
  for (const auto& p : {with_marks, without_marks, full}) fs::create_directories(p);
  const fs::path report = home_.path() / "rapor.txt";
  const std::string origin = v::file_url_of(package_);

  const pid_t pid = dravik_test::fork_when_settled();
  ASSERT_GE(pid, 0);
  // Every way out of the child is _exit. Returning would carry on with the rest of the test run in
  // a second process, and the parent would never see the status it waits for.
  if (pid == 0) {
    // Exit code 77 is kept for a system that does not allow the mounts, which the parent turns
    // into a skipped test and not a failure.
    if (::unshare(CLONE_NEWNS) != 0) ::_exit(77);
    // A new mount namespace can still share mount events with the one it was copied from. Making
    // everything private first keeps the mounts below from appearing outside the child.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
    if (::mount("tmpfs", with_marks.c_str(), "tmpfs", 0, "size=1m") != 0) ::_exit(77);
    if (::mount("ramfs", without_marks.c_str(), "ramfs", 0, nullptr) != 0) ::_exit(77);
    if (::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k") != 0) ::_exit(77);
    std::map<std::string, std::string> seen;
    // A missing attribute gives an empty string, which is what the ramfs case expects. Paths are
    // put in single quotes for the shell and so must not contain one.
    auto getfattr = [](const fs::path& file) {
      std::string out;
      if (FILE* p = ::popen(("getfattr --only-values -n user.xdg.origin.url '" + file.string() + "' 2>/dev/null").c_str(), "r")) {
        char buf[512];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
      }
      return out;
    };

    seen["tmpfs doc"] = outcome_text(v::save_package_entry(package_, with_marks / "rapor.doc", "makro"));
    seen["tmpfs doc origin"] = getfattr(with_marks / "rapor.doc");
    seen["tmpfs doc referrer"] = xattr_text(with_marks / "rapor.doc", "user.xdg.referrer.url");

    seen["ramfs probe"] = dravik_platform::folder_keeps_download_mark(without_marks) ? "keeps" : "refuses";
    // The same missing mark has two outcomes: an ordinary type is saved with a warning, while a
    // macro-capable one is refused and not written at all.
    seen["ramfs pdf"] = outcome_text(v::save_package_entry(package_, without_marks / "belge.pdf", "pdf baytlari"));
    seen["ramfs pdf bytes"] = read_text(without_marks / "belge.pdf");
    seen["ramfs pdf origin"] = getfattr(without_marks / "belge.pdf");
    seen["ramfs doc"] = outcome_text(v::save_package_entry(package_, without_marks / "belge.doc", "makro"));
    // The old bytes are kept outside the mounts for cmp.
    auto same_as = [](const fs::path& a, const fs::path& b) {
      const int rc = std::system(("/usr/bin/cmp -s '" + a.string() + "' '" + b.string() + "'").c_str());
      return rc == 0 ? "same" : "differs";
    };
    // The target already exists, so the refusal must also leave the old table in place. The
    // capital extension shows that the type check ignores case here too.
    write_text(without_marks / "Tablo.XLSM", "eski tablo");
    write_text(report.parent_path() / "eski-tablo", "eski tablo");
    seen["ramfs xlsm"] = outcome_text(v::save_package_entry(package_, without_marks / "Tablo.XLSM", "yeni tablo"));
    seen["ramfs xlsm cmp"] = same_as(without_marks / "Tablo.XLSM", report.parent_path() / "eski-tablo");
    // Neither "belge.doc" nor a temporary file may remain after the refusals.
    seen["ramfs listing"] = joined(listing(without_marks));

    write_text(full / "dolu.pdf", "eski içerik");
    {
      // 64 blocks of 4096 bytes make 256 KiB for a file system of 64 KiB, so the stream fails and
      // ends the loop early. The surrounding block closes the file before the save is tried.
      std::ofstream fill(full / "dolgu", std::ios::binary);
      const std::string block(4096, 'x');
      for (int i = 0; i < 64 && fill; ++i) fill.write(block.data(), block.size());
    }
    // The new content alone is larger than the whole file system, so the write must fail partway.
    // The old "dolu.pdf" must survive that, and no partial file may stay beside it.
    seen["full pdf"] = outcome_text(v::save_package_entry(package_, full / "dolu.pdf", std::string(256 * 1024, 'y')));
    write_text(report.parent_path() / "eski-dolu", "eski içerik");
    seen["full pdf cmp"] = same_as(full / "dolu.pdf", report.parent_path() / "eski-dolu");
    seen["full listing"] = joined(listing(full));

    std::ofstream out(report, std::ios::binary);
    // One line for each result, split by the parent at the first tab, so neither keys nor values
    // may contain a line break.
    for (const auto& [k, val] : seen) out << k << '\t' << val << '\n';
    // Closing flushes the last bytes and records a failure in the stream, so the exit code also
    // covers a report that could not be written in full.
    out.close();
    ::_exit(out ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // This has to come before the check for 0, which would otherwise report a system without private
  // mounts as a failure.
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here";
  ASSERT_EQ(WEXITSTATUS(status), 0);

  std::map<std::string, std::string> seen;
  std::ifstream in(report);
  for (std::string line; std::getline(in, line);) {
    const auto tab = line.find('\t');
    if (tab != std::string::npos) seen[line.substr(0, tab)] = line.substr(tab + 1);
  }
  const std::string macro = "error: " + std::string(v::kSaveMacroUnmarkedText);
  const std::map<std::string, std::string> expected = {
      {"tmpfs doc", "saved rapor.doc"},
      {"tmpfs doc origin", origin},
      {"tmpfs doc referrer", origin},
      {"ramfs probe", "refuses"},
      {"ramfs pdf", "saved belge.pdf warning: " + std::string(v::kSaveUnmarkedWarning)},
      {"ramfs pdf bytes", "pdf baytlari"},
      {"ramfs pdf origin", ""},
      {"ramfs doc", macro},
      {"ramfs xlsm", macro},
      {"ramfs xlsm cmp", "same"},
      {"ramfs listing", "Tablo.XLSM,belge.pdf"},
      {"full pdf", "error: " + std::string(v::kSaveWriteFailedText)},
      {"full pdf cmp", "same"},
      {"full listing", "dolgu,dolu.pdf"},
  };
  // A key the child did not report reads as empty here, so it fails wherever some text is
  // expected.
  for (const auto& [k, val] : expected) EXPECT_EQ(seen[k], val) << k;
}

}  // namespace
