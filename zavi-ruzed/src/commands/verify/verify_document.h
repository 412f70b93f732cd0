// The document verification commands of the main page: verify_document (the document and, for a detached
// signature, its content file verified offline in a child, recorded for the later online re-verification)
// and verify_file_sha256.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "commands/verify/eyp_sessions.h"
#include "ipc/host.h"

namespace dravik_zozo_derez::runtime {
class Runtime;
}

namespace dravik_zozo_derez::commands::verify {

inline constexpr std::string_view kDocumentJobFailedText = "Belge açılamadı ya da işlenemedi. Lütfen tekrar deneyin.";
inline constexpr std::string_view kDigestJobFailedText = "Dosya okunamadı. Lütfen tekrar deneyin.";

struct VerifyDocumentArgs {
  std::optional<std::string> path;           // none: the document dialog asks
  std::optional<std::string> original_path;  // none: the content dialog asks for a detached signature
};

// The body after the window check. The answer is the VerifiedFile JSON text, none (JSON null) when the user
// closed the document dialog or the verification was cancelled, or the Turkish failure text. Dialogs open
// over `window` through `host`.
asio::awaitable<std::expected<std::optional<std::string>, std::string>> verify_document(
    runtime::Runtime& rt, ipc::Host& host, std::string window, EypSessions& sessions, VerifyDocumentArgs args);

// The SHA-256 of the whole file as 64 lower-case hexadecimal digits, read under the verify limits.
asio::awaitable<std::expected<std::string, std::string>> verify_file_sha256(runtime::Runtime& rt, std::string path);

}  // namespace dravik_zozo_derez::commands::verify
