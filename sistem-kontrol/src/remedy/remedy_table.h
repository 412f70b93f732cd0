// The 24 remedies (code name, help slug, title, explanation, steps) and the
// step labels, as fixed texts in which the product's places are still marks.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "engine/outcome.h"
#include "engine/step_id.h"
#include "remedy/places.h"

namespace dravik_sistem_kontrol::remedy {

struct RemedyEntry {
  std::string_view code_name;  // "INTERNET_YOK"
  std::string_view slug;       // "internet-yok"
  std::string_view title;
  std::string_view body;
  std::vector<std::string_view> steps;  // two to four
};

// The whole table in code order.
const std::array<RemedyEntry, engine::kRemedyCount>& remedy_table();

const RemedyEntry& remedy_entry(engine::RemedyCode code);

// The help link of a code: "https://" + web + "/yardim/sistem-kontrolu/" + slug.
std::string remedy_help_link(engine::RemedyCode code, const ProductPlaces& places);

// The label of a step, with its places filled in.
std::string step_label(engine::CheckItemId id, const ProductPlaces& places);

}  // namespace dravik_sistem_kontrol::remedy
