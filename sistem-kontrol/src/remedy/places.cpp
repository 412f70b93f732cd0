// Filling the places into fixed texts.
#include "remedy/places.h"

#include <array>
#include <utility>

namespace dravik_sistem_kontrol::remedy {

std::string fill_places(std::string_view text, const ProductPlaces& places) {
  const std::array<std::pair<std::string_view, const std::string*>, 5> marks = {{
      {"{web}", &places.web},
      {"{api}", &places.api},
      {"{status}", &places.status},
      {"{app}", &places.app},
      {"{support}", &places.support},
  }};
  std::string out;
  out.reserve(text.size() + 32);
  std::size_t i = 0;
  while (i < text.size()) {
    bool replaced = false;
    if (text[i] == '{') {
      for (const auto& [mark, value] : marks) {
        // Inserted values are not scanned again, so a place that itself contains "{api}" stays
        // literal. With web = "a.b", "{web}/x" becomes "a.b/x" as i jumps from 0 to 5.
        if (text.substr(i, mark.size()) == mark) {
          out += *value;
          i += mark.size();
          replaced = true;
          break;
        }
      }
    }
    // An unknown mark such as "{foo}" or a cut-off "{we" ends up here too, its brace copied like
    // other bytes.
    if (!replaced) out.push_back(text[i++]);
  }
  return out;
}

}  // namespace dravik_sistem_kontrol::remedy
