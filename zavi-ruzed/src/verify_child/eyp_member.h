// The e-Yazışma view as it travels in the child's result: the package verdict and the view's JSON.
#pragma once

#include <optional>

#include "json/cursor.h"
#include "json/strict.h"
#include "json/text_writer.h"
#include "verify/report.h"

namespace dravik_zozo_derez::verify_child {

namespace json = dravik_qes_core::json;

struct EypView {
  dravik_qes_core::verify::SimpleVerdict verdict = dravik_qes_core::verify::SimpleVerdict::Indeterminate;
  dravik_qes_core::json::Value json;
};

// The entry "eyp": the view, or null.
void serialize_eyp_member(dravik_qes_core::json::TextWriter& writer, const std::optional<EypView>& view);
// null gives none; an object with "verdict" and "json" (both required, nothing else) or the array of the two.
dravik_qes_core::json::Read<std::optional<EypView>> deserialize_eyp_member(dravik_qes_core::json::Cursor& cursor);
// The view's JSON repeats the view's own verdict as its member "verdict".
bool eyp_view_consistent(const EypView& view);

}  // namespace dravik_zozo_derez::verify_child
