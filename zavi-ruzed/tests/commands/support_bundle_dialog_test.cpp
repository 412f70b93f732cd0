// The support bundle's save dialog through the whole command road: what the shell answers keeps its kind, so a
// dialog that went away and a place that is not on this computer each get their own text, a file URL is saved
// at its path, and the dialog never leaves the command waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "run/state.h"
#include "support/scratch_home.h"
#include "support/shell_rig.h"

namespace {

namespace fs = std::filesystem;
using Value = dravik_qes_core::json::Value;

class SupportBundleDialog : public ::testing::Test {
 protected:
  SupportBundleDialog() {
    rig_.state.manage("SystemCheckState", std::make_shared<dravik_sistem_kontrol::run::SystemCheckState>());
  }

  Value bundle() {
    const auto id = rig_.send("main", "create_support_bundle");
    auto answer = rig_.host.wait_answer(id, std::chrono::seconds(120));
    EXPECT_TRUE(answer) << "no answer: the command is still waiting for the dialog";
    return answer ? *answer : Value();
  }

  dravik_zozo_derez::testsupport::ScratchHome home_;
  dravik_test::ShellRig rig_;
};

TEST_F(SupportBundleDialog, EachAnswerOfTheShellKeepsItsKind) {
  struct Case {
    const char* name;
    std::optional<std::string> answer;
    bool drops;
    const char* failure;  // none: a success
  };
  const fs::path dir = home_.path() / "paket yeri";
  fs::create_directories(dir);
  const Case cases[] = {
      {"gone without an answer", std::nullopt, true, "Kaydetme penceresi beklenmedik şekilde kapandı."},
      {"a network place", std::string("sftp://sunucu/paylasim/destek.zip"), false, "Seçilen konuma kaydedilemedi."},
      {"a file URL of another host", std::string("file://sunucu/paylasim/destek.zip"), false,
       "Seçilen konuma kaydedilemedi."},
      {"a relative name", std::string("destek.zip"), false, "Seçilen konuma kaydedilemedi."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig_.host.save_answer = c.answer;
    rig_.host.save_drops = c.drops;
    Value a = bundle();
    EXPECT_EQ(a["ok"], false) << a.dump();
    EXPECT_EQ(a["value"], c.failure) << a.dump();
  }
  EXPECT_FALSE(fs::exists(home_.path() / "destek.zip"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "destek.zip"));

  // Cancelled: null. A file URL: saved at its decoded path.
  rig_.host.save_drops = false;
  rig_.host.save_answer = std::nullopt;
  Value cancelled = bundle();
  EXPECT_EQ(cancelled["ok"], true) << cancelled.dump();
  EXPECT_TRUE(cancelled["value"].is_null());
  rig_.host.save_answer = "file://" + (dir / "").string() + "destek%20paketi.zip";
  Value saved = bundle();
  EXPECT_EQ(saved["ok"], true) << saved.dump();
  EXPECT_EQ(saved["value"], "destek paketi.zip");
  EXPECT_TRUE(fs::is_regular_file(dir / "destek paketi.zip"));
}

}  // namespace
