/*
 * Answers membership questions about lists of identifiers and country codes by exact text
 * comparison. An empty list gives false in each test, so callers must treat missing data
 * separately where it matters.
 */
#include "trust/qc_lists.h"

#include <algorithm>
#include <array>

namespace dravik_qes_core::trust {
namespace {

constexpr std::string_view kBtkNesPolicy = "2.16.792.1.61.0.1.5070.1.1";

// Greece appears under both of its codes.
constexpr std::array<std::string_view, 31> kEuEea = {"AT", "BE", "BG", "HR", "CY", "CZ", "DK", "EE",
                                                     "FI", "FR", "DE", "GR", "EL", "HU", "IE", "IT",
                                                     "LV", "LT", "LU", "MT", "NL", "PL", "PT", "RO",
                                                     "SK", "SI", "ES", "SE", "IS", "LI", "NO"};

bool in_btk_nes_arc(std::string_view oid) {
  if (oid == kBtkNesPolicy) return true;
  // The dot keeps a longer last number from passing as a child: an identifier ending in 5070.1.10
  // starts with the same text but is no part of the arc. The length test must come first to keep
  // the index in range.
  return oid.size() > kBtkNesPolicy.size() && oid.starts_with(kBtkNesPolicy) && oid[kBtkNesPolicy.size()] == '.';
}

}  // namespace

bool list_contains(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

bool any_in_btk_nes_arc(const std::vector<std::string>& list) {
  return std::any_of(list.begin(), list.end(), [](const std::string& s) { return in_btk_nes_arc(s); });
}

bool any_outside_eu_eea(const std::vector<std::string>& list) {
  return std::any_of(list.begin(), list.end(), [](const std::string& s) {
    // One foreign code is enough: "DE" with "US" gives true, and so does a lower-case "de".
    return std::find(kEuEea.begin(), kEuEea.end(), s) == kEuEea.end();
  });
}

}  // namespace dravik_qes_core::trust
