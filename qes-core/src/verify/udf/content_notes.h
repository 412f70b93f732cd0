// Raising render notes on a document: each note once, in the order first raised, with `incomplete` kept up.
#pragma once

#include "verify/udf/model.h"

namespace dravik_qes_core::verify::udf {

void udf_add_note(UdfDocument& document, UdfRenderNote note);

}  // namespace dravik_qes_core::verify::udf
