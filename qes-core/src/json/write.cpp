#include "json/write.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace dravik_qes_core::json {
namespace {

// Shortest round-trip text of a double in Python's repr() layout, which is what
// json.dumps writes: fixed notation for decimal exponents -4..15, otherwise
// "d.ddde+XX"; integral values keep ".0".
std::string format_double(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, end);  // like "-1.2345e+02"
  bool neg = !sci.empty() && sci[0] == '-';
  if (neg) sci.erase(0, 1);
  auto epos = sci.find('e');
  std::string mant = sci.substr(0, epos);
  int exp = std::atoi(sci.c_str() + epos + 1);
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  std::string out;
  if (exp >= -5 + 1 && exp < 16) {
    // decimal point after position exp+1 of the digit string
    int point = exp + 1;
    if (point <= 0) {
      out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
      out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
    } else {
      out = digits.substr(0, static_cast<std::size_t>(point)) + "." +
            digits.substr(static_cast<std::size_t>(point));
    }
  } else {
    out = digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char e[16];
    std::snprintf(e, sizeof e, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    out += e;
  }
  return neg ? "-" + out : out;
}

void write_scalar(const Value& v, std::string& out) {
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d)) throw std::invalid_argument("non-finite number");
    out += format_double(d);
    return;
  }
  // Strings (escaping, UTF-8 validation), integers, booleans and null.
  out += v.dump(-1, ' ', false, Value::error_handler_t::strict);
}

void write_value(const Value& v, std::string& out, int indent, int level) {
  const bool pretty = indent >= 0;
  auto newline = [&](int lvl) {
    out += '\n';
    out.append(static_cast<std::size_t>(indent * lvl), ' ');
  };
  if (v.is_object()) {
    if (v.empty()) {
      out += "{}";
      return;
    }
    out += '{';
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out += ',';
      first = false;
      if (pretty) newline(level + 1);
      out += Value(it.key()).dump(-1, ' ', false, Value::error_handler_t::strict);
      out += pretty ? ": " : ":";
      write_value(it.value(), out, indent, level + 1);
    }
    if (pretty) newline(level);
    out += '}';
  } else if (v.is_array()) {
    if (v.empty()) {
      out += "[]";
      return;
    }
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ',';
      first = false;
      if (pretty) newline(level + 1);
      write_value(e, out, indent, level + 1);
    }
    if (pretty) newline(level);
    out += ']';
  } else {
    write_scalar(v, out);
  }
}

std::expected<std::string, WriteError> dump_with(const Value& value, int indent) {
  std::string out;
  try {
    write_value(value, out, indent, 0);
  } catch (const std::exception& e) {
    return std::unexpected(WriteError{std::string("json: ") + e.what()});
  }
  return out;
}

}  // namespace

std::expected<std::string, WriteError> dump_compact(const Value& value) {
  return dump_with(value, -1);
}

std::expected<std::string, WriteError> dump_pretty(const Value& value) {
  return dump_with(value, 2);
}

}  // namespace dravik_qes_core::json
