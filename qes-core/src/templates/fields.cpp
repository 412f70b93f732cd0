/*
 * Converts single JSON members to C++ values and gives the reader's error text when the type or
 * range does not fit. The decoders pass these errors on unchanged, so the wording here reaches the
 * caller. f64_value goes the other way, for writing.
 */
#include "templates/fields.h"

#include <cmath>

#include "json/describe.h"

namespace dravik_qes_core::templates {

std::expected<std::uint32_t, std::string> read_u32(const json::Value& v) {
  if (v.is_number_unsigned()) {
    // Tested at 64 bits before the cast; otherwise 4294967296 would become 0. A number written
    // with a fraction is neither kind of integer and ends in the type error below.
    if (v.get<std::uint64_t>() > 0xFFFFFFFFull) return std::unexpected(json::invalid_value_text(v, "u32"));
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  }
  if (v.is_number_integer()) {
    std::int64_t n = v.get<std::int64_t>();
    if (n < 0 || n > 0xFFFFFFFFll) return std::unexpected(json::invalid_value_text(v, "u32"));
    return static_cast<std::uint32_t>(n);
  }
  return std::unexpected(json::invalid_type_text(v, "u32"));
}

std::expected<double, std::string> read_f64(const json::Value& v) {
  // Whole numbers pass as well, so 3 is read as 3.0.
  if (!v.is_number()) return std::unexpected(json::invalid_type_text(v, "f64"));
  return v.get<double>();
}

std::expected<std::string, std::string> read_text(const json::Value& v) {
  if (!v.is_string()) return std::unexpected(json::invalid_type_text(v, "a string"));
  return v.get<std::string>();
}

std::expected<std::optional<std::string>, std::string> read_opt_text(const json::Value& v) {
  if (v.is_null()) return std::optional<std::string>{};
  if (!v.is_string()) return std::unexpected(json::invalid_type_text(v, "a string"));
  return std::optional<std::string>(v.get<std::string>());
}

json::Value f64_value(double d) {
  // JSON has no form for NaN or infinity.
  if (!std::isfinite(d)) return json::Value(nullptr);
  return json::Value(d);
}

}  // namespace dravik_qes_core::templates
