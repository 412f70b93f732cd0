#include "json/write.h"

#include "json/plain_run.h"
#include "json/record_text.h"

#include <charconv>
#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <vector>

namespace dravik_qes_core::json {
namespace {

enum class NumberStyle { Python, Record };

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

// The shortest digits of |v| and the position of the decimal point: the value
// is 0.d1d2... x 10^point.
void shortest_digits(double v, std::string& digits, int& point, bool& negative) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, end);
  negative = !sci.empty() && sci[0] == '-';
  if (negative) sci.erase(0, 1);
  auto epos = sci.find('e');
  digits.clear();
  for (char c : sci.substr(0, epos))
    if (c != '.') digits += c;
  point = std::atoi(sci.c_str() + epos + 1) + 1;
}

void write_scalar(const Value& v, std::string& out, NumberStyle style) {
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d)) throw std::invalid_argument("non-finite number");
    out += style == NumberStyle::Record ? record_number_text(d) : format_double(d);
    return;
  }
  // Strings (escaping, UTF-8 validation), integers, booleans and null.
  out += v.dump(-1, ' ', false, Value::error_handler_t::strict);
}

void write_value(const Value& v, std::string& out, int indent, int level, NumberStyle style) {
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
      write_value(it.value(), out, indent, level + 1, style);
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
      write_value(e, out, indent, level + 1, style);
    }
    if (pretty) newline(level);
    out += ']';
  } else {
    write_scalar(v, out, style);
  }
}

// JSON string escaping of the canonical form: quotation mark, reverse solidus
// and control characters only; every other byte as it is. Runs of plain bytes
// are handed on at once, since image data makes these strings megabytes long.
template <typename Out>
void append_canonical_string(std::string_view s, Out& out) {
  out("\"");
  const char* const begin = s.data();
  const char* const end = begin + s.size();
  std::size_t run = 0;
  for (const char* p = plain_run_end(begin, end, false); p != end; p = plain_run_end(p + 1, end, false)) {
    const std::size_t i = static_cast<std::size_t>(p - begin);
    const auto c = static_cast<unsigned char>(*p);
    out(s.substr(run, i - run));
    switch (c) {
      case '"': out("\\\""); break;
      case '\\': out("\\\\"); break;
      case '\b': out("\\b"); break;
      case '\t': out("\\t"); break;
      case '\n': out("\\n"); break;
      case '\f': out("\\f"); break;
      case '\r': out("\\r"); break;
      default: {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out(std::string_view(buf));
      }
    }
    run = i + 1;
  }
  out(s.substr(run));
  out("\"");
}

template <typename Out>
void write_canonical(const Value& v, Out& out) {
  if (v.is_object()) {
    std::vector<const std::string*> names;
    names.reserve(v.size());
    for (auto it = v.begin(); it != v.end(); ++it) names.push_back(&it.key());
    // std::string compares as unsigned bytes, which is UTF-8 code point order.
    std::sort(names.begin(), names.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
    out("{");
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) out(",");
      append_canonical_string(*names[i], out);
      out(":");
      write_canonical(v.at(*names[i]), out);
    }
    out("}");
  } else if (v.is_array()) {
    out("[");
    bool first = true;
    for (const auto& e : v) {
      if (!first) out(",");
      first = false;
      write_canonical(e, out);
    }
    out("]");
  } else if (v.is_number_float()) {
    double d = v.get<double>();
    out(std::isfinite(d) ? record_number_text(d) : std::string("null"));
  } else if (v.is_string()) {
    append_canonical_string(v.get_ref<const std::string&>(), out);
  } else {
    out(v.dump(-1, ' ', false, Value::error_handler_t::replace));
  }
}

// Appends what it is handed to one string.
struct StringOut {
  std::string& text;
  void operator()(std::string_view piece) { text.append(piece); }
};

std::expected<std::string, WriteError> dump_with(const Value& value, int indent, NumberStyle style) {
  std::string out;
  try {
    write_value(value, out, indent, 0, style);
  } catch (const std::exception& e) {
    return std::unexpected(WriteError{std::string("json: ") + e.what()});
  }
  return out;
}

}  // namespace

std::string record_number_text(double v) {
  std::string digits;
  int m = 0;
  bool negative = false;
  shortest_digits(v, digits, m, negative);
  const int n = static_cast<int>(digits.size());
  const int k = m - n;
  std::string out;
  if (k >= 0 && m <= 16) {
    out = digits + std::string(static_cast<std::size_t>(k), '0') + ".0";
  } else if (m > 0 && m <= 16) {
    out = digits.substr(0, static_cast<std::size_t>(m)) + "." + digits.substr(static_cast<std::size_t>(m));
  } else if (m > -5 && m <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-m), '0') + digits;
  } else if (n == 1) {
    out = digits + "e" + std::to_string(m - 1);
  } else {
    out = digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(m - 1);
  }
  return negative ? "-" + out : out;
}

std::expected<std::string, WriteError> dump_compact(const Value& value) {
  return dump_with(value, -1, NumberStyle::Python);
}

std::expected<std::string, WriteError> dump_pretty(const Value& value) { return dump_with(value, 2, NumberStyle::Python); }

std::expected<std::string, WriteError> dump_record_compact(const Value& value) {
  return dump_with(value, -1, NumberStyle::Record);
}

std::expected<std::string, WriteError> dump_record_pretty(const Value& value) {
  return dump_with(value, 2, NumberStyle::Record);
}

std::string canonical_json(const Value& value) {
  std::string text;
  StringOut out{text};
  write_canonical(value, out);
  return text;
}

void canonical_json_to(const Value& value, const TextSink& sink) { write_canonical(value, sink); }

void canonical_string_to(std::string_view text, const TextSink& sink) { append_canonical_string(text, sink); }

}  // namespace dravik_qes_core::json
