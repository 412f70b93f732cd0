// What the page is shown of a candidate root before it is stored: the preview record and its three tests,
// and reading a picked candidate file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "trust_store/root_info.h"

namespace dravik_zozo_derez::commands {

inline constexpr std::string_view kNotACertificateText =
    "Dosya geçerli bir sertifika değil. PEM (.pem/.crt) veya DER (.der/.crt) biçiminde bir X.509 sertifikası "
    "seçin.";
inline constexpr std::string_view kTooLargeText = "Dosya bir sertifika için çok büyük.";
inline constexpr std::string_view kFileUnreadableText = "Dosya okunamadı. Lütfen tekrar deneyin.";
// A candidate file or download is read up to this many bytes; one more is too large.
inline constexpr std::size_t kCandidateLimit = 262144;

// The intermediate or not-a-CA refusal text, or none.
std::optional<std::string> root_refusal_reason(std::span<const std::uint8_t> der);
// Built-in anchor or approved extra root (by digest), or a copy of a built-in anchor (by identity).
bool root_already_trusted(std::span<const std::uint8_t> der);
// The warning texts in their fixed order: not a CA, expired at `now`, RSA below 2048 bits, SHA-1 signature.
std::vector<std::string> root_warnings(std::span<const std::uint8_t> der, std::int64_t now);
std::vector<std::string> root_warnings(std::span<const std::uint8_t> der);

// The preview of the first certificate in the bytes (PEM or DER), or kNotACertificateText.
std::expected<trust_store::TrustRootPreview, std::string> build_root_preview(std::span<const std::uint8_t> bytes);

// A picked file's bytes: a regular file of at most kCandidateLimit bytes (opened without waiting on a
// FIFO); a longer one gives kTooLargeText, anything else kFileUnreadableText.
std::expected<std::vector<std::uint8_t>, std::string> read_candidate_file(const std::filesystem::path& path);

}  // namespace dravik_zozo_derez::commands
