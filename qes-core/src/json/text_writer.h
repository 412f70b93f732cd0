// Compact JSON text appended straight to the caller's buffer, for records written entry by entry without
// building a Value first. Strings carry dump_compact's escapes; text that is not valid UTF-8 is written
// with U+FFFD in place of each bad sequence, so the writer never fails and never writes what a reader refuses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dravik_qes_core::json {

// One JSON string, quotation marks included, appended to `out`.
void append_string(std::string& out, std::string_view text);

// The text of a string value as it will be written: `text` itself when it is valid UTF-8, else the same
// with U+FFFD for each bad sequence. Value builders put this into their values so both forms agree.
std::string valid_text(std::string_view text);

// Writes values and object entries, putting the commas between them. Each entry is key() then one value;
// containers nest through begin_/end_ calls.
class TextWriter {
 public:
  explicit TextWriter(std::string& out) : out_(out) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The next entry's name (a comma first unless it opens its object); a value must follow.
  void key(std::string_view name);

  void string(std::string_view text);
  void null();
  void boolean(bool value);
  void unsigned_number(std::uint64_t value);
  void signed_number(std::int64_t value);
  // The shortest decimal that reads back as the same 32-bit value, always with a fraction or an exponent
  // (50 is written 50.0); null when it is not finite.
  void float32_number(float value);

  std::string& out() { return out_; }

 private:
  void value_start();

  std::string& out_;
  std::vector<bool> first_;  // per open container: nothing written in it yet
  bool after_key_ = false;
};

}  // namespace dravik_qes_core::json
