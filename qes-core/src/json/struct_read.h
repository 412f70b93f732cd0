// Field-by-field reading of a record given as a JSON object or as an array in declaration order.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/strict.h"

namespace dravik_qes_core::json {

// One record's shape: its field names in declaration order and how many leading
// array elements are required (the rest may be cut off at the end).
struct StructShape {
  std::string_view name;                      // "SignPdfRequest"
  std::span<const std::string_view> fields;   // declaration order
  std::size_t array_required = 0;             // fewer elements: "invalid length"
};

// Reads one present field; an error text stops the record.
using FieldVisitor = std::function<std::expected<void, std::string>(std::size_t index, const Value& value)>;

// Visits the fields of `v`: an object member by member in the object's order
// (names compared exactly, unknown members skipped), an array element by element
// in declaration order. Element errors come first, then the array length:
// "invalid length N, expected fewer elements in array" when longer than the
// record, "invalid length N, expected struct <name> with K elements" when shorter
// than `array_required`. Any other value: "invalid type: …, expected struct <name>",
// its content named only when `name_value_in_type_error`. Returns which fields
// were present; the caller then checks its required ones in declaration order.
std::expected<std::vector<bool>, std::string> visit_struct(const Value& v, const StructShape& shape,
                                                           const FieldVisitor& visit,
                                                           bool name_value_in_type_error = true);

// "struct <name> with K elements" (K = number of fields).
std::string struct_with_elements_text(const StructShape& shape);

}  // namespace dravik_qes_core::json
