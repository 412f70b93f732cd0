// verify_document_online: the document that verify_document verified, unchanged byte for byte, verified
// again with online revocation queries when the user consented (offline otherwise). Nothing is recorded.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

namespace dravik_zozo_derez::runtime {
class Runtime;
}

namespace dravik_zozo_derez::commands {

inline constexpr std::string_view kChangedSinceVerifiedText =
    "Dosya doğrulamadan sonra değişti. Lütfen yeniden doğrulayın.";
inline constexpr std::string_view kOnlineVerifyFailedText = "İptal durumu sorgulanamadı. Lütfen tekrar deneyin.";
inline constexpr std::uint64_t kDocumentOnlineBudgetSeconds = 45;
inline constexpr std::string_view kVerifyOnlineLogTarget = "dravik_zozo_derez::commands::verify_online";

// The body after the window check: the VerifiedFile JSON text, or the Turkish failure text.
asio::awaitable<std::expected<std::string, std::string>> verify_document_online(
    runtime::Runtime& rt, std::string path, std::optional<std::string> original_path);

// The same steps, blocking (the job the command runs on the pool).
std::expected<std::string, std::string> verify_document_online_job(const std::string& path,
                                                                   const std::optional<std::string>& original_path);

}  // namespace dravik_zozo_derez::commands
