/*
 * Writes the per-run state as a "state" entry and reads it back. Each signature becomes one object
 * of five booleans, and the reader fills the same five through a table of pointers, so both
 * directions share the name list. The first failing read ends the whole read and its error is
 * passed up, so no partly filled state is returned.
 */
#include "verify/process_state_json.h"

#include <string_view>

#include "json/record_read.h"
#include "verify/report_json.h"
#include "verify/report_names.h"

namespace dravik_qes_core::verify {
namespace {

// The position ties a name to its flag: the pointer table in deserialize_signature_state and the
// value table in serialize_process_state list the members in this same order. A new flag needs the
// same place in all three, or values land under the wrong key without an error.
constexpr std::string_view kStateFlags[] = {"online_eligible", "ca_online_eligible", "tsa_online_eligible",
                                            "qualified", "timestamp_poe"};

json::Read<bool> read_flag(json::Cursor& c) {
  auto held = c.hold();
  if (!held) return std::unexpected(std::move(held.error()));
  return json::held_bool(*held);
}

json::Read<SignatureState> deserialize_signature_state(json::Cursor& c) {
  SignatureState state;
  bool* flags[] = {&state.online_eligible, &state.ca_online_eligible, &state.tsa_online_eligible, &state.qualified,
                   &state.timestamp_poe};
  auto read = json::read_record(c, {.name = "SignatureState", .fields = kStateFlags, .refuse_unknown = true},
                                [&flags](std::size_t i, json::Cursor& cur) { return json::store(*flags[i], read_flag(cur)); });
  if (!read) return std::unexpected(std::move(read.error()));
  return state;
}

}  // namespace

void serialize_process_state(json::TextWriter& w, const ProcessState& state) {
  w.key("state");
  w.begin_object();
  serialize_verdict_field(w, "overall_floor", state.overall_floor);
  w.key("signatures");
  w.begin_array();
  for (const SignatureState& s : state.signatures) {
    w.begin_object();
    // Same order as kStateFlags, since the loop below pairs name and value by index.
    const bool values[] = {s.online_eligible, s.ca_online_eligible, s.tsa_online_eligible, s.qualified,
                           s.timestamp_poe};
    for (std::size_t i = 0; i < std::size(kStateFlags); ++i) {
      w.key(kStateFlags[i]);
      w.boolean(values[i]);
    }
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

json::Read<std::vector<SignatureState>> deserialize_signature_states(json::Cursor& c) {
  return json::read_list<SignatureState>(c, deserialize_signature_state);
}

json::Read<ProcessState> deserialize_process_state(json::Cursor& c) {
  static constexpr std::string_view kFields[] = {"overall_floor", "signatures"};
  static constexpr std::string_view kOptional[] = {"overall_floor"};
  ProcessState state;
  auto read = json::read_record(
      c, {.name = "ProcessState", .fields = kFields, .optional = kOptional, .refuse_unknown = true, .array_min = 2},
      [&state](std::size_t i, json::Cursor& cur) -> json::Read<void> {
        // The index is the position in kFields, so 0 is "overall_floor" and the one other value is
        // "signatures".
        if (i == 0) return json::store(state.overall_floor, deserialize_optional_enumeration<VerdictTr>(cur));
        return json::store(state.signatures, deserialize_signature_states(cur));
      });
  if (!read) return std::unexpected(std::move(read.error()));
  return state;
}

}  // namespace dravik_qes_core::verify
