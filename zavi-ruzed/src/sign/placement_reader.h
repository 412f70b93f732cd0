// The reader of a signature placement (`field` of the sign requests): page, rectangle, role and page geometry.
#pragma once

#include <expected>
#include <string>

#include "json/strict.h"
#include "pades/placement.h"

namespace dravik_zozo_derez::sign {

// A PlacementInput from its object form (role_name, page, rect_fraction,
// page_geom; role_name may be missing or null) or from an array of exactly
// these four values. `page` takes a non-negative whole number only. Failures
// are the reader's English texts naming the field and what was expected.
std::expected<dravik_qes_core::pades::PlacementInput, std::string> read_placement_input(
    const dravik_qes_core::json::Value& v);

}  // namespace dravik_zozo_derez::sign
