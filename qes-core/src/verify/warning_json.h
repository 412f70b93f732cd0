// The JSON forms of the signature warnings: written into a report object as text or as a sorted value, each
// warning with its "code", its own fields and the Turkish "message_tr" made at writing time; read back with
// the code anywhere in the object (or first in the array form) and "message_tr" ignored.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/cursor.h"
#include "json/text_writer.h"
#include "verify/report.h"

namespace dravik_qes_core::verify {

// The member "warnings" of a signature object; nothing when the list is empty.
void serialize_warnings(json::TextWriter& writer, const std::vector<VerifyWarning>& warnings);
// One warning object: "code", the fields in their order, "message_tr".
void serialize_verify_warning(json::TextWriter& writer, const VerifyWarning& warning);

// The entry "warnings" of a report value, the objects in list order; callers add it for a non-empty list.
void warnings_value(nlohmann::json& object, const std::vector<VerifyWarning>& warnings);
// The entry "exponent" with a signed 32-bit value.
void exponent_entry_value(nlohmann::json& object, std::int32_t exponent);

// One warning from the value at the cursor: an object (the normal form) or an array of the code and the
// fields in order. Any refusal fails the whole read; no field is defaulted.
json::Read<VerifyWarning> deserialize_verify_warning(json::Cursor& cursor);

}  // namespace dravik_qes_core::verify
