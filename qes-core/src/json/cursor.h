// The strict pull reader: walks one JSON text token by token, so record readers take what they know
// straight from the text and only hold (as a Value) or skip what they set aside. It refuses what
// parse_strict refuses: a byte-order mark, invalid UTF-8, an integer beyond 64 bits, a float out of range,
// nesting deeper than parse_strict allows, a key given twice in one object, data after the value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "json/strict.h"

namespace dravik_qes_core::json {

// A refusal: what was wrong, where it lies in the record (a path of keys and indexes, outermost first,
// "signatures[0].warnings[1].bits"; empty at the top), and the byte offset in the text.
struct ReadError {
  std::string message;  // "duplicate field `kind`", "missing field `code`", "invalid type: …"
  std::string path;
  std::size_t offset = 0;

  // Prefixes the path with the member or element the failing value sat in; readers add these on the way out.
  ReadError in_key(std::string_view key) &&;
  ReadError in_index(std::size_t index) &&;
};

// "json: <path>: <message> at byte <offset>" (no path part at the top level).
std::string read_error_text(const ReadError& error);

template <class T>
using Read = std::expected<T, ReadError>;

// One value read whole, with the offset where it began (for the errors of whoever converts it later).
struct Held {
  Value value;
  std::size_t offset = 0;
};

enum class Token : std::uint8_t { Null, Boolean, Number, String, Object, Array };

class Cursor {
 public:
  // Nesting allowed, the same as parse_strict's.
  static constexpr std::size_t kMaxDepth = 512;

  explicit Cursor(std::string_view text);

  // What the next value is; white space before it is skipped.
  Read<Token> peek();
  // Byte offset of the next unread byte (after white space once peek has run).
  std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }

  // Objects: begin_object consumes '{'; each next_key gives the next member's name, the cursor then
  // standing at its value, which the caller must read, hold or skip; none once '}' is consumed. A name
  // given twice in one object is refused here, for every reader.
  Read<void> begin_object();
  Read<std::optional<std::string>> next_key();
  // Arrays: begin_array consumes '['; next_element is true when an element follows (the caller reads it),
  // false once ']' is consumed.
  Read<void> begin_array();
  Read<bool> next_element();

  // One whole value (scalar or container) as a Value, or checked and dropped.
  Read<Held> hold();
  Read<void> skip();

  // Only white space may follow the value read; also true only when every container was closed.
  Read<void> finish();

  // Marks a cursor that walks a value held earlier rather than the received text itself; the few forms that
  // only held values may take ask for it.
  void set_reading_held() { reading_held_ = true; }
  bool reading_held() const { return reading_held_; }

  // A refusal found by the caller at `at`; the cursor stays failed afterwards.
  ReadError fail(std::string message, std::size_t at);

 private:
  struct Frame {
    bool object = false;
    bool first = true;
    std::vector<std::string> names;
    std::unordered_set<std::string> name_set;  // filled once an object has many members
  };

  Read<void> failed() const;
  void skip_space();
  bool value(Value* out, std::size_t depth);
  bool object(Value* out, std::size_t depth);
  bool array(Value* out, std::size_t depth);
  bool string(std::string* out);
  bool escape(std::string* out);
  bool number(Value* out);
  bool word(std::string_view w, Value* out, Value v);
  bool member_name(std::string& name, Frame& frame, std::size_t name_at);
  bool set_error(std::string message, const char* at);
  std::size_t depth() const { return frames_.size(); }

  const char* begin_;
  const char* p_;
  const char* end_;
  std::vector<Frame> frames_;
  std::optional<ReadError> error_;
  bool reading_held_ = false;
};

// Conversions of held values, each refusing with the reader wording ("invalid type: …, expected …",
// "invalid value: …, expected …") at the value's offset. `expected` names the wanted type ("u32", "a string").
Read<std::string> held_string(Held&& held, std::string_view expected = "a string");
Read<bool> held_bool(const Held& held);
Read<std::uint64_t> held_u64(const Held& held);
Read<std::uint32_t> held_u32(const Held& held);
Read<std::int64_t> held_i64(const Held& held);
Read<std::int32_t> held_i32(const Held& held);

// One of `names` as a string, or as an object whose only member is such a name with value null; gives
// its position in `names`. Names are compared byte for byte. Another string: "unknown variant `x`,
// expected one of `A`, `B`, …" in the order of `names`. Values that were held rather than read from the
// text also take an empty object in place of that null (`empty_object_too`).
Read<std::size_t> held_name(const Held& held, std::span<const std::string_view> names, bool empty_object_too = false);
// "`A`", "`A` or `B`", "one of `A`, `B`, `C`".
std::string expected_names_text(std::span<const std::string_view> names);

}  // namespace dravik_qes_core::json
