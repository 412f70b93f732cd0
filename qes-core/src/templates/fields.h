// Strict member readers shared by the record, person and bundle decoders, with the reader's wording.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "json/strict.h"

namespace dravik_qes_core::templates {

// Members a record does not name, kept by name in byte order.
using ExtraMembers = std::map<std::string, json::Value>;

std::expected<std::uint32_t, std::string> read_u32(const json::Value& v);
std::expected<double, std::string> read_f64(const json::Value& v);
std::expected<std::string, std::string> read_text(const json::Value& v);
// Null gives none.
std::expected<std::optional<std::string>, std::string> read_opt_text(const json::Value& v);

// A float member as a JSON value: the number itself, or null when not finite.
json::Value f64_value(double d);

}  // namespace dravik_qes_core::templates
