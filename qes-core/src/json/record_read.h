// One record read from the cursor as a JSON object (members in any order) or as an array of its values in
// declaration order, the member readers supplied by the caller. Shared by every record reader that takes
// both forms, so that the refusals read alike everywhere.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "json/cursor.h"

namespace dravik_qes_core::json {

struct RecordShape {
  std::string_view name;                        // "TimestampInfo": errors say "struct TimestampInfo"
  std::span<const std::string_view> fields;     // declaration order
  std::span<const std::string_view> optional;   // may be missing in the object form
  bool refuse_unknown = false;                  // an unknown key fails instead of being skipped
  bool accept_array = true;
  // Fewest array elements accepted; the default asks for every field.
  std::size_t array_min = std::numeric_limits<std::size_t>::max();
};

// Reads the field with this declaration index from the cursor, which stands at its value.
using FieldRead = std::function<Read<void>(std::size_t index, Cursor& cursor)>;

// Reads the record at the cursor. Refusals: another JSON type ("invalid type: …, expected struct <name>"),
// an array of the wrong length ("invalid length N, expected struct <name> with K elements", "… fewer
// elements in array"), an unknown key when refused ("unknown field `k`, expected …"), a missing required key
// ("missing field `k`", the first in declaration order). A repeated key is refused by the cursor. A field's
// own error comes back with its key or index added to the path. Gives which fields were present.
Read<std::vector<bool>> read_record(Cursor& cursor, const RecordShape& shape, const FieldRead& field);

// The value at the cursor as an array whose elements `read_one` reads; the first failing element fails the
// list, with its index in the path; another JSON type is an invalid-type error ("a sequence").
template <class T, class ReadOne>
Read<std::vector<T>> read_list(Cursor& cursor, ReadOne&& read_one);

// Wraps a reader's result into a field of the record.
template <class T, class R>
Read<void> store(T& target, R&& read) {
  if (!read) return std::unexpected(std::move(read.error()));
  target = std::move(*read);
  return {};
}

// Refuses the value at the cursor as of the wrong type for `expected` (it is read whole to be named).
ReadError wrong_type_at(Cursor& cursor, std::string_view expected);

template <class T, class ReadOne>
Read<std::vector<T>> read_list(Cursor& cursor, ReadOne&& read_one) {
  auto token = cursor.peek();
  if (!token) return std::unexpected(std::move(token.error()));
  if (*token != Token::Array) return std::unexpected(wrong_type_at(cursor, "a sequence"));
  if (auto opened = cursor.begin_array(); !opened) return std::unexpected(std::move(opened.error()));
  std::vector<T> items;
  for (std::size_t i = 0;; ++i) {
    auto more = cursor.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    auto item = read_one(cursor);
    if (!item) return std::unexpected(std::move(item.error()).in_index(i));
    items.push_back(std::move(*item));
  }
  return items;
}

}  // namespace dravik_qes_core::json
