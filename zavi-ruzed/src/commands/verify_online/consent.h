// The user's consent to online revocation queries during verification, kept in config.json: the two
// predicates the verify commands ask, the notes that tell the user about a missing choice, the three
// settings commands of the main window, and the gate that opens one online run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app_dirs/config.h"
#include "verify/online/revocation_fetcher.h"
#include "verify/report.h"
#include "verify_child/relay.h"

namespace dravik_zozo_derez::commands {

// Answers recorded for an older notice do not count as acknowledged.
inline constexpr std::uint32_t kOnlineNoticeVersion = 3;

inline constexpr std::string_view kOnlineSettingSaveFailedText = "Ayar kaydedilemedi. Lütfen tekrar deneyin.";
inline constexpr std::string_view kOnlineAcknowledgeFailedText = "Tercih kaydedilemedi. Lütfen tekrar deneyin.";
inline constexpr std::string_view kOnlineDisabledNoteText =
    "Ayarlar ▸ Doğrulama altındaki “Sertifika iptal durumunu çevrim içi sorgula” seçeneğini açıp yeniden "
    "doğrulamak, sonucu bazı durumlarda netleştirebilir.";
inline constexpr std::string_view kOnlineNotAskedNoteText = "Çevrim içi iptal sorgusu için tercihiniz henüz alınmadı.";

struct OnlineSettings {
  struct NoConfig {};
  struct Unreadable {};
  std::optional<std::filesystem::path> path;  // config.json; none when the data folder cannot be found
  std::variant<NoConfig, Unreadable, dravik_qes_core::app_dirs::Config> state;
};

// Reads config.json afresh. Never fails: a missing file is NoConfig, anything else that goes wrong Unreadable.
OnlineSettings load_verify_online_settings();
OnlineSettings load_verify_online_settings_at(const std::optional<std::filesystem::path>& path);

// NoConfig: true; Unreadable: false; Loaded: the key, true when absent.
bool online_revocation_enabled();
bool online_revocation_enabled(const OnlineSettings& settings);
// True only for a loaded file with verify_online_informed true and a notice version of at least 3.
bool online_notice_acknowledged();
bool online_notice_acknowledged(const OnlineSettings& settings);

// The note for a missing or refused consent, none when online queries are on and the notice acknowledged.
std::optional<std::string> online_consent_note_text();
std::optional<std::string> online_consent_note_text(const OnlineSettings& settings);

// Joins `text` to a note: unchanged when it already holds the text, "note; text" when non-empty, else the text.
std::string join_consent_note(std::string_view note, std::string_view text);

// Adds the consent note to every signature whose timestamp authority could be asked online.
void online_consent_note(std::vector<dravik_qes_core::verify::SignatureReport>& signatures);
void online_consent_note(std::vector<dravik_qes_core::verify::SignatureReport>& signatures,
                         const std::optional<std::string>& text);

// The bodies of the three settings commands (the window and arguments are checked by the caller).
bool verify_online_setting_get();
// Both answer the Turkish failure text, or nothing on success; an unreadable file is never overwritten.
std::optional<std::string> verify_online_setting_set(bool enabled);
std::optional<std::string> verify_online_acknowledge(bool query);
std::optional<std::string> verify_online_setting_set_at(const std::optional<std::filesystem::path>& path,
                                                        bool enabled);
std::optional<std::string> verify_online_acknowledge_at(const std::optional<std::filesystem::path>& path,
                                                        bool query);

// The parent's revocation fetcher handed to every online run; tests install one with loopback rules.
std::shared_ptr<dravik_qes_core::verify::online::RevocationFetcher> parent_revocation_fetcher();
void set_parent_revocation_fetcher(std::shared_ptr<dravik_qes_core::verify::online::RevocationFetcher> fetcher);

// Opens one online run: none (the run goes ahead offline) without consent or acknowledged notice; otherwise
// a fresh context whose cancel token replaces the previous one in the online cancel slot.
std::shared_ptr<verify_child::RelayContext> online_consent_state(std::int64_t now_unix, std::uint64_t budget_s,
                                                                 bool crl_first);
std::shared_ptr<verify_child::RelayContext> online_consent_state(const OnlineSettings& settings,
                                                                 std::int64_t now_unix, std::uint64_t budget_s,
                                                                 bool crl_first);

// Sets the token of the context made last, if any (the online cancel command).
void cancel_online_run();

}  // namespace dravik_zozo_derez::commands
