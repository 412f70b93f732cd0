// Reading a slot's token identity through a module's raw function list.
#include "pkcs11/slot_identity.h"

#include "pkcs11/token_text.h"

namespace dravik_qes_core::pkcs11 {

// Builds a token's identity from a module's function list. next_readable_slot walks the slots and
// calls read_slot_identity, which fetches the token record and passes it here for cleaning. A
// failed token read is an error, while a failed slot read only leaves the reader empty.
TokenIdentity identity_from_token_info(CK_FUNCTION_LIST* fl, CK_SLOT_ID slot, const CK_TOKEN_INFO& info) {
  TokenIdentity id;
  id.label = clean_token_text(info.label, sizeof info.label);
  id.serial = clean_token_text(info.serialNumber, sizeof info.serialNumber);
  id.manufacturer = clean_token_text(info.manufacturerID, sizeof info.manufacturerID);
  id.model = clean_token_text(info.model, sizeof info.model);
  if (fl->C_GetSlotInfo != nullptr) {
    CK_SLOT_INFO slot_info{};
    if (fl->C_GetSlotInfo(slot, &slot_info) == CKR_OK) {
      id.reader = clean_token_text(slot_info.slotDescription, sizeof slot_info.slotDescription);
    }
  }
  return id;
}

std::expected<TokenIdentity, std::uint64_t> read_slot_identity(CK_FUNCTION_LIST* fl, CK_SLOT_ID slot) {
  if (fl == nullptr || fl->C_GetTokenInfo == nullptr) return std::unexpected(kRvFunctionMissing);
  CK_TOKEN_INFO info{};
  const CK_RV rv = fl->C_GetTokenInfo(slot, &info);
  if (rv != CKR_OK) return std::unexpected(static_cast<std::uint64_t>(rv));
  return identity_from_token_info(fl, slot, info);
}

// The cursor carries the progress between calls: with slots 0, 1, 2 and 1 unreadable, calls give
// 0, then 2, then none.
std::optional<std::pair<CK_SLOT_ID, TokenIdentity>> next_readable_slot(SlotCursor& cursor, CK_FUNCTION_LIST* fl) {
  while (cursor.position < cursor.slots.size()) {
    // Advances before the read, so an unreadable slot is not tried again.
    const CK_SLOT_ID slot = cursor.slots[cursor.position++];
    if (auto id = read_slot_identity(fl, slot)) return std::pair{slot, std::move(*id)};
  }
  return std::nullopt;
}

}  // namespace dravik_qes_core::pkcs11
