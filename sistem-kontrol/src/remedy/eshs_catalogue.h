// The catalogue of certificate providers that the system-check window offers
// when no card software is found: each with its help page and install steps.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/strict.h"
#include "remedy/places.h"

namespace dravik_sistem_kontrol::remedy {

struct EshsOption {
  std::string id;
  std::string name;
  std::optional<std::string> url;  // none for "other"
  std::vector<std::string> steps;  // always four
};

// The eight entries in their fixed order; the last is "other".
std::vector<EshsOption> eshs_options(const ProductPlaces& places);

// [{"id","name","url","steps":[...]}...], url null for "other".
dravik_qes_core::json::Value eshs_options_json(const std::vector<EshsOption>& options);

}  // namespace dravik_sistem_kontrol::remedy
