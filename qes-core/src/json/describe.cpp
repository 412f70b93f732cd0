/*
 * Turns JSON values and parser failures into message text. For values, one of two renderings, with
 * the content or with the kind alone, is wrapped in a sentence together with what the caller
 * expected. For failures, parse_error_text searches the parser's message for fixed phrases, so it
 * depends on the wording used by library_reader.cpp and by the JSON library; a changed phrase
 * there ends up in a different branch here. No state is kept between calls.
 */
#include "json/describe.h"

#include <cstdlib>

#include "json/record_text.h"

namespace dravik_qes_core::json {

std::string unexpected_text(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Value::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    // Unsigned values are fetched through their own type: 18446744073709551615 read as a signed
    // 64-bit integer would print as -1.
    case Value::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Value::value_t::number_float:
      return "floating point `" + record_number_text(v.get<double>()) + "`";
    case Value::value_t::string:
      // dump supplies the quotes and escapes; the replace handler substitutes invalid UTF-8
      // instead of throwing while an error is being described.
      return "string " + v.dump(-1, ' ', false, Value::error_handler_t::replace);
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string kind_text(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return "boolean";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
      return "integer";
    case Value::value_t::number_float:
      return "floating point";
    case Value::value_t::string:
      return "string";
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type_kind_text(const Value& v, std::string_view expected) {
  return "invalid type: " + kind_text(v) + ", expected " + std::string(expected);
}

std::string invalid_type_text(const Value& v, std::string_view expected) {
  return "invalid type: " + unexpected_text(v) + ", expected " + std::string(expected);
}

std::string invalid_value_text(const Value& v, std::string_view expected) {
  return "invalid value: " + unexpected_text(v) + ", expected " + std::string(expected);
}

std::string missing_field_text(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

std::string unknown_variant_text(std::string_view text, std::string_view expected) {
  return "unknown variant `" + std::string(text) + "`, expected " + std::string(expected);
}

namespace {

// "line L, column C" inside the library's message.
// The library counts the end of input as one more column; the wording the
// pages know names the column of the last character read.
std::string position_of(const std::string& m, bool at_end) {
  auto at = m.find("at line ");
  if (at == std::string::npos) return "";
  long line = std::strtol(m.c_str() + at + 8, nullptr, 10);
  auto col = m.find("column ", at);
  if (col == std::string::npos) return "";
  long column = std::strtol(m.c_str() + col + 7, nullptr, 10);
  if (at_end && column > 0) --column;
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace

std::string parse_error_text(const ParseError& error) {
  const std::string& m = error.message;
  // Tested first because the message quotes a key from the input, and that key could itself
  // contain one of the phrases searched for below.
  auto dup = m.find("duplicate key \"");
  if (dup != std::string::npos) {
    std::string key = m.substr(dup + 15);
    // Only the closing quote goes, so quotes inside the key stay.
    if (!key.empty() && key.back() == '"') key.pop_back();
    return "duplicate field `" + key + "`";
  }
  const bool at_end = m.find("unexpected end of input") != std::string::npos;
  std::string where = position_of(m, at_end);
  // Must come before the next test: "unexpected end of input" contains "expected end of input", so
  // truncated text would otherwise be reported as trailing characters.
  if (at_end) return "EOF while parsing a value" + where;
  if (m.find("expected end of input") != std::string::npos) return "trailing characters" + where;
  if (m.find("byte-order mark") != std::string::npos) return "expected value at line 1 column 1";
  if (where.empty()) {
    // Range and encoding refusals of the strict reader carry no position.
    std::string text = m.rfind("json: ", 0) == 0 ? m.substr(6) : m;
    return text;
  }
  return "expected value" + where;
}

}  // namespace dravik_qes_core::json
