// Members that the card, mobile and bulk signing requests carry, each read into its record. A refusal names
// the JSON kind that was found, never the value, so a PIN sent as a number reaches no message.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "appearance/policy.h"
#include "json/strict.h"
#include "pades/placement.h"
#include "sign/timestamp_source.h"
#include "worker/secret_bytes.h"

namespace dravik_zozo_derez::sign {

using MemberRead = std::expected<void, std::string>;

MemberRead read_text_member(const dravik_qes_core::json::Value& f, std::string& out);
// null clears the value.
MemberRead read_opt_text_member(const dravik_qes_core::json::Value& f, std::optional<std::string>& out);
MemberRead read_flag_member(const dravik_qes_core::json::Value& f, bool& out);
// The PIN goes straight from the JSON string into the zeroing buffer.
MemberRead read_pin_member(const dravik_qes_core::json::Value& f, dravik_qes_core::worker::SecretBytes& out);
// "field": where the signature goes.
MemberRead read_field_member(const dravik_qes_core::json::Value& f, dravik_qes_core::pades::PlacementInput& out);
// "appearance": the wire record, converted to the policy the engine draws.
MemberRead read_appearance_member(const dravik_qes_core::json::Value& f,
                                  dravik_qes_core::appearance::AppearancePolicy& out);
// "timestamp_source": null or one of the tagged sources.
MemberRead read_timestamp_source_member(const dravik_qes_core::json::Value& f, std::optional<TimestampSource>& out);

}  // namespace dravik_zozo_derez::sign
