// The JSON form of the child's per-run state: the verdict floor and one set of flags per signature. Unlike
// the report records, both records refuse keys they do not name, since the child and the parent are one
// program and an unknown key can only mean a damaged frame.
#pragma once

#include <vector>

#include "json/cursor.h"
#include "json/text_writer.h"
#include "verify/report.h"

namespace dravik_qes_core::verify {

// The entry "state": {"overall_floor":…,"signatures":[{five flags}…]}, every key written.
void serialize_process_state(json::TextWriter& writer, const ProcessState& state);

// A ProcessState object (or the array of its two values); "signatures" required, "overall_floor" missing or
// null for none.
json::Read<ProcessState> deserialize_process_state(json::Cursor& cursor);
// The "signatures" list of a ProcessState: an array of the five-flag records, each an object or an array of
// five booleans.
json::Read<std::vector<SignatureState>> deserialize_signature_states(json::Cursor& cursor);

}  // namespace dravik_qes_core::verify
