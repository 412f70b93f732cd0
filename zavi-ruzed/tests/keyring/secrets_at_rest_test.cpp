// A whole account session at the most verbose log level leaves none of its
// passwords, codes or tokens in the data folder, the logs, the crash files,
// the audit log or a support bundle: they rest only in the keyring.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "auth/auth_rig.h"
#include "auth/keyring_store.h"
#include "auth/session_manager.h"
#include "commands/account/login.h"
#include "commands/account/logout.h"
#include "commands/account/security.h"
#include "commands/support_bundle.h"
#include "logging/log.h"
#include "support/keyring_oracle.h"
#include "support/run_process.h"
#include "support/scratch_home.h"

namespace {

namespace acc = dravik_zozo_derez::commands::account;
namespace fs = std::filesystem;
using namespace dravik_zozo_derez::auth;
using namespace auth_test;
using dravik_zozo_derez::testsupport::read_text;

constexpr const char* kPassword = "Parola-9f3K";
constexpr const char* kCode = "918273";
constexpr const char* kTokenMark = "x7Q";  // every token the loopback server issues ends in it

// Every member of a ZIP, one after the other, as the archive tool reads them.
std::string unzipped(const fs::path& zip) {
  auto r = dravik_zozo_derez::testsupport::run_process(
      {"/usr/bin/python3", "-c",
       "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\n"
       "sys.stdout.write(''.join(z.read(n).decode('utf-8','replace') for n in z.namelist()))",
       zip.string()},
      dravik_zozo_derez::testsupport::environment_with({}));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

TEST(SecretsAtRest, ATracedAccountSessionLeavesNoSecretOutsideTheKeyring) {
  dravik_zozo_derez::testsupport::ScratchHome home;
  ::setenv("DRAVIK_LOG", "trace", 1);
  dravik_qes_core::logging::init_logging();
  ASSERT_TRUE(dravik_qes_core::logging::enabled(dravik_qes_core::logging::Level::Trace, "dravik_zozo_derez::auth"));

  AuthRig rig;
  rig.server.add_account(ModelAccount{.email = "ali@x.com", .password = kPassword, .methods = {"phone_otp"},
                                      .code = kCode});
  SessionManager session(rig.runtime().executor(), std::move(rig.client), std::make_shared<KeyringStore>());

  // Second-factor login, remembered, with a trusted device.
  auto login = rig.run(acc::auth_login(session, "ali@x.com", kPassword, true, true));
  ASSERT_TRUE(login.has_value());
  ASSERT_EQ((*login)["kind"], "mfa_required");
  auto verified = rig.run(acc::auth_verify_mfa(session, (*login)["challenge_token"].get<std::string>(), "phone_otp",
                                               kCode));
  ASSERT_TRUE(verified.has_value()) << verified.error();
  const auto refresh_token = dravik_zozo_derez::testsupport::keyring_lookup(std::string(kKeyringService), "ali@x.com");
  ASSERT_TRUE(refresh_token.has_value());

  // A renewal, then a step-up change of the session length.
  ASSERT_TRUE(rig.run(session.session_token_refresh()).has_value());
  ASSERT_TRUE(rig.run(acc::security_step_up_init(session, "phone_otp")).has_value());
  auto step_up = rig.run(acc::security_step_up_verify(session, "phone_otp", kCode));
  ASSERT_TRUE(step_up.has_value());
  const std::string step_up_token = (*step_up)["step_up_token"].get<std::string>();
  ASSERT_TRUE(rig.run(acc::security_prefs_set(session, 30, step_up_token)).has_value());
  ASSERT_TRUE(rig.run(acc::auth_logout(session, nullptr)).has_value());

  const fs::path bundle = home.path() / "destek.zip";
  ASSERT_TRUE(dravik_zozo_derez::commands::write_support_bundle("i", bundle, std::nullopt).has_value());

  // What the run wrote where it rests: every file of HOME (data folder, logs,
  // crash files, audit log) and the bundle's contents.
  std::vector<std::pair<std::string, std::string>> texts;
  for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
    if (entry.is_regular_file()) texts.emplace_back(entry.path().string(), read_text(entry.path()));
  }
  texts.emplace_back("bundle contents", unzipped(bundle));
  bool logged = false;
  for (const auto& [name, text] : texts) {
    if (name.find("/logs/") != std::string::npos && !text.empty()) logged = true;
    for (const std::string& secret : {std::string(kPassword), std::string(kCode), std::string(kTokenMark),
                                     *refresh_token, step_up_token}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << name << " holds " << secret;
    }
  }
  EXPECT_TRUE(logged) << "the run left no log lines to check";
  ::unsetenv("DRAVIK_LOG");
}

}  // namespace
