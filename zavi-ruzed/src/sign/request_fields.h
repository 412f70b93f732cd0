// Members that the card and the mobile signing requests both carry, each read into its record.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "appearance/policy.h"
#include "json/strict.h"
#include "pades/placement.h"
#include "sign/timestamp_source.h"

namespace dravik_zozo_derez::sign {

using MemberRead = std::expected<void, std::string>;

// "field": where the signature goes.
MemberRead read_field_member(const dravik_qes_core::json::Value& f, dravik_qes_core::pades::PlacementInput& out);
// "appearance": the wire record, converted to the policy the engine draws.
MemberRead read_appearance_member(const dravik_qes_core::json::Value& f,
                                  dravik_qes_core::appearance::AppearancePolicy& out);
// "timestamp_source": null or one of the tagged sources.
MemberRead read_timestamp_source_member(const dravik_qes_core::json::Value& f, std::optional<TimestampSource>& out);

}  // namespace dravik_zozo_derez::sign
