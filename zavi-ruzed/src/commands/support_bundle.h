// The support bundle: a ZIP of a read-me, the last system-check report and the
// newest log and crash files, personal data masked line by line.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/save_answer.h"

namespace dravik_sistem_kontrol::run {
struct SystemCheckState;
}

namespace dravik_zozo_derez::commands {

inline constexpr const char* kWrongWindowText = "Bu işlem bu pencereden yapılamaz.";
inline constexpr const char* kBundleBusyText = "Destek paketi zaten hazırlanıyor.";
inline constexpr const char* kDialogClosedText = "Kaydetme penceresi beklenmedik şekilde kapandı.";
inline constexpr const char* kNotAPathText = ipc::kNotALocalPathText;
inline constexpr const char* kBundleFailedText = "Destek paketi oluşturulamadı. Lütfen tekrar deneyin.";
inline constexpr const char* kBundleWriteFailedText = "Destek paketi seçilen konuma kaydedilemedi.";
inline constexpr const char* kNoReportLine = "Bu oturumda Sistem Kontrolü çalıştırılmadı.\n";

inline constexpr std::size_t kBundleLogFiles = 7;
inline constexpr std::size_t kBundleCrashFiles = 10;
inline constexpr std::size_t kBundleReadLimit = 4'194'304;

// The notice shown beside the button and repeated in the read-me.
std::string support_bundle_note();

// Sorted ascending by bytes; only the last `count` remain.
std::vector<std::string> keep_last_names(std::vector<std::string> names, std::size_t count);

// Every line through scrub_telemetry_text, line ends ("\n", "\r\n") kept.
std::string scrub_text_lines(std::string_view text);

// "Sürüm: …\nPlatform: linux/<processor>\nOluşturulma (UTC): <now>".
std::string support_bundle_info_text();

// Builds the archive and writes it to `destination` through a temporary file
// beside it. Answers the destination's file name, or a Turkish failure text.
std::expected<std::string, std::string> write_support_bundle(const std::string& info_text,
                                                             const std::filesystem::path& destination,
                                                             const std::optional<std::string>& report);

// The save dialog of the window shell, owned by the calling window.
struct SaveDialogRequest {
  std::string default_name;
  std::string filter_name;
  std::vector<std::string> extensions;
};
struct SaveDialogAnswer {
  enum class Kind { Path, NotAPath, Cancelled, Closed };
  Kind kind = Kind::Closed;
  std::filesystem::path path;  // for Kind::Path
};
using SaveDialog = std::function<SaveDialogAnswer(const SaveDialogRequest&)>;

// The kind of what the shell's save dialog answered: none when it went away without answering (Closed), an
// inner none when the user cancelled, a local path or file URL (Path), any other place (NotAPath).
SaveDialogAnswer save_dialog_answer_of(const std::optional<std::optional<std::string>>& shell_answer);

// Runs the writing job (on the blocking pool in the program); none when the job
// itself failed (threw or was cancelled).
using BundleJob = std::function<std::expected<std::string, std::string>()>;
using BundleJobRunner = std::function<std::optional<std::expected<std::string, std::string>>(BundleJob)>;

// Runs the job on the calling thread.
BundleJobRunner inline_job_runner();

// The create_support_bundle command: the saved file's name, none when the user
// cancelled the dialog, or a Turkish failure text. One bundle at a time in the
// whole process.
std::expected<std::optional<std::string>, std::string> create_support_bundle(
    std::string_view window_label, dravik_sistem_kontrol::run::SystemCheckState& state,
    const SaveDialog& save_dialog, const BundleJobRunner& run_job = inline_job_runner());

}  // namespace dravik_zozo_derez::commands
