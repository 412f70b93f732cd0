// The plain Turkish report of a finished run, for copying into a support
// request and for the support bundle.
#pragma once

#include <string>

#include "engine/check_run.h"
#include "remedy/places.h"

namespace dravik_sistem_kontrol::remedy {

// UTF-8, every line ending in a single line feed; free texts redacted. Never fails.
std::string system_check_text_report(const engine::CheckRun& run, const ProductPlaces& places);

}  // namespace dravik_sistem_kontrol::remedy
