// Overwriting argument texts and parsed argument values with zeros before release.
#pragma once

#include <string>

#include "json/strict.h"

namespace dravik_zozo_derez::ipc {

// Zeroes the whole buffer (up to its capacity) and empties the text.
void wipe(std::string& text);

// Zeroes every string value inside the value (keys are names, not secrets) and leaves null.
void wipe(dravik_qes_core::json::Value& value);

}  // namespace dravik_zozo_derez::ipc
