// The sign commands' Turkish failure texts: file reading, engine errors, timestamp rejections, level, login, key size, notices.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pades/error.h"
#include "util/io_error.h"

namespace dravik_zozo_derez::sign {

inline constexpr const char* kSignLogTarget = "dravik_zozo_derez::commands::sign";

inline constexpr std::string_view kFileNotFoundText = "Dosya bulunamadı. Taşınmış veya silinmiş olabilir.";
inline constexpr std::string_view kFileAccessDeniedText = "Dosyaya erişim izni yok. Dosya izinlerini kontrol edin.";
inline constexpr std::string_view kFileUnreadableText = "Dosya okunamadı. Lütfen tekrar deneyin.";
inline constexpr std::string_view kUnsupportedLevelText = "Bu imza türü henüz desteklenmiyor.";
// The visible signature's picture could not be drawn: the drawing library is missing or memory ran out.
inline constexpr std::string_view kAppearanceNotDrawnText =
    "İmzanın görünümü çizilemedi. Lütfen tekrar deneyin; sorun sürerse programı yeniden kurun.";

// The Turkish text for a source that could not be opened or mapped.
std::string file_open_error_message(const dravik_qes_core::util::IoError& error);

// The bound of a document read whole for the viewer: the page gets it as one base64 text.
inline constexpr std::uint64_t kOpenedDocumentMaxBytes = std::uint64_t{4} << 30;

// The whole file, or the Turkish text for why it could not be read (not found,
// access denied, anything else). A folder, a FIFO, a device or a file past the
// bound is refused at once, never waited on, with a text that names it and says
// what it is.
std::expected<std::string, std::string> file_error_message(const std::filesystem::path& path);

// The Turkish text for the engine's error. Logs "pades engine error: <English
// description>" first; a failed self-check also tags the crash-report context
// with `oz_denetim` = its code.
std::string sign_error_message(const dravik_qes_core::pades::PadesError& error);

std::string_view timestamp_rejection_message(dravik_qes_core::pades::TsaCheckCode code);

// 0 B-B (also when absent), 1 B-T, 2 B-LT, 3 B-LTA; any other text is logged and
// refused with the unsupported-level text.
std::expected<std::uint8_t, std::string> parse_pades_level(const std::optional<std::string>& level);

std::optional<std::string> login_required_message(bool signed_in);
std::string rsa_key_size_message(std::uint32_t bits);
std::optional<std::string> waived_timestamp_code(std::optional<std::string> code, bool timestamp_waived);
std::string ltv_degraded_notice(bool archive_requested);

}  // namespace dravik_zozo_derez::sign
