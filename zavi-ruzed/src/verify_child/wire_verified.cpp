/*
 * Turns the verification child's result into one JSON object and, on the reading side, back into a
 * checked value. Reading runs from the frame kind through a strict parse and the consistency
 * checks to the merge, and gives nothing at the first step that fails. The merge comes last
 * because it pairs states with signatures by index, and that pairing is complete only once the
 * checks have found equal counts.
 */
#include "verify_child/wire_verified.h"

#include "json/record_read.h"
#include "json/text_writer.h"
#include "verify/bulk_entry_json.h"
#include "verify/process_state_json.h"
#include "verify/report_json.h"
#include "verify/report_names.h"
#include "verify/report_read.h"
#include "verify/udf/document_json.h"
#include "verify_child/frame.h"

namespace dravik_zozo_derez::verify_child {

namespace verify = dravik_qes_core::verify;

std::string serialize_wire_verified(const WireVerified& result) {
  std::string out;
  json::TextWriter w(out);
  w.begin_object();
  verify::serialize_verify_report(w, result.report);
  verify::serialize_process_state(w, result.state);
  // The two view serializers take a pointer, so an empty optional is passed as null; the e-Defter
  // writer takes the optional itself.
  verify::eyp::serialize_eyp_view(w, result.eyp ? &*result.eyp : nullptr);
  verify::udf::serialize_udf_document(w, result.udf ? &*result.udf : nullptr);
  verify::serialize_edefter_field(w, result.edefter);
  w.end_object();
  return out;
}

// The callback's index is the field's position in kFields, so the switch must keep that order:
// "udf" is case 3. "report" and "state" are required because kOptional leaves them out.
json::Read<WireVerified> parse_wire_verified(std::string_view text) {
  static constexpr std::string_view kFields[] = {"report", "state", "eyp", "udf", "edefter"};
  static constexpr std::string_view kOptional[] = {"eyp", "udf", "edefter"};
  json::Cursor c(text);
  WireVerified out;
  auto read = json::read_record(
      c, {.name = "WireVerified", .fields = kFields, .optional = kOptional, .refuse_unknown = true},
      [&out](std::size_t i, json::Cursor& cur) -> json::Read<void> {
        switch (i) {
          case 0: return json::store(out.report, verify::deserialize_verify_report(cur));
          case 1: return json::store(out.state, verify::deserialize_process_state(cur));
          case 2: return json::store(out.eyp, verify::eyp::deserialize_eyp_view(cur));
          case 3: return json::store(out.udf, verify::udf::deserialize_udf_document(cur));
          default: return json::store(out.edefter, verify::deserialize_bulk_verify_entry(cur));
        }
      });
  if (!read) return std::unexpected(std::move(read.error()));
  // A complete record is not enough: the cursor must also finish cleanly behind it, otherwise its
  // error is returned.
  if (auto end = c.finish(); !end) return std::unexpected(std::move(end.error()));
  return out;
}

bool eyp_view_consistent(const EypView& view) {
  if (!view.json.is_object()) return false;
  const auto found = view.json.find("verdict");
  // The type tests come before get_ref, so a missing verdict or one that is a number gives false
  // and is never read as a string.
  if (found == view.json.end() || !found->is_string()) return false;
  return found->get_ref<const std::string&>() == verify::enum_name(view.verdict);
}

std::optional<std::string> wire_verified_refusal(const WireVerified& result) {
  if (result.eyp && !eyp_view_consistent(*result.eyp)) {
    return "verify_child: the e-Yazışma view's json does not repeat its verdict";
  }
  const auto& signatures = result.report.signatures;
  const auto& states = result.state.signatures;
  // Must precede the loop, which indexes both lists by the states' count. Two states for one
  // signature are refused here, before signatures[1] could be read.
  if (states.size() != signatures.size()) {
    return "verify_child: " + std::to_string(states.size()) + " signature states for " +
           std::to_string(signatures.size()) + " signatures";
  }
  for (std::size_t i = 0; i < states.size(); ++i) {
    if (states[i].timestamp_poe && !signatures[i].timestamp) {
      return "verify_child: signature " + std::to_string(i) + " claims a timestamp proof without a timestamp";
    }
  }
  return std::nullopt;
}

void merge_process_state(WireVerified& result) {
  auto& signatures = result.report.signatures;
  const auto& states = result.state.signatures;
  for (std::size_t i = 0; i < signatures.size() && i < states.size(); ++i) {
    verify::SignatureReport& s = signatures[i];
    const verify::SignatureState& state = states[i];
    s.qualified = state.qualified;
    s.online_eligible = state.online_eligible;
    s.tsa_online_eligible = state.tsa_online_eligible;
    s.ca_online_eligible = state.ca_online_eligible;
    // The flag lives inside the timestamp, so a signature without one has nowhere to store it;
    // where there is one, both true and false overwrite what the report said.
    if (s.timestamp) s.timestamp->tsa_revocation_confirmed = state.timestamp_poe;
  }
  result.report.overall_floor = result.state.overall_floor;
}

std::optional<WireVerified> read_wire_verified(std::uint8_t kind, std::string_view payload) {
  if (kind != static_cast<std::uint8_t>(FrameKind::Verified)) return std::nullopt;
  auto parsed = parse_wire_verified(payload);
  if (!parsed) return std::nullopt;
  if (wire_verified_refusal(*parsed)) return std::nullopt;
  merge_process_state(*parsed);
  return std::move(*parsed);
}

}  // namespace dravik_zozo_derez::verify_child
