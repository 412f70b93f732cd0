// The one strict JSON reader for everything that comes from outside the process.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace dravik_qes_core::json {

using Value = nlohmann::ordered_json;

struct ParseError {
  std::string message;  // English, starts with "json: "
};

// Parses one JSON text. Refuses what lenient readers let through: a byte-order
// mark, a key given twice in one object, an integer that does not fit 64 bits,
// a number that overflows a double, invalid UTF-8 in strings, and anything but
// white space after the value. Member order is kept.
std::expected<Value, ParseError> parse_strict(std::string_view text);

}  // namespace dravik_qes_core::json
