// The trust material a signing flow hands to its timestamp step: two certificate lists and an optional third.
#pragma once

#include <optional>
#include <vector>

#include "trust/chain.h"

namespace dravik_zozo_derez::trust_store {

struct TrustLists {
  std::vector<dravik_qes_core::trust::Der> first;
  // In one use: the timestamp anchors followed by approved_extra_root_ders().
  std::vector<dravik_qes_core::trust::Der> second;
  std::optional<std::vector<dravik_qes_core::trust::Der>> third;
};

// The record with its third list replaced by `third` (the old one is dropped).
TrustLists set_third_list(TrustLists lists, std::vector<dravik_qes_core::trust::Der> third);

}  // namespace dravik_zozo_derez::trust_store
