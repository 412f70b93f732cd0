/*
 * Looks up and edits dictionary entries by linear search over a vector, which is what preserves
 * their order.
 */
#include "incremental/pdf_value.h"

#include <algorithm>

namespace dravik_qes_core::incremental {

// Equality depends on order: dictionaries with the same entries in another sequence are unequal.
bool PdfArray::operator==(const PdfArray& o) const { return items == o.items; }
bool PdfDict::operator==(const PdfDict& o) const { return entries == o.entries; }

const PdfValue* PdfDict::get(std::string_view key) const {
  for (const auto& e : entries) {
    if (e.key == key) return &e.value;
  }
  return nullptr;
}

PdfValue* PdfDict::get(std::string_view key) {
  for (auto& e : entries) {
    if (e.key == key) return &e.value;
  }
  return nullptr;
}

void PdfDict::set(std::string_view key, PdfValue value) {
  // If the entries hold a key twice, only the first is replaced, the same one that get returns.
  if (PdfValue* existing = get(key)) {
    *existing = std::move(value);
    return;
  }
  entries.push_back(DictEntry{std::string(key), std::move(value)});
}

bool PdfDict::remove(std::string_view key) {
  auto before = entries.size();
  std::erase_if(entries, [&](const DictEntry& e) { return e.key == key; });
  return entries.size() != before;
}

bool PdfValue::is_name(std::string_view name) const {
  const auto* n = get_if<PdfName>();
  return n != nullptr && n->bytes == name;
}

// A reference to an integer gives nullopt, as does a real such as 5.0; nothing is resolved or
// converted here.
std::optional<std::int64_t> PdfDict::integer(std::string_view key) const {
  const PdfValue* v = get(key);
  if (v == nullptr || !v->is<std::int64_t>()) return std::nullopt;
  return *v->get_if<std::int64_t>();
}

}  // namespace dravik_qes_core::incremental
