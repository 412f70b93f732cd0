// A fast reader for well-formed JSON: it scans long strings in runs and builds
// the value directly. It never describes a failure: whatever it does not accept
// (an error, an integer beyond 64 bits, a float out of range, deep nesting)
// is left to the library reader, whose wording the callers and pages know.
#pragma once

#include <optional>
#include <string_view>

#include "json/strict.h"

namespace dravik_qes_core::json {

// The value that parse_strict's library reader would return for `text`, or no
// value when that reader must decide. Never accepts what that reader refuses,
// and gives the same value kinds: integers without a sign as unsigned, with a
// "-" as signed, everything with a fraction or exponent as a double.
std::optional<Value> quick_parse(std::string_view text);

}  // namespace dravik_qes_core::json
