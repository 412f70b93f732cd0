// The JSON of page rows and of the three events of a run, members in their
// fixed order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/step_id.h"
#include "json/strict.h"
#include "remedy/row_view.h"

namespace dravik_sistem_kontrol::remedy {

// Writes the member "id" with the step's JSON name; rows and the window's step list share it.
void serialize_check_id_field(dravik_qes_core::json::Value& object, engine::CheckItemId id);

// {"id","label","status","detail","raw","elapsedMs","fromPreviousRun","remedy"[,"tone"]};
// an absent raw, time or remedy is null, an absent tone is left out.
dravik_qes_core::json::Value check_row_json(const CheckRow& row);

// {"generation","rows"}: the answer of a run and the "system-check-done" payload.
dravik_qes_core::json::Value check_rows_json(std::uint64_t generation, const std::vector<CheckRow>& rows);

// {"generation","ids"}: the "system-check-started" payload.
dravik_qes_core::json::Value check_started_json(std::uint64_t generation,
                                                const std::vector<engine::CheckItemId>& ids);

// {"generation","view"}: the "system-check-result" payload.
dravik_qes_core::json::Value check_result_json(std::uint64_t generation, const CheckRow& row);

// The compact text of a value built above. Texts are made valid UTF-8 first,
// so writing cannot fail.
std::string row_json_text(const dravik_qes_core::json::Value& value);

}  // namespace dravik_sistem_kontrol::remedy
