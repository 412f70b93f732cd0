#include "json/text_writer.h"

#include <cmath>

#include <charconv>
#include <cstdio>

#include "json/plain_run.h"
#include "util/utf8.h"

namespace dravik_qes_core::json {
namespace {

// Quotation mark, reverse solidus and control characters escaped as dump_compact escapes them; every other
// byte (UTF-8 included) as it is. Plain runs are copied whole.
void append_escaped(std::string& out, std::string_view s) {
  out += '"';
  const char* const begin = s.data();
  const char* const end = begin + s.size();
  const char* run = begin;
  for (const char* p = plain_run_end(begin, end, false); p != end; p = plain_run_end(p + 1, end, false)) {
    out.append(run, p);
    const auto c = static_cast<unsigned char>(*p);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      }
    }
    run = p + 1;
  }
  out.append(run, end);
  out += '"';
}

}  // namespace

std::string valid_text(std::string_view text) {
  if (util::utf8_valid(text)) return std::string(text);
  return util::utf8_lossy(text);
}

void append_string(std::string& out, std::string_view text) {
  if (util::utf8_valid(text)) {
    append_escaped(out, text);
  } else {
    append_escaped(out, util::utf8_lossy(text));
  }
}

void TextWriter::value_start() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

void TextWriter::begin_object() {
  value_start();
  out_ += '{';
  first_.push_back(true);
}

void TextWriter::end_object() {
  out_ += '}';
  first_.pop_back();
}

void TextWriter::begin_array() {
  value_start();
  out_ += '[';
  first_.push_back(true);
}

void TextWriter::end_array() {
  out_ += ']';
  first_.pop_back();
}

void TextWriter::key(std::string_view name) {
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
  append_string(out_, name);
  out_ += ':';
  after_key_ = true;
}

void TextWriter::string(std::string_view text) {
  value_start();
  append_string(out_, text);
}

void TextWriter::null() {
  value_start();
  out_ += "null";
}

void TextWriter::boolean(bool value) {
  value_start();
  out_ += value ? "true" : "false";
}

void TextWriter::unsigned_number(std::uint64_t value) {
  value_start();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, end);
}

void TextWriter::signed_number(std::int64_t value) {
  value_start();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, end);
}

void TextWriter::float32_number(float value) {
  value_start();
  if (!std::isfinite(value)) {
    out_ += "null";
    return;
  }
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  const std::string_view digits(buf, static_cast<std::size_t>(end - buf));
  out_.append(digits);
  if (digits.find_first_of(".e") == std::string_view::npos) out_ += ".0";
}

}  // namespace dravik_qes_core::json
