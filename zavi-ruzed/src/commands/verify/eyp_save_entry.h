// Saving a part of a verified e-Yazışma package where the user chooses: the proposed name, the save dialog,
// the refusal to write over the open package, an atomic write, and the mark of a file that came from outside.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/verify/eyp_sessions.h"
#include "json/strict.h"

namespace dravik_zozo_derez::commands::verify {

inline constexpr std::string_view kSaveDialogTitle = "Dosyayı kaydet";
inline constexpr std::string_view kSaveDialogClosedText = "Kaydetme penceresi beklenmedik şekilde kapandı";
inline constexpr std::string_view kSaveOntoPackageText = "Açık olan paketin üzerine yazılamaz. Başka bir ad seçin.";
inline constexpr std::string_view kSaveWriteFailedText = "Dosya yazılamadı. Klasör iznini kontrol edin.";
inline constexpr std::string_view kSaveMacroUnmarkedText =
    "Bu dosya türü makro taşıyabilir ve dosyaya güvenlik izi eklenemedi; dosya kaydedilmedi.";
inline constexpr std::string_view kSaveUnmarkedWarning =
    "Dosyaya güvenlik izi eklenemedi. Açmadan önce kaynağından emin olun.";

struct SavedEntry {
  std::string file_name;
  std::optional<std::string> warning;
  bool operator==(const SavedEntry&) const = default;
};

// {"file_name": …, "warning": … or null}, keys in this order.
dravik_qes_core::json::Value saved_entry_json(const SavedEntry& saved);

// The path to compare two file locations by: the canonical path of an existing file, else its existing
// folder's canonical path joined with its name, else none.
std::optional<std::filesystem::path> comparable_path(const std::filesystem::path& path);

// The "file://" address of a path (made absolute; bytes outside the unreserved set and "/" percent-encoded):
// what the mark names as the saved file's origin.
std::string file_url_of(const std::filesystem::path& path);

// Writes the bytes to the target through a temporary file that carries the mark before it takes the
// target's place. A target that is the package itself is refused; a macro-capable target whose mark cannot
// be written is refused before the target is touched (an existing file stays as it was, none is created);
// any other unmarked file is kept with the warning. A failed write leaves an existing target whole.
std::expected<SavedEntry, std::string> save_package_entry(const std::filesystem::path& package_path,
                                                          const std::filesystem::path& target, std::string_view bytes);

// The save dialog's answer: none when the dialog went away without answering; inside, none when the user
// cancelled, else the chosen path.
using EntrySaveAnswer = std::optional<std::optional<std::string>>;
// Shows the save dialog titled kSaveDialogTitle with the proposed name.
using EntrySaveDialog = std::function<EntrySaveAnswer(const std::string& proposed_name)>;

// The command after the window check, run on the blocking pool: the part, its proposed name, the dialog and
// the save. None when the user cancelled; else the saved entry or the Turkish failure text.
std::expected<std::optional<SavedEntry>, std::string> eyp_save_entry_run(const EypSessions& sessions,
                                                                         std::string_view token, std::string_view kind,
                                                                         std::uint64_t index,
                                                                         const EntrySaveDialog& dialog);

}  // namespace dravik_zozo_derez::commands::verify
