#include "json/struct_read.h"

#include "json/describe.h"

namespace dravik_qes_core::json {

std::string struct_with_elements_text(const StructShape& shape) {
  const std::size_t n = shape.fields.size();
  return "struct " + std::string(shape.name) + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

std::expected<std::vector<bool>, std::string> visit_struct(const Value& v, const StructShape& shape,
                                                           const FieldVisitor& visit,
                                                           bool name_value_in_type_error) {
  std::vector<bool> present(shape.fields.size(), false);
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      for (std::size_t i = 0; i < shape.fields.size(); ++i) {
        if (it.key() != shape.fields[i]) continue;
        if (auto r = visit(i, it.value()); !r) return std::unexpected(r.error());
        present[i] = true;
        break;
      }
    }
    return present;
  }
  if (v.is_array()) {
    const std::size_t n = std::min(v.size(), shape.fields.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (auto r = visit(i, v[i]); !r) return std::unexpected(r.error());
      present[i] = true;
    }
    if (v.size() > shape.fields.size()) {
      return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
    }
    if (v.size() < shape.array_required) {
      return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected " +
                             struct_with_elements_text(shape));
    }
    return present;
  }
  const std::string expected = "struct " + std::string(shape.name);
  return std::unexpected(name_value_in_type_error ? invalid_type_text(v, expected)
                                                  : invalid_type_kind_text(v, expected));
}

}  // namespace dravik_qes_core::json
