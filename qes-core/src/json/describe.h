// Reader descriptions in the one wording the pages recognise: "invalid type: …, expected …",
// "missing field `…`", "… at line L column C", "EOF while parsing …".
#pragma once

#include <string>
#include <string_view>

#include "json/strict.h"

namespace dravik_qes_core::json {

// What a value is, as a type error names it: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string unexpected_text(const Value& v);

// Only the kind of a value, never its content: "null", "boolean", "integer",
// "floating point", "string", "sequence", "map". For readers whose values may
// be secret (a PIN must not reach a message, a page or a log).
std::string kind_text(const Value& v);
// "invalid type: <kind>, expected <expected>".
std::string invalid_type_kind_text(const Value& v, std::string_view expected);

// "invalid type: <what>, expected <expected>".
std::string invalid_type_text(const Value& v, std::string_view expected);
// "invalid value: <what>, expected <expected>" (right type, out of range).
std::string invalid_value_text(const Value& v, std::string_view expected);
// "missing field `<name>`".
std::string missing_field_text(std::string_view name);
// "unknown variant `<text>`, expected <list>".
std::string unknown_variant_text(std::string_view text, std::string_view expected);

// The strict reader's failure in the same wording: "EOF while parsing a value
// at line L column C", "trailing characters at line L column C",
// "duplicate field `k`" or "expected value at line L column C".
std::string parse_error_text(const ParseError& error);

}  // namespace dravik_qes_core::json
