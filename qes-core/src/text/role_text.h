// Canonical form of a signer-role text: NFC, one blank between words, a fixed alphabet.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace dravik_qes_core::text {

enum class RoleTextError { UnsupportedCharacter, TooLong };

inline constexpr std::size_t kRoleTextMaxChars = 255;

// English description of the refusal ("role text is too long", ...).
std::string_view role_text_error_text(RoleTextError e);

// A text (non-empty, at most 255 characters), nullopt when the input held only
// blanks, or the refusal. Input that is not valid UTF-8 is refused as an
// unsupported character.
std::expected<std::optional<std::string>, RoleTextError> role_text_normalize(std::string_view text);

// Unicode NFC of UTF-8 text (invalid bytes become U+FFFD first).
std::string nfc(std::string_view text);

}  // namespace dravik_qes_core::text
