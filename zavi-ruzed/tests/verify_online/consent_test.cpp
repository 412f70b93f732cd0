// The online-check consent: the settings file's states, the notes, the two setting commands, and the gate
// that opens an online run and owns the online cancel token.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "commands/verify/eyp_sessions.h"
#include "commands/verify_online/consent.h"
#include "json/strict.h"
#include "support/scratch_home.h"
#include "support/shell_rig.h"
#include "verify_child/cancel_slot.h"

namespace {

namespace fs = std::filesystem;
namespace zr = dravik_zozo_derez;
using zr::commands::OnlineSettings;
using zr::testsupport::read_text;
using zr::testsupport::ScratchHome;
using zr::testsupport::write_text;
using Value = dravik_qes_core::json::Value;
using dravik_qes_core::verify::SignatureReport;

const std::string kDisabled(zr::commands::kOnlineDisabledNoteText);
const std::string kNotAsked(zr::commands::kOnlineNotAskedNoteText);

// enabled and acknowledged are separate answers, and note is empty just when both are true. When
// the check is off, the disabled note wins even if the notice was never answered.
struct ConsentCase {
  const char* name;
  std::optional<std::string> file;  // none: no config.json
  bool enabled;
  bool acknowledged;
  std::optional<std::string> note;
};

TEST(OnlineConsent, SettingsFileStatesGiveThePredicatesAndTheNote) {
  // Two defaults pull in opposite directions. A missing file or key means the check is wanted but
  // the notice is open; a file that cannot be parsed, or a value of the wrong type, turns the
  // check off. The notice counts as answered only with verify_online_informed true and a version
  // of at least 3: 2 or no version asks again, 4 passes.
  const ConsentCase cases[] = {
      {"no file", std::nullopt, true, false, kNotAsked},
      {"empty object", "{}", true, false, kNotAsked},
      {"not JSON", "{ \"verify_online_revocation\": tru", false, false, kDisabled},
      {"wrong type", R"({"verify_online_revocation": "yes"})", false, false, kDisabled},
      {"older notice answered", R"({"verify_online_informed": true, "verify_online_notice_version": 2})", true,
       false, kNotAsked},
      {"informed without version", R"({"verify_online_informed": true})", true, false, kNotAsked},
      {"current notice, on", R"({"verify_online_informed": true, "verify_online_notice_version": 3})", true, true,
       std::nullopt},
      {"newer notice, on", R"({"verify_online_informed": true, "verify_online_notice_version": 4})", true, true,
       std::nullopt},
      {"current notice, off",
       R"({"verify_online_revocation": false, "verify_online_informed": true, "verify_online_notice_version": 3})",
       false, true, kDisabled},
      {"off, never asked", R"({"verify_online_revocation": false})", false, false, kDisabled},
  };
  for (const auto& c : cases) {
    // A new home for each case, so that "no file" cannot find the config.json of another case.
    ScratchHome home;
    const fs::path path = home.data_dir() / "config.json";
    if (c.file) write_text(path, *c.file);
    const OnlineSettings settings = zr::commands::load_verify_online_settings_at(path);
    EXPECT_EQ(zr::commands::online_revocation_enabled(settings), c.enabled) << c.name;
    EXPECT_EQ(zr::commands::online_notice_acknowledged(settings), c.acknowledged) << c.name;
    EXPECT_EQ(zr::commands::online_consent_note_text(settings), c.note) << c.name;
    // The parameterless forms read the data folder's file afresh.
    EXPECT_EQ(zr::commands::online_revocation_enabled(), c.enabled) << c.name;
    // The getter reports the wish alone: with no file it gives true although the notice is still
    // open and no context would be made.
    EXPECT_EQ(zr::commands::verify_online_setting_get(), c.enabled) << c.name;
    // A context is made only with consent and the notice answered.
    EXPECT_EQ(zr::commands::online_consent_state(settings, 1700000000, 45, false) != nullptr,
              c.enabled && c.acknowledged)
        << c.name;
  }
}

TEST(OnlineConsent, NoDataFolderIsUnreadable) {
  // nullopt stands for having no data folder. It ends in the same state as a damaged file, so the
  // check is off instead of falling back to the default of a missing file.
  const OnlineSettings settings = zr::commands::load_verify_online_settings_at(std::nullopt);
  EXPECT_TRUE(std::holds_alternative<OnlineSettings::Unreadable>(settings.state));
  EXPECT_FALSE(zr::commands::online_revocation_enabled(settings));
  EXPECT_EQ(zr::commands::verify_online_setting_set_at(std::nullopt, true),
            std::string(zr::commands::kOnlineSettingSaveFailedText));
}

// The setters return nullopt on success and the text for the page on failure. The steps share one
// file, so each starts from what the step before left there.
TEST(OnlineConsent, SettersWriteOnlyTheirKeysAndNeverReplaceAnUnreadableFile) {
  ScratchHome home;
  const fs::path path = home.data_dir() / "config.json";
  // Missing file: created with only the consent key.
  EXPECT_EQ(zr::commands::verify_online_setting_set_at(path, false), std::nullopt);
  // Compared as bytes: two blanks of indent, no line end after the brace, and no notice keys,
  // since turning the check off does not answer the notice.
  EXPECT_EQ(read_text(path), "{\n  \"verify_online_revocation\": false\n}");
  // The notice answer keeps every other key, the unknown one included.
  write_text(path, R"({"telemetry_consent": true, "my_key": [1, 2]})");
  // The last argument is the user's answer. Even a "no" is an answer: it stores the check as off
  // and marks the notice as answered at version 3.
  EXPECT_EQ(zr::commands::verify_online_acknowledge_at(path, false), std::nullopt);
  auto saved = dravik_qes_core::json::parse_strict(read_text(path));
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["telemetry_consent"], true);
  // dump() writes without blanks, so "[1, 2]" comes back as "[1,2]"; the value is kept, not its
  // spacing.
  EXPECT_EQ((*saved)["my_key"].dump(), "[1,2]");
  EXPECT_EQ((*saved)["verify_online_revocation"], false);
  EXPECT_EQ((*saved)["verify_online_informed"], true);
  EXPECT_EQ((*saved)["verify_online_notice_version"], 3);
  const OnlineSettings after = zr::commands::load_verify_online_settings_at(path);
  EXPECT_TRUE(zr::commands::online_notice_acknowledged(after));
  // Answered but off gives the disabled note, not the one that says the user has not been asked.
  EXPECT_EQ(zr::commands::online_consent_note_text(after), kDisabled);
  // Turning the check on afterwards keeps the notice answer.
  EXPECT_EQ(zr::commands::verify_online_setting_set_at(path, true), std::nullopt);
  // No note proves two things at once: the check is on, and the informed flag and version written
  // earlier are still in the file.
  EXPECT_EQ(zr::commands::online_consent_note_text(zr::commands::load_verify_online_settings_at(path)),
            std::nullopt);
  // A damaged file: both setters fail with their own text and the bytes stay as they were.
  const std::string damaged = "{\"verify_online_revocation\": true,";
  // The text stops after a comma, so it does not parse. Writing a new object over it would lose
  // whatever other settings the user could still rescue from it, hence the failure and the
  // comparison of bytes.
  write_text(path, damaged);
  EXPECT_EQ(zr::commands::verify_online_setting_set_at(path, false),
            std::string(zr::commands::kOnlineSettingSaveFailedText));
  EXPECT_EQ(zr::commands::verify_online_acknowledge_at(path, true),
            std::string(zr::commands::kOnlineAcknowledgeFailedText));
  EXPECT_EQ(read_text(path), damaged);
}

TEST(OnlineConsent, NoteGoesOnceToSignaturesWhoseTimestampAuthorityCouldBeAsked) {
  struct NoteCase {
    std::optional<std::string> before;
    bool eligible;
    std::optional<std::string> after;
  };
  const std::string text = kNotAsked;
  // The joint depends on how the old note ends: none or empty gives the text alone, a final full
  // stop gives one blank, anything else gives "; ". A note that already holds the text stays as it
  // is, even with other words before it.
  const NoteCase cases[] = {
      {std::nullopt, true, text},
      {"", true, text},
      {"Zaman damgası doğrulanamadı", true, "Zaman damgası doğrulanamadı; " + text},
      // A note that ends its sentence is followed after one blank, never ".;".
      {"Zaman damgası doğrulanamadı.", true, "Zaman damgası doğrulanamadı. " + text},
      {"önce; " + text, true, "önce; " + text},
      {"Zaman damgası doğrulanamadı", false, "Zaman damgası doğrulanamadı"},
      {std::nullopt, false, std::nullopt},
  };
  std::vector<SignatureReport> signatures;
  for (const auto& c : cases) {
    SignatureReport s;
    // Both other marks are true in each report, so the two cases with eligible false show that the
    // timestamp mark alone decides.
    s.note = c.before;
    s.tsa_online_eligible = c.eligible;
    // The other two marks do not qualify a signature for the note.
    s.online_eligible = true;
    s.ca_online_eligible = true;
    signatures.push_back(s);
  }
  zr::commands::online_consent_note(signatures, text);
  // Needed because the first pass has changed the notes: the first case now holds exactly the
  // text, and must not become the text twice.
  zr::commands::online_consent_note(signatures, text);  // a second pass adds nothing
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(signatures[i].note, cases[i].after) << i;
  // No text (consent given and notice answered): nothing changes.
  auto untouched = signatures;
  zr::commands::online_consent_note(untouched, std::nullopt);
  for (std::size_t i = 0; i < signatures.size(); ++i) EXPECT_EQ(untouched[i].note, signatures[i].note);
}

TEST(OnlineConsent, EachContextTakesTheCancelSlotAndCarriesTheRunParameters) {
  ScratchHome home;
  const fs::path path = home.data_dir() / "config.json";
  // Without this the next calls would return null: a missing file leaves the notice unanswered.
  ASSERT_EQ(zr::commands::verify_online_acknowledge_at(path, true), std::nullopt);
  const OnlineSettings settings = zr::commands::load_verify_online_settings_at(path);
  // Taken before the context is made, so start >= before shows that the run's clock begins when
  // the context is created.
  const auto before = std::chrono::steady_clock::now();
  auto first = zr::commands::online_consent_state(settings, 1700000001, 45, false);
  ASSERT_TRUE(first);
  // The budget goes in as seconds and is kept in milliseconds: 45 becomes 45000, and 120 below
  // becomes 120000.
  EXPECT_EQ(first->run_budget_ms, 45000u);
  EXPECT_EQ(first->now_unix, 1700000001);
  EXPECT_FALSE(first->crl_first);
  EXPECT_GE(first->start, before);
  EXPECT_TRUE(first->fetcher);
  ASSERT_TRUE(first->cancelled);
  EXPECT_FALSE(first->cancelled->load());
  auto second = zr::commands::online_consent_state(settings, 1700000002, 120, true);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->run_budget_ms, 120000u);
  EXPECT_TRUE(second->crl_first);
  // Pointers are compared: a shared token would let the cancel of one run stop another, and a
  // shared cache would carry revocation lists from run to run.
  EXPECT_NE(first->cancelled, second->cancelled);
  EXPECT_NE(first->crl_cache, second->crl_cache);
  // The cancel reaches only the context made last; the older token is released, not set.
  zr::commands::cancel_online_run();
  EXPECT_TRUE(second->cancelled->load());
  EXPECT_FALSE(first->cancelled->load());
}

// Sends one command and waits for its answer. If none comes, the failure is recorded and a null
// value returned, so the caller's checks fail without reading an empty result.
dravik_qes_core::json::Value answer_of(dravik_test::ShellRig& rig, const std::string& cmd,
                                       const std::string& args = "{}", const std::string& window = "main") {
  auto id = rig.send(window, cmd, args);
  auto a = rig.host.wait_answer(id);
  EXPECT_TRUE(a) << cmd;
  return a ? *a : Value();
}

TEST(OnlineConsentCommands, SettingsAndCancelsThroughTheCommandRoad) {
  ScratchHome home;
  dravik_test::ShellRig rig;
  const fs::path path = home.data_dir() / "config.json";
  Value a = answer_of(rig, "verify_online_setting_get");
  EXPECT_EQ(a["ok"], true);
  EXPECT_EQ(a["value"], true);
  // Asking for the setting must not create the file; the true above is the default.
  EXPECT_FALSE(fs::exists(path));
  a = answer_of(rig, "verify_online_acknowledge", R"({"query": false})");
  EXPECT_EQ(a["ok"], true);
  // A setter's success has nothing to report, so value is null; on failure the same field carries
  // the text.
  EXPECT_TRUE(a["value"].is_null());
  a = answer_of(rig, "verify_online_setting_get");
  EXPECT_EQ(a["value"], false);
  a = answer_of(rig, "verify_online_setting_set", R"({"enabled": true})");
  EXPECT_EQ(a["ok"], true);
  EXPECT_EQ(answer_of(rig, "verify_online_setting_get")["value"], true);
  // A non-boolean argument is refused before anything is written.
  const std::string before = read_text(path);
  // The string "false" must not be taken for a boolean in either direction. The stored value is
  // true here, so a loose conversion to false would show in the bytes.
  a = answer_of(rig, "verify_online_setting_set", R"({"enabled": "false"})");
  EXPECT_EQ(a["ok"], false);
  EXPECT_EQ(read_text(path), before);
  // A damaged file: the page gets only the Turkish text.
  write_text(path, "not json");
  a = answer_of(rig, "verify_online_setting_set", R"({"enabled": true})");
  EXPECT_EQ(a["ok"], false);
  EXPECT_EQ(a["value"], std::string(zr::commands::kOnlineSettingSaveFailedText));
  a = answer_of(rig, "verify_online_acknowledge", R"({"query": true})");
  EXPECT_EQ(a["value"], std::string(zr::commands::kOnlineAcknowledgeFailedText));
  EXPECT_EQ(read_text(path), "not json");

  // verify_cancel sets the flag of the verification started last.
  auto flag = zr::verify_child::new_verify_cancel_token();
  a = answer_of(rig, "verify_cancel");
  EXPECT_EQ(a["ok"], true);
  EXPECT_TRUE(flag->load());
  // verify_online_cancel sets the newest online token.
  write_text(path, R"({"verify_online_informed": true, "verify_online_notice_version": 3})");
  // This form reads config.json from the data folder. The file was just rewritten because "not
  // json" would give no context; its missing revocation key counts as on.
  auto context = zr::commands::online_consent_state(1700000000, 45, false);
  ASSERT_TRUE(context);
  a = answer_of(rig, "verify_online_cancel");
  EXPECT_EQ(a["ok"], true);
  // The token was made after verify_cancel had run, so the online command is what set it.
  EXPECT_TRUE(context->cancelled->load());
}

TEST(EypSessions, TokensAreVersionFourUuidsAndANinthPackageDropsTheOldest) {
  zr::commands::EypSessions sessions;
  // The fixed 4 is the UUID version, and [89ab] the variant bits in the first digit of the fourth
  // group.
  const std::regex uuid4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::vector<std::string> tokens;
  for (int i = 0; i < 9; ++i) {
    std::array<std::uint8_t, 32> digest{};
    // The index marks each package in both path and digest, so the lookups below can tell whether
    // a token leads to its own entry.
    digest[0] = static_cast<std::uint8_t>(i);
    auto token = zr::commands::register_eyp_session(sessions, "/tmp/p" + std::to_string(i) + ".eyp", digest);
    ASSERT_TRUE(token);
    EXPECT_TRUE(std::regex_match(*token, uuid4)) << *token;
    tokens.push_back(*token);
  }
  EXPECT_EQ(sessions.size(), 8u);
  // Nine were registered and eight are kept: p0.eyp, the first one in, has to go, while p1.eyp to
  // p8.eyp stay.
  EXPECT_FALSE(sessions.find(tokens[0]));
  for (int i = 1; i < 9; ++i) {
    auto found = sessions.find(tokens[i]);
    ASSERT_TRUE(found) << i;
    EXPECT_EQ(found->path, fs::path("/tmp/p" + std::to_string(i) + ".eyp"));
    EXPECT_EQ(found->sha256[0], i);
  }
  // Sorting comes last because the checks above rely on registration order. It is needed because
  // std::unique finds only equal neighbours; reaching end() means that no token was given twice,
  // the dropped one included.
  std::sort(tokens.begin(), tokens.end());
  EXPECT_EQ(std::unique(tokens.begin(), tokens.end()), tokens.end());
}

}  // namespace
