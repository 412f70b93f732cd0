/*
 * Decides from config.json whether verification may query online, and turns that into notes, saved
 * choices and run contexts. An OnlineSettings value is a snapshot that the predicates read; the
 * overloads without one load the file on each call, so a caller that needs several matching
 * answers loads once and passes it along. An online run opens only when both predicates hold. Two
 * process-wide slots, each with its own mutex, keep the newest cancel token and the fetcher shared
 * by the runs.
 */
#include "commands/verify_online/consent.h"

#include <atomic>
#include <functional>
#include <mutex>

#include "app_dirs/data_dir.h"
#include "verify/notes.h"
#include "verify_online/revocation_fetcher.h"

namespace dravik_zozo_derez::commands {
namespace {

namespace app_dirs = dravik_qes_core::app_dirs;
using dravik_qes_core::verify::online::RevocationFetcher;

// Null for both NoConfig and Unreadable; callers that treat these two differently must test for
// NoConfig first.
const app_dirs::Config* loaded(const OnlineSettings& settings) {
  return std::get_if<app_dirs::Config>(&settings.state);
}

// Holds only the newest run's token; an earlier run keeps its own through its context but is no
// longer reached by cancel_online_run.
struct OnlineCancelSlot {
  std::mutex mutex;
  std::shared_ptr<std::atomic<bool>> token;
};

OnlineCancelSlot& online_cancel_slot() {
  static OnlineCancelSlot slot;
  return slot;
}

struct FetcherSlot {
  std::mutex mutex;
  std::shared_ptr<RevocationFetcher> fetcher;
};

FetcherSlot& fetcher_slot() {
  static FetcherSlot slot;
  return slot;
}

// One read-change-save of the consent keys. An unreadable file is left exactly as it is.
std::optional<std::string> change_settings(const std::optional<std::filesystem::path>& path,
                                           std::string_view failure_text,
                                           const std::function<void(app_dirs::Config&)>& change) {
  if (!path) return std::string(failure_text);
  auto saved = app_dirs::config_update(*path, [&](app_dirs::Config& config) {
    change(config);
    return true;
  });
  if (!saved) return std::string(failure_text);
  return std::nullopt;
}

}  // namespace

OnlineSettings load_verify_online_settings_at(const std::optional<std::filesystem::path>& path) {
  // Starts as Unreadable, so a missing path and every load error other than "not found" end there.
  // The difference matters: NoConfig leaves queries enabled, Unreadable turns them off.
  OnlineSettings settings{path, OnlineSettings::Unreadable{}};
  if (!path) return settings;
  auto config = app_dirs::config_load(*path);
  if (config) {
    settings.state = std::move(*config);
  } else if (config.error().not_found()) {
    settings.state = OnlineSettings::NoConfig{};
  }
  return settings;
}

OnlineSettings load_verify_online_settings() { return load_verify_online_settings_at(app_dirs::config_path()); }

bool online_revocation_enabled(const OnlineSettings& settings) {
  if (std::holds_alternative<OnlineSettings::NoConfig>(settings.state)) return true;
  const auto* config = loaded(settings);
  if (!config) return false;
  return config->verify_online_revocation.value_or(true);
}

bool online_revocation_enabled() { return online_revocation_enabled(load_verify_online_settings()); }

bool online_notice_acknowledged(const OnlineSettings& settings) {
  const auto* config = loaded(settings);
  if (!config) return false;
  // All three conditions are needed: informed with version 2 recorded gives 2 >= 3, so the notice
  // counts as not acknowledged and must be shown again.
  return config->verify_online_informed.value_or(false) && config->verify_online_notice_version &&
         *config->verify_online_notice_version >= kOnlineNoticeVersion;
}

bool online_notice_acknowledged() { return online_notice_acknowledged(load_verify_online_settings()); }

std::optional<std::string> online_consent_note_text(const OnlineSettings& settings) {
  // The disabled note wins when both apply. An unreadable file also lands here, since it counts as
  // disabled.
  if (!online_revocation_enabled(settings)) return std::string(kOnlineDisabledNoteText);
  if (!online_notice_acknowledged(settings)) return std::string(kOnlineNotAskedNoteText);
  return std::nullopt;
}

std::optional<std::string> online_consent_note_text() {
  return online_consent_note_text(load_verify_online_settings());
}

// The one rule for joining notes: one blank after a full stop, "; " otherwise.
std::string join_consent_note(std::string_view note, std::string_view text) {
  return *dravik_qes_core::verify::note_append_once(std::string(note), text);
}

void online_consent_note(std::vector<dravik_qes_core::verify::SignatureReport>& signatures,
                         const std::optional<std::string>& text) {
  if (!text) return;
  for (auto& signature : signatures) {
    // Other signatures keep their note untouched, because an online query could not settle their
    // timestamp authority.
    if (!signature.tsa_online_eligible) continue;
    signature.note = join_consent_note(signature.note.value_or(""), *text);
  }
}

void online_consent_note(std::vector<dravik_qes_core::verify::SignatureReport>& signatures) {
  online_consent_note(signatures, online_consent_note_text());
}

bool verify_online_setting_get() { return online_revocation_enabled(); }

std::optional<std::string> verify_online_setting_set_at(const std::optional<std::filesystem::path>& path,
                                                        bool enabled) {
  // Touches only the query key: switching queries on does not acknowledge the notice, so runs stay
  // offline until that is done too.
  return change_settings(path, kOnlineSettingSaveFailedText,
                         [enabled](app_dirs::Config& config) { config.verify_online_revocation = enabled; });
}

std::optional<std::string> verify_online_acknowledge_at(const std::optional<std::filesystem::path>& path,
                                                        bool query) {
  return change_settings(path, kOnlineAcknowledgeFailedText, [query](app_dirs::Config& config) {
    // Declining is an answer as well: with `query` false the notice becomes acknowledged while the
    // queries stay off.
    config.verify_online_revocation = query;
    config.verify_online_informed = true;
    config.verify_online_notice_version = kOnlineNoticeVersion;
  });
}

std::optional<std::string> verify_online_setting_set(bool enabled) {
  return verify_online_setting_set_at(app_dirs::config_path(), enabled);
}

std::optional<std::string> verify_online_acknowledge(bool query) {
  return verify_online_acknowledge_at(app_dirs::config_path(), query);
}

std::shared_ptr<RevocationFetcher> parent_revocation_fetcher() {
  auto& slot = fetcher_slot();
  std::lock_guard lock(slot.mutex);
  // Created on first use under the lock, so concurrent callers share one fetcher. Installing a
  // null one makes the next call create the default again.
  if (!slot.fetcher) slot.fetcher = std::make_shared<verify_online::ParentRevocationFetcher>();
  return slot.fetcher;
}

// Contexts opened earlier hold their own share of the old fetcher and go on using it.
void set_parent_revocation_fetcher(std::shared_ptr<RevocationFetcher> fetcher) {
  auto& slot = fetcher_slot();
  std::lock_guard lock(slot.mutex);
  slot.fetcher = std::move(fetcher);
}

std::shared_ptr<verify_child::RelayContext> online_consent_state(const OnlineSettings& settings,
                                                                 std::int64_t now_unix, std::uint64_t budget_s,
                                                                 bool crl_first) {
  // Null is the offline answer, which child_settings_for accepts; the cancel slot is then left as
  // it was.
  if (!online_revocation_enabled(settings) || !online_notice_acknowledged(settings)) return nullptr;
  // A new flag for each run, so a cancel aimed at an earlier run cannot stop this one.
  auto token = std::make_shared<std::atomic<bool>>(false);
  {
    auto& slot = online_cancel_slot();
    std::lock_guard lock(slot.mutex);
    slot.token = token;
  }
  auto context = std::make_shared<verify_child::RelayContext>();
  // Seconds to milliseconds: a budget of 20 becomes 20000.
  context->run_budget_ms = budget_s * 1000;
  context->now_unix = now_unix;
  context->crl_first = crl_first;
  context->start = std::chrono::steady_clock::now();
  context->fetcher = parent_revocation_fetcher();
  // The slot already holds its share of the same flag, so a store through the slot is seen by the
  // run.
  context->cancelled = std::move(token);
  return context;
}

std::shared_ptr<verify_child::RelayContext> online_consent_state(std::int64_t now_unix, std::uint64_t budget_s,
                                                                 bool crl_first) {
  return online_consent_state(load_verify_online_settings(), now_unix, budget_s, crl_first);
}

void cancel_online_run() {
  auto& slot = online_cancel_slot();
  std::lock_guard lock(slot.mutex);
  // Before the first online run there is no token and the call does nothing; afterwards repeated
  // calls are harmless, as the flag just stays true.
  if (slot.token) slot.token->store(true);
}

}  // namespace dravik_zozo_derez::commands
