/*
 * Edits dictionaries that the caller has already copied out of a document, so the document itself
 * stays as it was. Adding a field or an annotation reads the current array through any references,
 * appends the widget and stores the result inline. The /Dests cleanup instead returns the text of
 * a replacement object under its old reference.
 */
#include "incremental/dict_edit.h"

#include "incremental/object_text.h"
#include "incremental/revision.h"

namespace dravik_qes_core::incremental {

std::expected<std::vector<PdfValue>, std::string> dict_array_resolved(const PdfDocument& doc, const PdfDict& dict,
                                                                      std::string_view key) {
  const PdfValue* raw = dict.get(key);
  if (raw == nullptr) return std::vector<PdfValue>{};
  auto v = follow_references(doc, *raw, key);
  if (!v) return std::unexpected(v.error());
  if (v->is<PdfNull>()) return std::vector<PdfValue>{};
  if (auto* a = v->get_if<PdfArray>()) return std::move(a->items);
  return std::unexpected("/" + std::string(key) + " is not an array");
}

namespace {
std::expected<void, std::string> append_ref(const PdfDocument& doc, PdfDict& dict, std::string_view key,
                                            std::uint32_t widget) {
  auto items = dict_array_resolved(doc, dict, key);
  if (!items) return std::unexpected(items.error());
  items->push_back(ObjectRef{widget, 0});
  // The key is set only once the array has been read, so a failure leaves the dictionary
  // unchanged. If the entry was a reference, it now holds the full list directly and the array
  // object it pointed to is not rewritten.
  dict.set(key, PdfArray{std::move(*items)});
  return {};
}
}  // namespace

std::expected<void, std::string> acroform_add_field(const PdfDocument& doc, PdfDict& acroform, std::uint32_t widget) {
  auto r = append_ref(doc, acroform, "Fields", widget);
  if (!r) return r;
  // Bit 1 (SignaturesExist) and bit 2 (AppendOnly) give 1 + 2 = 3.
  acroform.set("SigFlags", std::int64_t{3});
  return {};
}

std::expected<void, std::string> page_add_annot(const PdfDocument& doc, PdfDict& page, std::uint32_t widget) {
  return append_ref(doc, page, "Annots", widget);
}

bool dict_drop_empty_keys(PdfDict& dict) { return dict.remove(""); }

std::optional<std::pair<ObjectRef, std::string>> dests_cleanup(const PdfDocument& doc, const PdfDict& catalog) {
  const PdfValue* dests = catalog.get("Dests");
  if (dests == nullptr) return std::nullopt;
  const auto* r = dests->get_if<ObjectRef>();
  // A /Dests dictionary written directly in the catalog has no object of its own to replace, so it
  // gives nothing.
  if (r == nullptr) return std::nullopt;
  auto obj = doc.object(*r);
  if (!obj) return std::nullopt;
  auto* d = obj->get_if<PdfDict>();
  if (d == nullptr || !dict_drop_empty_keys(*d)) return std::nullopt;
  return std::pair{*r, indirect_object_text(*r, *obj)};
}

}  // namespace dravik_qes_core::incremental
