/*
 * Reads one record from a cursor, either as an object with named members or, where the shape
 * allows it, as an array whose positions follow shape.fields. read_record handles the layout and
 * calls `field` with an index for each known value, which that callback must consume. The result
 * flags which fields were present. The first failure ends the walk, and errors from inside a
 * member gain its key or index on the way out.
 */
#include "json/record_read.h"

#include <algorithm>
#include <string>

#include "json/describe.h"

namespace dravik_qes_core::json {

// Consumes the value so that the message can describe it; if the value is itself malformed, that
// error is returned instead.
ReadError wrong_type_at(Cursor& cursor, std::string_view expected) {
  auto held = cursor.hold();
  if (!held) return std::move(held.error());
  return ReadError{invalid_type_text(held->value, expected), {}, held->offset};
}

Read<std::vector<bool>> read_record(Cursor& cursor, const RecordShape& shape, const FieldRead& field) {
  auto token = cursor.peek();
  if (!token) return std::unexpected(std::move(token.error()));
  // Taken after peek has skipped white space, so length and missing-field errors point at the
  // start of the record.
  const std::size_t at = cursor.offset();
  const std::size_t count = shape.fields.size();
  std::vector<bool> seen(count, false);
  const std::string struct_name = "struct " + std::string(shape.name);
  if (*token == Token::Array && shape.accept_array) {
    if (auto opened = cursor.begin_array(); !opened) return std::unexpected(std::move(opened.error()));
    std::size_t i = 0;
    for (;; ++i) {
      auto more = cursor.next_element();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      if (i >= count) {
        return std::unexpected(
            ReadError{"invalid length " + std::to_string(i + 1) + ", expected fewer elements in array", {}, at});
      }
      auto read = field(i, cursor);
      if (!read) return std::unexpected(std::move(read.error()).in_index(i));
      seen[i] = true;
    }
    // Short arrays are accepted down to array_min: with five fields and a minimum of three, three
    // elements pass and the last two flags stay false. shape.optional plays no part here.
    if (i < std::min(shape.array_min, count)) {
      return std::unexpected(ReadError{"invalid length " + std::to_string(i) + ", expected " + struct_name +
                                           " with " + std::to_string(count) + " elements",
                                       {},
                                       at});
    }
    return seen;
  }
  if (*token != Token::Object) return std::unexpected(wrong_type_at(cursor, struct_name));
  if (auto opened = cursor.begin_object(); !opened) return std::unexpected(std::move(opened.error()));
  for (;;) {
    const std::size_t key_at = cursor.offset();
    auto key = cursor.next_key();
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    const auto found = std::ranges::find(shape.fields, std::string_view(**key));
    if (found == shape.fields.end()) {
      if (shape.refuse_unknown) {
        return std::unexpected(ReadError{
            "unknown field `" + **key + "`, expected " + expected_names_text(shape.fields), {}, key_at});
      }
      // An unknown member's value must still be consumed, because next_key expects the cursor to
      // be past it.
      auto skipped = cursor.skip();
      if (!skipped) return std::unexpected(std::move(skipped.error()).in_key(**key));
      continue;
    }
    const auto index = static_cast<std::size_t>(found - shape.fields.begin());
    seen[index] = true;
    auto read = field(index, cursor);
    if (!read) return std::unexpected(std::move(read.error()).in_key(**key));
  }
  // Reports the first absent field in shape order, whatever the order in the text. A member given
  // as null counts as seen.
  for (std::size_t i = 0; i < count; ++i) {
    if (!seen[i] && std::ranges::find(shape.optional, shape.fields[i]) == shape.optional.end()) {
      return std::unexpected(ReadError{missing_field_text(shape.fields[i]), {}, at});
    }
  }
  return seen;
}

}  // namespace dravik_qes_core::json
