// Reading a slot's token identity through a module's raw function list.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include <p11-kit/pkcs11.h>

#include "pkcs11/records.h"

namespace dravik_qes_core::pkcs11 {

// Returned in place of a return value when the list has no C_GetTokenInfo.
inline constexpr std::uint64_t kRvFunctionMissing = 0xFFFFFFFFFFFFFFFFull;

// The token's label, serial, manufacturer and model from C_GetTokenInfo, and
// the reader from C_GetSlotInfo (empty when that cannot be read). Fails with
// the return value of C_GetTokenInfo.
std::expected<TokenIdentity, std::uint64_t> read_slot_identity(CK_FUNCTION_LIST* functions, CK_SLOT_ID slot);

// The identity from a token information record already read, with the reader
// from C_GetSlotInfo (empty when that cannot be read).
TokenIdentity identity_from_token_info(CK_FUNCTION_LIST* functions, CK_SLOT_ID slot, const CK_TOKEN_INFO& info);

// A list of slots being walked.
struct SlotCursor {
  std::vector<CK_SLOT_ID> slots;
  std::size_t position = 0;
};

// The next slot whose identity can be read, skipping the others; none at the end.
std::optional<std::pair<CK_SLOT_ID, TokenIdentity>> next_readable_slot(SlotCursor& cursor,
                                                                       CK_FUNCTION_LIST* functions);

}  // namespace dravik_qes_core::pkcs11
