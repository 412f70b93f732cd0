// The verification child's result record and its reading back on the desktop side: the report, the
// per-signature state, and at most one of the e-Yazışma view, the UDF document and the e-Defter rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/cursor.h"
#include "verify/bulk_entry.h"
#include "verify/report.h"
#include "verify/udf/model.h"
#include "verify/eyp/view_json.h"

namespace dravik_zozo_derez::verify_child {

namespace json = dravik_qes_core::json;
using dravik_qes_core::verify::eyp::EypView;

struct WireVerified {
  dravik_qes_core::verify::VerifyReport report;
  dravik_qes_core::verify::ProcessState state;
  std::optional<EypView> eyp;
  std::optional<dravik_qes_core::verify::udf::UdfDocument> udf;
  std::optional<std::vector<dravik_qes_core::verify::BulkVerifyEntry>> edefter;
};

// The child's kind 11 payload: every key, absent views as null.
std::string serialize_wire_verified(const WireVerified& result);

// The JSON alone, with the reader's error.
json::Read<WireVerified> parse_wire_verified(std::string_view text);
// The checks the parent makes before it trusts a read result: the view repeats its verdict, one state per
// signature, no timestamp proof claimed for a signature without a timestamp. Gives the reason of a refusal.
std::optional<std::string> wire_verified_refusal(const WireVerified& result);
// The e-Yazışma view's json repeats the view's own verdict as its member "verdict".
bool eyp_view_consistent(const EypView& view);
// Copies the per-signature flags of `state` into the report's signatures and the floor beside the report.
void merge_process_state(WireVerified& result);

// The checked, merged result of a result frame; none when the frame is not kind 11 or any step refuses it.
std::optional<WireVerified> read_wire_verified(std::uint8_t kind, std::string_view payload);

}  // namespace dravik_zozo_derez::verify_child
