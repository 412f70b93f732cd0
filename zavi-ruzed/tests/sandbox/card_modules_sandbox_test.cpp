// Card modules at system paths, in the private /opt that tests/tools/with-private-opt mounts: a known
// AKİS path holding a copy of SoftHSM2, and the fault module approved there to abort, kill itself or
// hang before and after loading. The real /opt is never touched: without the private tmpfs every test
// here skips.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "engine/run_checks.h"
#include "support/card_rig.h"

namespace {

namespace fs = std::filesystem;
namespace sk = dravik_sistem_kontrol;
using namespace dravik_zozo_derez::testsupport;
using sk::engine::CheckItemId;
using sk::engine::RemedyCode;
using sk::engine::StepStatus;

// Fixture that lets a test plant a library under /opt, run the card steps through the rig and
// check the rows that find_row picks out. SetUp builds the rig only after both skip conditions
// have passed, so a test body can use it without a null check. approve_fault prepares three things
// that must be in place before run_card_steps: the library copy, its config file named in the
// environment, and the approval.
class CardModulesSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* private_opt = std::getenv("DRAVIK_TEST_PRIVATE_OPT");
    // Only the exact value "1" counts; an unset variable or "true" skips. GTEST_SKIP returns from
    // SetUp, so the test body does not run and the rig stays null.
    if (private_opt == nullptr || std::string(private_opt) != "1") {
      GTEST_SKIP() << "no private /opt (run through tests/tools/with-private-opt as root)";
    }
    if (!fs::exists("/usr/lib/softhsm/libsofthsm2.so")) GTEST_SKIP() << "SoftHSM2 is not installed";
    rig = std::make_unique<CardRig>();
  }
  void TearDown() override {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/opt", ec)) fs::remove_all(entry.path(), ec);
  }

  // The fault module copied under /opt with `config` and approved in the settings.
  void approve_fault(const std::string& name, const std::string& config) {
    // The name fixes both files: fault-abort gives /opt/dravik-fault/libfault-abort.so and
    // fault-abort.conf in the rig's home.
    const fs::path dir = "/opt/dravik-fault";
    fs::create_directories(dir);
    const fs::path lib = dir / ("lib" + name + ".so");
    // Without overwrite_existing, copy_file throws when the target is already there.
    fs::copy_file(std::string(DRAVIK_BINARY_DIR) + "/test-modules/libdravik_fault_pkcs11.so", lib,
                  fs::copy_options::overwrite_existing);
    const fs::path conf = rig->home().path() / (name + ".conf");
    // The temporary stream closes at the end of this statement, so the config is fully written
    // before a run can read it.
    std::ofstream(conf) << config;
    rig->set_env("FAULT_P11_CONFIG", conf.string());
    rig->approve(lib.string());
  }

  std::unique_ptr<CardRig> rig;
};

TEST_F(CardModulesSandbox, KnownAkisPathIsNamedByVendorAndExtension) {
  fs::create_directories("/opt/akis");
  // No overwrite option here: a file already at this path makes the copy throw and fails the test.
  fs::copy_file(rig->softhsm(), "/opt/akis/libakisp11.so");
  rig->add_cert("imza", "/C=TR/O=Deneme/CN=Deneme ESHS", "/C=TR/CN=Imza", "keyUsage=critical,nonRepudiation", "a1");
  const auto run = rig->run_card_steps();
  const auto* installed = sk::engine::find_row(run, CheckItemId::DriverInstalled);
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->detail, "1 kart yazılımı bulundu: AKİS.");
  EXPECT_EQ(installed->raw, "AKİS (.so)");
  const auto* loads = sk::engine::find_row(run, CheckItemId::DriverLoads);
  EXPECT_EQ(loads->detail, "1/1 kart yazılımı çalışıyor.");
  // The single add_cert call above accounts for the one certificate here and in the CertReadable
  // row.
  EXPECT_EQ(loads->raw, "AKİS (.so): yüklendi, 1 sertifika");
  EXPECT_EQ(sk::engine::find_row(run, CheckItemId::CertReadable)->raw, "zozo sertifikası: 1");
}

TEST_F(CardModulesSandbox, FaultModuleRows) {
  struct Case {
    std::string name;
    std::string config;
    StepStatus status;
    std::optional<RemedyCode> remedy;
    std::string detail;
    std::string raw;
  };
  // Signal 6 is SIGABRT and signal 9 is SIGKILL, and each has its own user text under the same
  // remedy. The moment of a hang decides the status: during initialize it is a warning with a
  // remedy, but at slot_list the module already counts as loaded, so the row passes and only the
  // raw text keeps the 12-second timeout.
  const std::vector<Case> cases = {
      {"abort", "abort=initialize\n", StepStatus::Fail, RemedyCode::SurucuYuklenemedi,
       "Kart yazılımı başlatılırken çöktü. Kurulu sürüm bu işletim sistemi sürümüyle uyumlu olmayabilir; elektronik "
       "sertifika hizmet sağlayıcınızın (ESHS) güncel kart yazılımını kurun.",
       "elle seçilen kart yazılımı (.so): yüklenemedi: çöktü (sinyal 6)"},
      {"killed", "kill_self=initialize\n", StepStatus::Fail, RemedyCode::SurucuYuklenemedi,
       "Kart yazılımı işletim sistemi tarafından durduruldu. Kart yazılımı imzasız ya da bozuk olabilir; elektronik "
       "sertifika hizmet sağlayıcınızın (ESHS) resmî sitesinden yeniden kurun.",
       "elle seçilen kart yazılımı (.so): yüklenemedi: çöktü (sinyal 9)"},
      {"hangs", "hang=initialize\n", StepStatus::Warn, RemedyCode::SurucuYanitVermiyor,
       "Kart yazılımı yanıt vermedi. Kart okuyucu ya da USB token takılı değilse bu normaldir; takıp yeniden deneyin.",
       "elle seçilen kart yazılımı (.so): zaman aşımı (12 sn)"},
      {"hangs after loading", "hang=slot_list\n", StepStatus::Pass, std::nullopt, "1/1 kart yazılımı çalışıyor.",
       "elle seçilen kart yazılımı (.so): yüklendi, zaman aşımı (12 sn)"},
  };
  for (const Case& c : cases) {
    // The last case name has spaces, so it gets a plain file name; "killed" simply becomes
    // fault-killed. Copies from earlier cases stay in the folder, yet the last row still expects
    // 1/1.
    approve_fault(c.name == "hangs after loading" ? "fault-loaded" : "fault-" + c.name, c.config);
    const auto run = rig->run_card_steps();
    const auto* loads = sk::engine::find_row(run, CheckItemId::DriverLoads);
    // A missing row ends the whole test before the pointer is used; the EXPECT lines below let the
    // remaining cases run.
    ASSERT_TRUE(loads) << c.name;
    EXPECT_EQ(loads->status, c.status) << c.name;
    EXPECT_EQ(loads->remedy, c.remedy) << c.name;
    EXPECT_EQ(loads->detail, c.detail) << c.name;
    EXPECT_EQ(loads->raw, c.raw) << c.name;
  }
}

}  // namespace
