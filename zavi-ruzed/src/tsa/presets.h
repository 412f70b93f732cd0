// The built-in list of time-stamping authorities the page offers for direct timestamps.
#pragma once

#include <string>
#include <vector>

#include "json/strict.h"

namespace dravik_zozo_derez::tsa {

struct TsaPreset {
  std::string id;
  std::string label;
  std::string url;
  std::string category;  // "qualified" or "free"
  bool qualified = false;
  bool auth_required = false;
  std::string note_tr;
};

// The 21 rows, in their fixed order; built anew on every call.
std::vector<TsaPreset> tsa_presets();
dravik_qes_core::json::Value tsa_presets_json(const std::vector<TsaPreset>& presets);

}  // namespace dravik_zozo_derez::tsa
