#include "json/library_reader.h"

#include <set>
#include <string>
#include <vector>

namespace dravik_qes_core::json {
namespace {

// Nesting beyond this is refused: no legitimate input of this program comes
// close, and it bounds the recursion of the writer.
constexpr std::size_t kMaxDepth = 512;

class StrictBuilder {
 public:
  using number_integer_t = Value::number_integer_t;
  using number_unsigned_t = Value::number_unsigned_t;
  using number_float_t = Value::number_float_t;
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;

  bool null() { return put(Value(nullptr)); }
  bool boolean(bool v) { return put(Value(v)); }
  bool number_integer(number_integer_t v) { return put(Value(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Value(v)); }
  bool number_float(number_float_t v, const string_t& literal) {
    // The lexer falls back to a double for integers beyond 64 bits; such a
    // value would silently lose digits, so it is refused.
    if (literal.find_first_of(".eE") == string_t::npos) {
      return fail("json: integer out of range: " + literal);
    }
    return put(Value(v));
  }
  bool string(string_t& v) { return put(Value(std::move(v))); }
  bool binary(binary_t&) { return fail("json: binary values are not JSON"); }

  bool start_object(std::size_t) {
    if (!put(Value::object())) return false;
    return push();
  }
  bool key(string_t& k) {
    auto& keys = frames_.back().keys;
    if (!keys.insert(k).second) return fail("json: duplicate key \"" + k + "\"");
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    if (!put(Value::array())) return false;
    return push();
  }
  bool end_array() {
    stack_.pop_back();
    frames_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    if (error_.empty()) error_ = std::string("json: ") + ex.what();
    return false;
  }

  Value take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  struct Frame {
    std::set<std::string> keys;
  };

  bool put(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      last_ = &root_;
      return true;
    }
    Value* parent = stack_.back();
    if (parent->is_object()) {
      // Appended, not looked up: the key is known to be new (key() refused a repeat), and a lookup in the
      // object's ordered storage would read every member before it, quadratic in a large answer.
      auto& stored = static_cast<Value::object_t::Container&>(parent->get_ref<Value::object_t&>());
      stored.emplace_back(std::move(pending_key_), std::move(v));
      last_ = &stored.back().second;
    } else {
      parent->push_back(std::move(v));
      last_ = &parent->back();
    }
    return true;
  }
  bool push() {
    if (stack_.size() >= kMaxDepth) return fail("json: nesting too deep");
    stack_.push_back(last_);
    frames_.emplace_back();
    return true;
  }
  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  Value root_;
  Value* last_ = nullptr;
  std::vector<Value*> stack_;
  std::vector<Frame> frames_;
  std::string pending_key_;
  std::string error_;
};

}  // namespace

std::expected<Value, ParseError> parse_with_library(std::string_view text) {
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    return std::unexpected(ParseError{"json: byte-order mark before the value"});
  }
  // The library's reader takes a NUL byte for the end of the text, so a value followed by a NUL and anything at
  // all would read. JSON has no NUL byte, inside a string or out.
  if (const std::size_t at = text.find('\0'); at != std::string_view::npos) {
    return std::unexpected(ParseError{"json: NUL byte at byte " + std::to_string(at)});
  }
  StrictBuilder builder;
  bool ok = false;
  try {
    ok = Value::sax_parse(text.begin(), text.end(), &builder, Value::input_format_t::json, true);
  } catch (const std::exception& e) {
    return std::unexpected(ParseError{std::string("json: ") + e.what()});
  }
  if (!ok) {
    std::string msg = builder.error().empty() ? "json: invalid JSON" : builder.error();
    return std::unexpected(ParseError{std::move(msg)});
  }
  return builder.take();
}

}  // namespace dravik_qes_core::json
