// The expected-token value handed to children, and finding the slot that now holds that token.
#include "pkcs11/expected_token.h"

#include <algorithm>
#include <vector>

#include "pkcs11/slot_identity.h"
#include "util/hex.h"
#include "util/utf8.h"

namespace dravik_qes_core::pkcs11 {
namespace {

// Packs a token's serial and label into one text value, unpacks it again, and finds the slot that
// holds such a token. Hexadecimal keeps the value unambiguous, since a ':' inside a serial or
// label becomes 3a and cannot be mistaken for the separator. resolve_expected_slot reads the given
// slot first and walks the present slots only when that one does not match or is gone.
constexpr CK_ULONG kMaxSearchSlots = 64;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> decode_hex_utf8(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
    // One bad digit rejects the whole text. "4a" gives 4 * 16 + 10 = 74, the letter J.
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  if (!util::utf8_valid(out)) return std::nullopt;
  return out;
}

// Tells an absent token, which may have moved to another slot, from a read that failed for another
// reason and ends the resolution as Unreadable.
bool slot_gone(std::uint64_t rv) {
  return rv == CKR_SLOT_ID_INVALID || rv == CKR_TOKEN_NOT_PRESENT || rv == CKR_TOKEN_NOT_RECOGNIZED ||
         rv == CKR_DEVICE_REMOVED;
}

std::vector<CK_SLOT_ID> present_slots(CK_FUNCTION_LIST* fl) {
  if (fl->C_GetSlotList == nullptr) return {};
  CK_ULONG count = 0;
  if (fl->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK || count == 0) return {};
  std::vector<CK_SLOT_ID> slots(std::min(count, kMaxSearchSlots), 0);
  CK_ULONG reported = slots.size();
  const CK_RV rv = fl->C_GetSlotList(CK_TRUE, slots.data(), &reported);
  if (rv != CKR_OK && rv != CKR_BUFFER_TOO_SMALL) return {};
  slots.resize(std::min<CK_ULONG>(slots.size(), reported));
  return slots;
}

}  // namespace

std::string expected_token_env_value(std::string_view serial, std::string_view label) {
  return util::hex_lower(serial) + ":" + util::hex_lower(label);
}

std::optional<ExpectedToken> parse_expected_token_env_value(std::string_view value) {
  const auto colon = value.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto serial = decode_hex_utf8(value.substr(0, colon));
  auto label = decode_hex_utf8(value.substr(colon + 1));
  if (!serial || !label) return std::nullopt;
  return ExpectedToken{std::move(*serial), std::move(*label)};
}

SlotResolution resolve_expected_slot(CK_FUNCTION_LIST* fl, CK_SLOT_ID slot, std::string_view serial,
                                     std::string_view label) {
  using O = SlotResolution::Outcome;
  auto here = read_slot_identity(fl, slot);
  if (!here && !slot_gone(here.error())) return SlotResolution{O::Unreadable, slot, here.error()};
  if (here) {
    // A serial decides alone here. Without one, the label counts only if the token in the slot has
    // no serial either.
    const bool match = !serial.empty() ? here->serial == serial : (here->serial.empty() && here->label == label);
    if (match) return SlotResolution{O::Found, slot, 0};
  }
  // A label alone is not enough to pick a different slot, so the search needs a serial.
  if (serial.empty()) return SlotResolution{O::NotFound, 0, 0};

  SlotCursor cursor{present_slots(fl), 0};
  std::optional<CK_SLOT_ID> found;
  int matches = 0;
  while (auto next = next_readable_slot(cursor, fl)) {
    // Stricter than the check of the given slot: both serial and label must agree.
    if (next->second.serial == serial && next->second.label == label) {
      found = next->first;
      ++matches;
    }
  }
  if (matches == 1) return SlotResolution{O::Found, *found, 0};
  return SlotResolution{O::NotFound, 0, 0};
}

}  // namespace dravik_qes_core::pkcs11
