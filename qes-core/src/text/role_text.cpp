// Canonical form of a signer-role text, and the NFC step it rests on.
#include "text/role_text.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/utypes.h>

#include "util/utf8.h"

namespace dravik_qes_core::text {
namespace {

// The only characters a role text may hold besides the blank: the ASCII
// letters, the Turkish letters, the circumflexed vowels (all precomposed),
// the digits and seventeen punctuation marks.
constexpr std::u32string_view kAllowedLetters =
    U"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyzÇçĞğİıÖöŞşÜüÂâÎîÛû";
constexpr std::u32string_view kAllowedDigits = U"0123456789";
constexpr std::u32string_view kAllowedPunctuation = U".,;:!?'\"()-/&%+#_";

bool allowed(char32_t c) {
  return kAllowedLetters.find(c) != std::u32string_view::npos ||
         kAllowedDigits.find(c) != std::u32string_view::npos ||
         kAllowedPunctuation.find(c) != std::u32string_view::npos;
}

// NFC of text that is already well-formed UTF-8.
std::string nfc_of_valid(std::string text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc_form = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || nfc_form == nullptr) {
    // Without the normalisation data the text stays as given: decomposed
    // letters then fail the role alphabet instead of passing unchecked.
    return text;
  }
  const icu::StringPiece utf8(text.data(), static_cast<int32_t>(text.size()));
  if (nfc_form->isNormalizedUTF8(utf8, status) && U_SUCCESS(status)) return text;
  status = U_ZERO_ERROR;
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
  nfc_form->normalizeUTF8(0, utf8, sink, nullptr, status);
  if (U_FAILURE(status)) return text;
  return out;
}

}  // namespace

std::string_view role_text_error_text(RoleTextError e) {
  switch (e) {
    case RoleTextError::UnsupportedCharacter:
      return "role text contains an unsupported or invisible character";
    case RoleTextError::TooLong:
      return "role text is too long";
  }
  return "role text is not valid";
}

std::string nfc(std::string_view text) { return nfc_of_valid(util::utf8_lossy(text)); }

std::expected<std::optional<std::string>, RoleTextError> role_text_normalize(std::string_view text) {
  if (!util::utf8_valid(text)) return std::unexpected(RoleTextError::UnsupportedCharacter);
  const std::u32string chars = util::utf8_decode_lossy(nfc_of_valid(std::string(text)));

  std::u32string out;
  bool blank_pending = false;
  for (const char32_t c : chars) {
    if (c == U' ') {
      blank_pending = true;
      continue;
    }
    if (!allowed(c)) return std::unexpected(RoleTextError::UnsupportedCharacter);
    // Two solidi in a row are refused; a blank between them makes them fine.
    if (c == U'/' && !blank_pending && !out.empty() && out.back() == U'/') {
      return std::unexpected(RoleTextError::UnsupportedCharacter);
    }
    if (blank_pending && !out.empty()) out.push_back(U' ');
    blank_pending = false;
    out.push_back(c);
    if (out.size() > kRoleTextMaxChars) return std::unexpected(RoleTextError::TooLong);
  }
  if (out.empty()) return std::optional<std::string>{};
  return std::optional<std::string>{util::utf8_encode(out)};
}

}  // namespace dravik_qes_core::text
