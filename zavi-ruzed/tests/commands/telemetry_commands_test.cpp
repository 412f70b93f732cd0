/*
 * Runs the telemetry consent commands against a config.json in a scratch home and checks both the
 * stored settings and the running crash client. A consent call writes the answer together with the
 * notice version, then starts or drops the client held in the caller's TelemetryState. The status
 * and notice queries take no state, so they report what the last write left in the file. The
 * scratch home is created before the first command in each test, because the commands are given no
 * path to work on.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app_dirs/config.h"
#include "commands/telemetry.h"
#include "support/scratch_home.h"
#include "telemetry/crash_client.h"
#include "telemetry/telemetry.h"

namespace {

using namespace dravik_zozo_derez::commands;
using dravik_zozo_derez::telemetry::TelemetryState;
using dravik_zozo_derez::testsupport::read_text;
using dravik_zozo_derez::testsupport::ScratchHome;
using dravik_zozo_derez::testsupport::write_text;

// The commands resolve their own settings path, so this has to name the same file for the raw
// reads and writes to mean anything.
std::filesystem::path config_file(const ScratchHome& h) { return h.data_dir() / "config.json"; }

TEST(TelemetryCommands, AcceptDeclineAcceptStartsStopsAndRestartsTheClient) {
  ScratchHome home;
  TelemetryState state;
  EXPECT_EQ(telemetry_consent_status(), "never_asked");
  EXPECT_FALSE(telemetry_notice_pending());

  ASSERT_TRUE(telemetry_set_consent(state, true));
  auto first = state.client;
  ASSERT_TRUE(first);
  EXPECT_EQ(telemetry_consent_status(), "accepted");
  EXPECT_EQ(dravik_zozo_derez::telemetry::bound_crash_client(), first);

  ASSERT_TRUE(telemetry_set_consent(state, true));  // a running client stays
  EXPECT_EQ(state.client, first);
  // The test gives up its own handle before declining, so the checks that follow see only what the
  // state and the binding still hold.
  first.reset();

  ASSERT_TRUE(telemetry_set_consent(state, false));
  EXPECT_FALSE(state.client);
  EXPECT_FALSE(dravik_zozo_derez::telemetry::bound_crash_client());
  EXPECT_EQ(telemetry_consent_status(), "declined");

  ASSERT_TRUE(telemetry_set_consent(state, true));
  EXPECT_TRUE(state.client);
  // The file is loaded afresh, which shows that the last answer was stored and not just kept in
  // memory.
  auto cfg = dravik_qes_core::app_dirs::config_load(config_file(home));
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->telemetry_consent, true);
  EXPECT_EQ(cfg->telemetry_notice_version, 2u);
  EXPECT_FALSE(telemetry_notice_pending());  // declining also recorded notice 2
}

TEST(TelemetryCommands, DamagedSettingsAreNeverReplaced) {
  ScratchHome home;
  TelemetryState state;
  // Invalid JSON holding the module pin and the trial: they must survive.
  const std::string damaged = "{\"pkcs11_module_path\": \"/usr/lib/x.so\", \"pending_module_expires\": 5,";
  write_text(config_file(home), damaged);
  // The text ends in a comma with no closing brace, so it cannot be parsed. The call has to fail
  // before it writes the file or starts a client.
  auto r = telemetry_set_consent(state, true);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_EQ(read_text(config_file(home)), damaged);
  EXPECT_FALSE(state.client);
  // Settings that cannot be read count as no answer given, and without an accepted consent there
  // is no notice to show.
  EXPECT_EQ(telemetry_consent_status(), "never_asked");
  EXPECT_FALSE(telemetry_notice_pending());
  EXPECT_FALSE(telemetry_acknowledge_notice());
  EXPECT_EQ(read_text(config_file(home)), damaged);
}

TEST(TelemetryCommands, MissingSettingsStartFromDefaultsAndOtherKeysSurvive) {
  {
    ScratchHome home;
    TelemetryState state;
    ASSERT_TRUE(telemetry_set_consent(state, false));
    auto cfg = dravik_qes_core::app_dirs::config_load(config_file(home));
    ASSERT_TRUE(cfg);
    dravik_qes_core::app_dirs::Config expected;
    expected.telemetry_consent = false;
    expected.telemetry_notice_version = 2;
    // Comparing the whole struct also catches a field that the write should have left at its
    // default.
    EXPECT_EQ(*cfg, expected);
  }
  {
    ScratchHome home;
    TelemetryState state;
    write_text(config_file(home),
               "{\n  \"pkcs11_module_path\": \"/usr/lib/p11.so\",\n  \"mobil_zozo_enabled\": true\n}");
    ASSERT_TRUE(telemetry_set_consent(state, true));
    auto cfg = dravik_qes_core::app_dirs::config_load(config_file(home));
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg->pkcs11_module_path, "/usr/lib/p11.so");
    // A key without a field of its own is kept in extra, which is how it survives the load and
    // save around a consent change.
    EXPECT_TRUE(cfg->extra.contains("mobil_zozo_enabled"));
    EXPECT_EQ(cfg->telemetry_consent, true);
  }
}

TEST(TelemetryCommands, NoticePendingAndAcknowledge) {
  ScratchHome home;
  // Accepted under an older notice: pending until acknowledged; nothing else changes.
  write_text(config_file(home), "{\n  \"telemetry_consent\": true,\n  \"verify_online_revocation\": true\n}");
  EXPECT_TRUE(telemetry_notice_pending());
  // The reader answers with a number: an accepted consent is 2 even while its notice is still
  // pending.
  EXPECT_EQ(dravik_zozo_derez::telemetry::read_telemetry_consent(), 2);
  ASSERT_TRUE(telemetry_acknowledge_notice());
  EXPECT_FALSE(telemetry_notice_pending());
  auto cfg = dravik_qes_core::app_dirs::config_load(config_file(home));
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->telemetry_notice_version, 2u);
  EXPECT_EQ(cfg->verify_online_revocation, true);

  write_text(config_file(home), "{\n  \"telemetry_consent\": true,\n  \"telemetry_notice_version\": 1\n}");
  // A recorded version 1 is below the current 2, so it is pending just like a consent with no
  // version at all.
  EXPECT_TRUE(telemetry_notice_pending());

  // Declined: nothing pending, acknowledging writes nothing.
  const std::string declined = "{\"telemetry_consent\": false}";
  write_text(config_file(home), declined);
  EXPECT_FALSE(telemetry_notice_pending());
  ASSERT_TRUE(telemetry_acknowledge_notice());
  // The raw text is compared, so even a rewrite with equal values but another layout would show.
  EXPECT_EQ(read_text(config_file(home)), declined);
  EXPECT_EQ(telemetry_consent_status(), "declined");

  // Never asked and a missing file: acknowledging fails with the read error.
  std::filesystem::remove(config_file(home));
  // Unlike a consent call, which creates the settings from defaults, acknowledging must not create
  // a file.
  EXPECT_FALSE(telemetry_acknowledge_notice());
  EXPECT_FALSE(std::filesystem::exists(config_file(home)));
}

}  // namespace
