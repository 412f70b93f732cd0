// classify_child_failure.
#include "child/child_diagnosis.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>

namespace dravik_qes_core::child {

namespace {

// Reduces a child's error text to a short line built from fixed words, the names in a fixed list
// and a byte count. classify_child_failure searches a lower-cased copy for the category phrases,
// but the text as it came for the CKR_ names, which mentions accepts only as whole tokens.
struct Category {
  std::string_view word;
  std::array<std::string_view, 2> phrases;
};

// Either phrase is enough for its category. Phrases must be in lower case, since they are searched
// for in lower-cased text.
constexpr std::array<Category, 4> kCategories = {{
    {"LIBCRYPTO_UNSAFE_LOAD", {"loading libcrypto in an unsafe way", "unversioned libcrypto"}},
    {"DYLIB_MISSING", {"library not loaded", "image not found"}},
    {"DYLIB_SIGNATURE_REJECTED", {"code signature", "not valid for use in process"}},
    {"DYLIB_WRONG_ARCH", {"incompatible architecture", "wrong architecture"}},
}};

// The array size must match the number of names: a spare slot would be an empty name, which
// mentions can find in ordinary text.
constexpr std::array<std::string_view, 44> kCkrNames = {
    "CKR_ARGUMENTS_BAD",
    "CKR_ATTRIBUTE_SENSITIVE",
    "CKR_ATTRIBUTE_TYPE_INVALID",
    "CKR_ATTRIBUTE_VALUE_INVALID",
    "CKR_BUFFER_TOO_SMALL",
    "CKR_CANT_LOCK",
    "CKR_CRYPTOKI_ALREADY_INITIALIZED",
    "CKR_CRYPTOKI_NOT_INITIALIZED",
    "CKR_DATA_INVALID",
    "CKR_DATA_LEN_RANGE",
    "CKR_DEVICE_ERROR",
    "CKR_DEVICE_MEMORY",
    "CKR_DEVICE_REMOVED",
    "CKR_FUNCTION_FAILED",
    "CKR_FUNCTION_NOT_SUPPORTED",
    "CKR_GENERAL_ERROR",
    "CKR_HOST_MEMORY",
    "CKR_KEY_FUNCTION_NOT_PERMITTED",
    "CKR_KEY_HANDLE_INVALID",
    "CKR_KEY_TYPE_INCONSISTENT",
    "CKR_MECHANISM_INVALID",
    "CKR_MECHANISM_PARAM_INVALID",
    "CKR_NEED_TO_CREATE_THREADS",
    "CKR_OBJECT_HANDLE_INVALID",
    "CKR_OPERATION_ACTIVE",
    "CKR_OPERATION_NOT_INITIALIZED",
    "CKR_PIN_EXPIRED",
    "CKR_PIN_INCORRECT",
    "CKR_PIN_INVALID",
    "CKR_PIN_LEN_RANGE",
    "CKR_PIN_LOCKED",
    "CKR_SESSION_CLOSED",
    "CKR_SESSION_COUNT",
    "CKR_SESSION_EXISTS",
    "CKR_SESSION_HANDLE_INVALID",
    "CKR_SESSION_READ_ONLY",
    "CKR_SLOT_ID_INVALID",
    "CKR_TOKEN_NOT_PRESENT",
    "CKR_TOKEN_NOT_RECOGNIZED",
    "CKR_TOKEN_WRITE_PROTECTED",
    "CKR_USER_ALREADY_LOGGED_IN",
    "CKR_USER_NOT_LOGGED_IN",
    "CKR_USER_PIN_NOT_INITIALIZED",
    "CKR_USER_TYPE_INVALID",
};

// Full Unicode lower-casing, as the phrases are matched.
std::string lower(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the user's language. Turkish rules would turn
  // the "I" of "Image not found" into a dotless letter, and the phrase would be missed.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Lower-case letters are not name bytes, so they end a token just as a space does.
bool name_byte(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '_'; }

// An occurrence counts only when it stands as a whole token.
bool mentions(std::string_view text, std::string_view name) {
  // A rejected hit moves the search on by one byte, so a later whole token is still found.
  // "CKR_SESSION_READ_ONLY_EXISTS" does not count as "CKR_SESSION_READ_ONLY", because "_" follows.
  for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    const bool clear_before = at == 0 || !name_byte(text[at - 1]);
    const std::size_t after = at + name.size();
    const bool clear_after = after >= text.size() || !name_byte(text[after]);
    if (clear_before && clear_after) return true;
  }
  return false;
}

}  // namespace

std::string classify_child_failure(std::string_view text) {
  const std::string lowered = lower(text);
  std::string_view category = "none";
  // Table order decides when several categories match: a text with both "library not loaded" and
  // "code signature" gives DYLIB_MISSING.
  for (const auto& c : kCategories) {
    if (lowered.find(c.phrases[0]) != std::string::npos || lowered.find(c.phrases[1]) != std::string::npos) {
      category = c.word;
      break;
    }
  }
  std::string names;
  for (auto name : kCkrNames) {
    if (!mentions(text, name)) continue;
    // The first name brings the " ckr=" prefix and later ones a comma; with no match the whole
    // part is left out.
    names += names.empty() ? " ckr=" : ",";
    names += name;
  }
  // The length is in bytes of the original text, not of the lower-cased copy. An empty text gives
  // "diag=none stderr_len=0".
  return "diag=" + std::string(category) + names + " stderr_len=" + std::to_string(text.size());
}

}  // namespace dravik_qes_core::child
