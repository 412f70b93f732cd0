// The list tests of the qualified-certificate decisions: plain membership, the BTK qualified arc and the EU/EEA countries.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dravik_qes_core::trust {

// True when one element equals `text` exactly.
bool list_contains(const std::vector<std::string>& list, std::string_view text);

// True when one element is the BTK qualified-certificate policy arc or lies below it.
bool any_in_btk_nes_arc(const std::vector<std::string>& list);

// True when one element is not an EU or EEA country code (exact, case-sensitive); false for an empty list.
bool any_outside_eu_eea(const std::vector<std::string>& list);

}  // namespace dravik_qes_core::trust
