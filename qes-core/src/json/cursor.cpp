/*
 * Reads JSON text in one forward pass, either stepwise through open objects and arrays or a whole
 * value at a time, built by `hold` or passed over by `skip`. All of it shares one position and one
 * error slot: the first error stays, and later reads return it again. Open containers sit on a
 * frame stack, and after each key or element the caller must consume the value before asking for
 * the next one. A container is closed by the `next_key` or `next_element` call that reports its
 * end, and `finish` then checks that nothing is left open or unread. The `held_` functions turn a
 * held value into a typed one and report a mismatch at the byte where that value began.
 */
#include "json/cursor.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "json/describe.h"
#include "json/plain_run.h"
#include "json/text_chars.h"
#include "json/utf8_scan.h"
#include "util/utf8.h"

namespace dravik_qes_core::json {
namespace {

// The error goes to the caller only and not into the cursor's error slot, so the cursor can still
// read on. The path starts empty and is filled by `in_key` and `in_index` on the way out.
std::unexpected<ReadError> refuse(const Held& held, std::string message) {
  return std::unexpected(ReadError{std::move(message), {}, held.offset});
}

// For a number text whose value is out of a double's range: true when its magnitude is below one (an
// underflow), from the place of its first significant digit and its exponent.
bool below_one_magnitude(const char* p, const char* end) {
  // The text has already passed the number grammar, so only the sign, digits, point and exponent
  // need telling apart. For "0.001e-400" the place is -2 and the sum -402, an underflow; for
  // "12e400" the place is 2 and the sum 402, an overflow.
  if (*p == '-') ++p;
  long long place = 0;  // decimal exponent of the first significant digit, plus one
  bool seen_digit = false;
  bool after_point = false;
  for (; p < end && *p != 'e' && *p != 'E'; ++p) {
    if (*p == '.') {
      after_point = true;
    } else if (!seen_digit && *p == '0') {
      if (after_point) --place;
    } else {
      seen_digit = true;
      if (!after_point) ++place;
    }
  }
  // Nothing but zeros is zero, whatever the exponent says.
  if (!seen_digit) return true;
  long long exponent = 0;
  bool negative = false;
  if (p < end) {
    ++p;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // The cap keeps a very long run of exponent digits from overflowing while leaving the sign of
    // the sum clear.
    for (; p < end; ++p) exponent = std::min<long long>(exponent * 10 + (*p - '0'), 1'000'000'000LL);
  }
  return place + (negative ? -exponent : exponent) <= 0;
}

}  // namespace

// Paths grow from the inside out, each level putting its own part in front. An empty path becomes
// "[2]" through `in_index(2)`, then "items[2]" and "order.items[2]" through two `in_key` calls; no
// dot goes before a bracket.
ReadError ReadError::in_key(std::string_view key) && {
  if (path.empty() || path.front() == '[') {
    path.insert(0, key);
  } else {
    path.insert(0, std::string(key) + ".");
  }
  return std::move(*this);
}

ReadError ReadError::in_index(std::size_t index) && {
  // The dot is needed only when a key follows: "name" becomes "[2].name", while "[0]" becomes
  // "[2][0]".
  path.insert(0, "[" + std::to_string(index) + "]" + (path.empty() || path.front() == '[' ? "" : "."));
  return std::move(*this);
}

// An error with no path leaves that part out; otherwise the text looks like "json: items[2]:
// expected value at byte 41".
std::string read_error_text(const ReadError& error) {
  std::string text = "json: ";
  if (!error.path.empty()) text += error.path + ": ";
  return text + error.message + " at byte " + std::to_string(error.offset);
}

// Only pointers into the text are kept, so the text must outlive the cursor. A constructor has no
// result to return, so a byte-order mark is stored as the error that the first read reports.
Cursor::Cursor(std::string_view text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
      static_cast<unsigned char>(text[2]) == 0xBF) {
    set_error("byte-order mark before the value", p_);
  }
}

Read<void> Cursor::failed() const {
  if (error_) return std::unexpected(*error_);
  return {};
}

// The form for functions that return a `Read`; `set_error` is the one for the recursive functions
// that return false. Both leave an earlier error in place, so the result can be an older error
// than the one passed in.
ReadError Cursor::fail(std::string message, std::size_t at) {
  if (!error_) error_ = ReadError{std::move(message), {}, at};
  return *error_;
}

bool Cursor::set_error(std::string message, const char* at) {
  if (!error_) error_ = ReadError{std::move(message), {}, static_cast<std::size_t>(at - begin_)};
  return false;
}

void Cursor::skip_space() {
  while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
}

// Moves past white space only, so it can be repeated. The first character alone decides: "tru" is
// announced as a boolean and refused when the value itself is read.
Read<Token> Cursor::peek() {
  if (auto ok = failed(); !ok) return std::unexpected(ok.error());
  skip_space();
  if (p_ == end_) {
    set_error("EOF while parsing a value", p_);
    return std::unexpected(*error_);
  }
  switch (*p_) {
    case '{': return Token::Object;
    case '[': return Token::Array;
    case '"': return Token::String;
    case 't':
    case 'f': return Token::Boolean;
    case 'n': return Token::Null;
    default:
      if (*p_ == '-' || is_digit(*p_)) return Token::Number;
      set_error("expected value", p_);
      return std::unexpected(*error_);
  }
}

Read<void> Cursor::begin_object() {
  auto t = peek();
  if (!t) return std::unexpected(t.error());
  if (*t != Token::Object) return std::unexpected(fail("expected `{`", offset()));
  // Checked before the bracket is consumed, so the error points at it. `hold` and `skip` start
  // from the same depth, which makes the limit hold for stepwise and recursive nesting together.
  if (depth() + 1 > kMaxDepth) return std::unexpected(fail("nesting too deep", offset()));
  ++p_;
  frames_.push_back(Frame{.object = true});
  return {};
}

Read<void> Cursor::begin_array() {
  auto t = peek();
  if (!t) return std::unexpected(t.error());
  if (*t != Token::Array) return std::unexpected(fail("expected `[`", offset()));
  if (depth() + 1 > kMaxDepth) return std::unexpected(fail("nesting too deep", offset()));
  ++p_;
  frames_.push_back(Frame{.object = false});
  return {};
}

bool Cursor::member_name(std::string& name, Frame& frame, std::size_t name_at) {
  bool repeated = false;
  if (frame.names.size() < kLinearNameScan) {
    for (const auto& n : frame.names) repeated = repeated || n == name;
  } else {
    // A small object is scanned linearly. Once it reaches the threshold the set is filled from the
    // list in one go, and from then on each insertion is also the duplicate test.
    if (frame.name_set.empty()) frame.name_set.insert(frame.names.begin(), frame.names.end());
    repeated = !frame.name_set.insert(name).second;
  }
  if (repeated) return set_error("duplicate field `" + name + "`", begin_ + name_at);
  frame.names.push_back(name);
  return true;
}

// An empty optional means the object has ended and its frame is gone. Otherwise the position is
// left just after the colon, in front of the value.
Read<std::optional<std::string>> Cursor::next_key() {
  if (auto ok = failed(); !ok) return std::unexpected(ok.error());
  if (frames_.empty() || !frames_.back().object) return std::unexpected(fail("no object is open", offset()));
  Frame& frame = frames_.back();
  skip_space();
  if (p_ == end_) return std::unexpected(fail("EOF while parsing an object", offset()));
  if (*p_ == '}') {
    // Popping the frame ends the life of what `frame` refers to, so nothing may touch it after
    // this.
    ++p_;
    frames_.pop_back();
    return std::optional<std::string>();
  }
  // A comma is required before every name but the first. After that comma only a quote will do,
  // which is how {"a":1,} is refused.
  if (!frame.first) {
    if (*p_ != ',') return std::unexpected(fail("expected `,` or `}`", offset()));
    ++p_;
    skip_space();
  }
  frame.first = false;
  if (p_ == end_ || *p_ != '"') return std::unexpected(fail("key must be a string", offset()));
  const std::size_t name_at = offset();
  std::string name;
  if (!string(&name) || !member_name(name, frame, name_at)) return std::unexpected(*error_);
  skip_space();
  if (p_ == end_ || *p_ != ':') return std::unexpected(fail("expected `:`", offset()));
  ++p_;
  return std::optional<std::string>(std::move(name));
}

// True means that an element should follow, not that one was seen: for [1,] it returns true after
// the comma, and reading the value then fails at the bracket.
Read<bool> Cursor::next_element() {
  if (auto ok = failed(); !ok) return std::unexpected(ok.error());
  if (frames_.empty() || frames_.back().object) return std::unexpected(fail("no array is open", offset()));
  Frame& frame = frames_.back();
  skip_space();
  if (p_ == end_) return std::unexpected(fail("EOF while parsing a list", offset()));
  if (*p_ == ']') {
    ++p_;
    frames_.pop_back();
    return false;
  }
  if (!frame.first) {
    if (*p_ != ',') return std::unexpected(fail("expected `,` or `]`", offset()));
    ++p_;
    skip_space();
  }
  frame.first = false;
  return true;
}

Read<Held> Cursor::hold() {
  if (auto ok = failed(); !ok) return std::unexpected(ok.error());
  skip_space();
  Held held;
  // Taken after the white space, so later type errors point at the value's first byte.
  held.offset = offset();
  if (!value(&held.value, depth())) return std::unexpected(*error_);
  return held;
}

// Without an output the value goes through the same checks as in `hold`, duplicate names, UTF-8
// and number ranges included; only the building is left out.
Read<void> Cursor::skip() {
  if (auto ok = failed(); !ok) return std::unexpected(ok.error());
  skip_space();
  if (!value(nullptr, depth())) return std::unexpected(*error_);
  return {};
}

Read<void> Cursor::finish() {
  if (auto ok = failed(); !ok) return std::unexpected(ok.error());
  // An unclosed container is reported before leftover text, since the text would be a mere
  // consequence of it.
  if (!frames_.empty()) return std::unexpected(fail("value not closed", offset()));
  skip_space();
  if (p_ != end_) return std::unexpected(fail("trailing characters", offset()));
  return {};
}

// The caller has already skipped white space. `out` may be null for a check without a result, and
// `depth` counts the containers around this value.
bool Cursor::value(Value* out, std::size_t depth) {
  if (p_ == end_) return set_error("EOF while parsing a value", p_);
  switch (*p_) {
    case '{': return object(out, depth + 1);
    case '[': return array(out, depth + 1);
    case '"': {
      if (out == nullptr) return string(nullptr);
      std::string s;
      if (!string(&s)) return false;
      *out = Value(std::move(s));
      return true;
    }
    case 't': return word("true", out, Value(true));
    case 'f': return word("false", out, Value(false));
    case 'n': return word("null", out, Value(nullptr));
    // Any other character lands here too, and `number` refuses it with "expected value".
    default: return number(out);
  }
}

bool Cursor::word(std::string_view w, Value* out, Value v) {
  // The length is compared first so that `memcmp` cannot read past the end. What follows the word
  // is left to the caller: in "truex" the "x" is refused as an unexpected character.
  if (static_cast<std::size_t>(end_ - p_) < w.size() || std::memcmp(p_, w.data(), w.size()) != 0) {
    return set_error("expected value", p_);
  }
  p_ += w.size();
  if (out != nullptr) *out = std::move(v);
  return true;
}

bool Cursor::object(Value* out, std::size_t depth) {
  if (depth > kMaxDepth) return set_error("nesting too deep", p_);
  ++p_;
  if (out != nullptr) *out = Value::object();
  // A local frame used for the duplicate check alone; it is not pushed on the stack, because the
  // recursion closes what it opens.
  Frame frame{.object = true};
  skip_space();
  // The empty object is settled before the loop, so the loop can insist on a name after every
  // comma and thereby refuse a trailing one.
  if (p_ < end_ && *p_ == '}') {
    ++p_;
    return true;
  }
  for (;;) {
    skip_space();
    if (p_ == end_) return set_error("EOF while parsing an object", p_);
    if (*p_ != '"') return set_error("key must be a string", p_);
    const std::size_t name_at = offset();
    std::string name;
    if (!string(&name) || !member_name(name, frame, name_at)) return false;
    skip_space();
    if (p_ == end_ || *p_ != ':') return set_error("expected `:`", p_);
    ++p_;
    skip_space();
    if (out != nullptr) {
      Value v;
      if (!value(&v, depth)) return false;
      // The name was checked unique above: appended without the map's own linear search.
      static_cast<Value::object_t::Container&>(out->get_ref<Value::object_t&>())
          .emplace_back(std::move(name), std::move(v));
    } else if (!value(nullptr, depth)) {
      return false;
    }
    skip_space();
    if (p_ == end_) return set_error("EOF while parsing an object", p_);
    if (*p_ == '}') break;
    if (*p_ != ',') return set_error("expected `,` or `}`", p_);
    ++p_;
  }
  ++p_;
  return true;
}

bool Cursor::array(Value* out, std::size_t depth) {
  if (depth > kMaxDepth) return set_error("nesting too deep", p_);
  ++p_;
  if (out != nullptr) *out = Value::array();
  skip_space();
  // Settled here because inside the loop a bracket in place of a value is an error, which also
  // refuses [1,].
  if (p_ < end_ && *p_ == ']') {
    ++p_;
    return true;
  }
  for (;;) {
    skip_space();
    if (out != nullptr) {
      Value v;
      if (!value(&v, depth)) return false;
      out->push_back(std::move(v));
    } else if (!value(nullptr, depth)) {
      return false;
    }
    skip_space();
    if (p_ == end_) return set_error("EOF while parsing a list", p_);
    if (*p_ == ']') break;
    if (*p_ != ',') return set_error("expected `,` or `]`", p_);
    ++p_;
  }
  ++p_;
  return true;
}

// Plain runs are found eight bytes at a time; UTF-8 is checked where a byte above 0x7F stops the run.
bool Cursor::string(std::string* out) {
  ++p_;
  // `run` marks the first byte not yet copied. Text is appended in whole runs, at the closing
  // quote or just before an escape.
  const char* run = p_;
  for (;;) {
    p_ = plain_run_end(p_, end_, true);
    if (p_ == end_) return set_error("EOF while parsing a string", p_);
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      if (out != nullptr) out->append(run, p_);
      ++p_;
      return true;
    }
    // A valid sequence is only stepped over and stays part of the run, so it is copied unchanged
    // with the plain text around it.
    if (c >= 0x80) {
      const std::size_t n =
          utf8_length(reinterpret_cast<const unsigned char*>(p_), reinterpret_cast<const unsigned char*>(end_));
      if (n == 0) return set_error("invalid UTF-8 in string", p_);
      p_ += n;
      continue;
    }
    if (c != '\\') return set_error("control character in string", p_);
    if (out != nullptr) out->append(run, p_);
    if (!escape(out)) return false;
    // The next run begins after the escape, whose decoded text has already been appended.
    run = p_;
  }
}

bool Cursor::escape(std::string* out) {
  // Kept at the backslash, so that a bad escape or surrogate is reported where the escape begins.
  const char* at = p_;
  ++p_;
  if (p_ == end_) return set_error("EOF while parsing a string", p_);
  const char e = *p_++;
  char plain = 0;
  switch (e) {
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': break;
    default: return set_error("invalid escape", at);
  }
  if (e != 'u') {
    if (out != nullptr) *out += plain;
    return true;
  }
  // Gives -1 when fewer than four characters are left or one is not a hex digit, and moves the
  // position only on success.
  auto hex4 = [&]() -> int {
    if (end_ - p_ < 4) return -1;
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hex_value(p_[i]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    p_ += 4;
    return v;
  };
  int cp = hex4();
  if (cp < 0) return set_error("invalid escape", at);
  if (cp >= 0xDC00 && cp <= 0xDFFF) return set_error("lone surrogate in string", at);
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return set_error("lone surrogate in string", at);
    p_ += 2;
    const int low = hex4();
    // A failed `hex4` gives -1, which lies below the range and is refused by the same test.
    if (low < 0xDC00 || low > 0xDFFF) return set_error("lone surrogate in string", at);
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  if (out != nullptr) util::utf8_append(*out, static_cast<char32_t>(cp));
  return true;
}

// JSON's number grammar. Integers without a sign become unsigned values, with "-" signed ones, anything
// with a fraction or exponent a double, as parse_strict gives them.
bool Cursor::number(Value* out) {
  const char* start = p_;
  const bool negative = *p_ == '-';
  if (negative) ++p_;
  if (p_ == end_) return set_error("EOF while parsing a value", p_);
  // A leading zero ends the integer part. In "012" the number is 0, and the caller then finds "12"
  // where a separator or the end should be.
  if (*p_ == '0') {
    ++p_;
  } else if (*p_ >= '1' && *p_ <= '9') {
    while (p_ < end_ && is_digit(*p_)) ++p_;
  } else {
    return set_error("expected value", start);
  }
  bool fractional = false;
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    if (p_ == end_ || !is_digit(*p_)) return set_error("invalid number", p_);
    while (p_ < end_ && is_digit(*p_)) ++p_;
    fractional = true;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_ || !is_digit(*p_)) return set_error("invalid number", p_);
    while (p_ < end_ && is_digit(*p_)) ++p_;
    fractional = true;
  }
  if (fractional) {
    // The grammar has been checked by hand first because `from_chars` alone would also take texts
    // such as "inf".
    double d = 0;
    auto [ptr, ec] = std::from_chars(start, p_, d);
    if (ec == std::errc::result_out_of_range) {
      // Too small a magnitude reads as zero, as the library reader takes it; too large is refused.
      if (!below_one_magnitude(start, p_)) return set_error("number out of range", start);
      // The sign survives the underflow: "-1e-400" gives -0.0.
      d = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || ptr != p_ || !std::isfinite(d)) {
      return set_error("number out of range", start);
    }
    if (out != nullptr) *out = d;
    return true;
  }
  // An integer that does not fit is refused and not turned into a double, since that could lose
  // digits. The lowest one accepted is -9223372036854775808; "-0" gives a signed 0.
  if (negative) {
    std::int64_t n = 0;
    auto [ptr, ec] = std::from_chars(start, p_, n);
    if (ec != std::errc() || ptr != p_) return set_error("integer out of range", start);
    if (out != nullptr) *out = n;
    return true;
  }
  std::uint64_t n = 0;
  auto [ptr, ec] = std::from_chars(start, p_, n);
  if (ec != std::errc() || ptr != p_) return set_error("integer out of range", start);
  if (out != nullptr) *out = n;
  return true;
}

// On success the text is moved out of `held`, so its value should not be used afterwards. A
// refusal leaves it intact, as the message is built from it.
Read<std::string> held_string(Held&& held, std::string_view expected) {
  if (!held.value.is_string()) return refuse(held, invalid_type_text(held.value, expected));
  return std::move(held.value.get_ref<std::string&>());
}

Read<bool> held_bool(const Held& held) {
  if (!held.value.is_boolean()) return refuse(held, invalid_type_text(held.value, "a boolean"));
  return held.value.get<bool>();
}

Read<std::uint64_t> held_u64(const Held& held) {
  const Value& v = held.value;
  if (v.type() == Value::value_t::number_unsigned) return v.get<std::uint64_t>();
  if (v.type() == Value::value_t::number_integer) {
    // parse_strict gives negative integers only as signed values; a non-negative one is taken too.
    const auto n = v.get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
    // A negative integer has the right type but a wrong value, so it gets the value message; a
    // double or a string gets the type message below.
    return refuse(held, invalid_value_text(v, "u64"));
  }
  return refuse(held, invalid_type_text(v, "u64"));
}

Read<std::uint32_t> held_u32(const Held& held) {
  const Value& v = held.value;
  // Tested here so that a wrong type is named against "u32". A failure inside `held_u64` can then
  // only be a negative number, and its own text, which says "u64", is replaced.
  if (!v.is_number_integer()) return refuse(held, invalid_type_text(v, "u32"));
  auto n = held_u64(held);
  if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return refuse(held, invalid_value_text(v, "u32"));
  return static_cast<std::uint32_t>(*n);
}

Read<std::int64_t> held_i64(const Held& held) {
  const Value& v = held.value;
  if (v.type() == Value::value_t::number_integer) return v.get<std::int64_t>();
  if (v.type() == Value::value_t::number_unsigned) {
    const auto n = v.get<std::uint64_t>();
    // The comparison is made unsigned, before the cast: 9223372036854775807 passes and
    // 9223372036854775808 is refused.
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(n);
    return refuse(held, invalid_value_text(v, "i64"));
  }
  return refuse(held, invalid_type_text(v, "i64"));
}

Read<std::int32_t> held_i32(const Held& held) {
  const Value& v = held.value;
  if (!v.is_number_integer()) return refuse(held, invalid_type_text(v, "i32"));
  // As in `held_u32`, an error from the wider read is replaced by one that names "i32".
  auto n = held_i64(held);
  if (!n || *n < std::numeric_limits<std::int32_t>::min() || *n > std::numeric_limits<std::int32_t>::max()) {
    return refuse(held, invalid_value_text(v, "i32"));
  }
  return static_cast<std::int32_t>(*n);
}

// One name gives `a`, two give `a` or `b`, and three give one of `a`, `b`, `c`.
std::string expected_names_text(std::span<const std::string_view> names) {
  auto quoted = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  if (names.size() == 1) return quoted(names[0]);
  if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
  std::string text = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) text += ", ";
    text += quoted(names[i]);
  }
  return text;
}

// Gives the position in `names`, so their order must match what the caller maps it to. A name may
// come as "x" or as {"x":null}, and with `empty_object_too` also as {"x":{}}.
Read<std::size_t> held_name(const Held& held, std::span<const std::string_view> names, bool empty_object_too) {
  const Value& v = held.value;
  const std::string* name = nullptr;
  if (v.is_string()) {
    name = &v.get_ref<const std::string&>();
  } else if (v.is_object()) {
    // An object without exactly one member stands in for its own inner value, so `begin()` is not
    // read on an empty object; the size test below then refuses it.
    const Value& inner = v.size() == 1 ? v.begin().value() : v;
    const bool empty_ok = empty_object_too && inner.is_object() && inner.empty();
    if (v.size() != 1 || !(inner.is_null() || empty_ok)) {
      return refuse(held, invalid_value_text(v, "a map of one name with the value null"));
    }
    name = &v.begin().key();
  } else {
    return refuse(held, invalid_type_text(v, expected_names_text(names)));
  }
  // The match is exact, case included. An unknown name gets its own message, apart from the one
  // for a wrong shape.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == *name) return i;
  }
  return refuse(held, unknown_variant_text(*name, expected_names_text(names)));
}

}  // namespace dravik_qes_core::json
