/*
 * Reads a signature placement by having visit_struct hand each field to a lambda that decodes it
 * into one PlacementInput, then checks that the required fields were seen.
 */
#include "sign/placement_reader.h"

#include <cstdint>
#include <string_view>

#include "appearance/policy.h"
#include "json/describe.h"
#include "json/struct_read.h"

namespace dravik_zozo_derez::sign {

namespace json = dravik_qes_core::json;
namespace appearance = dravik_qes_core::appearance;
using dravik_qes_core::pades::PlacementInput;

std::expected<PlacementInput, std::string> read_placement_input(const json::Value& v) {
  // The position of a name here is the index used by the switch and by the check after it, so the
  // three must change together.
  static constexpr std::string_view kNames[] = {"role_name", "page", "rect_fraction", "page_geom"};
  static constexpr json::StructShape kShape{"PlacementInput", kNames, 4};
  PlacementInput out;
  auto present = json::visit_struct(v, kShape, [&](std::size_t i, const json::Value& f) -> std::expected<void, std::string> {
    switch (i) {
      case 0:
        if (f.is_null()) return {};
        if (!f.is_string()) return std::unexpected(json::invalid_type_text(f, "a string"));
        out.role = f.get<std::string>();
        return {};
      case 1:
        if (f.is_number_unsigned()) {
          out.page = f.get<std::uint64_t>();
          return {};
        }
        // A negative whole number such as -1 gets the invalid-value text, while 1.5 or a string
        // gets the invalid-type text.
        if (f.is_number_integer()) return std::unexpected(json::invalid_value_text(f, "u64"));
        return std::unexpected(json::invalid_type_text(f, "u64"));
      case 2: {
        auto r = appearance::decode_fraction_rect(f);
        if (!r) return std::unexpected(r.error());
        out.rect = *r;
        return {};
      }
      default: {
        auto g = appearance::decode_page_geom(f);
        if (!g) return std::unexpected(g.error());
        out.geom = *g;
        return {};
      }
    }
  });
  if (!present) return std::unexpected(present.error());
  // Starts at 1 because role_name may be absent, in which case out.role keeps its default.
  for (std::size_t i = 1; i < 4; ++i) {
    if (!(*present)[i]) return std::unexpected(json::missing_field_text(kNames[i]));
  }
  return out;
}

}  // namespace dravik_zozo_derez::sign
