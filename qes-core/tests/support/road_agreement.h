// Test helper: the same PDF bytes read from the bytes (the plain road: the classic table, objects read without the
// reader, values built by the project's lexer) and by qpdf (the reader's road), compared. Each claim the plain
// road makes must be what qpdf reads from the same bytes: the table, every object value, what the walk learns of
// an object it does not build, and the scan's verdict. Shared by the differential fuzz target and its regression
// test; the first difference is described, nothing when the roads agree.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include "pdf/classic_xref.h"
#include "pdf/content_scan.h"
#include "pdf/lexer.h"
#include "pdf/loaded_objects.h"
#include "pdf/plain_object.h"
#include "pdf/plain_value.h"

namespace dravik_test::roads {

namespace pdf = dravik_qes_core::pdf;

inline std::unique_ptr<QPDF> qpdf_load(std::string_view bytes) {
  auto q = std::make_unique<QPDF>();
  try {
    q->setSuppressWarnings(true);
    q->processMemoryFile("roads.pdf", bytes.data(), bytes.size());
  } catch (const std::exception&) {
    return nullptr;
  }
  return q;
}

inline std::string og_text(QPDFObjGen og) { return std::to_string(og.getObj()) + " " + std::to_string(og.getGen()); }

// Where a value built from the bytes differs from qpdf's value of the same bytes; empty when they agree.
// References are compared by what they name, not followed.
inline std::string value_difference(const pdf::PlainValue& p, QPDFObjectHandle h, int depth = 0) {
  using K = pdf::PlainValue::Kind;
  if (depth > 40) return {};
  const K kind = p.type();
  if (kind == K::Reference) {
    if (!h.isIndirect() || h.getObjGen() != p.getObjGen()) return "a reference to " + og_text(p.getObjGen()) + " is " + h.unparse();
    return {};
  }
  // The object itself stands behind qpdf's handle of it; below it a direct value is direct to qpdf too.
  if (depth > 0 && h.isIndirect()) return "a direct value is the reference " + h.unparse();
  switch (kind) {
    case K::Null: return h.isNull() ? std::string() : "null is " + h.unparse();
    case K::Boolean:
      return h.isBool() && h.getBoolValue() == (p.text() == "true") ? std::string()
                                                                     : std::string(p.text()) + " is " + h.unparse();
    case K::Integer: {
      const auto v = pdf::integer_value(p.text());
      return h.isInteger() && v && h.getIntValue() == *v ? std::string() : std::string(p.text()) + " is " + h.unparse();
    }
    case K::Real: {
      const auto v = pdf::number_value(p.text());
      return h.isReal() && v && h.getNumericValue() == *v ? std::string()
                                                           : std::string(p.text()) + " is " + h.unparse();
    }
    case K::Name: return h.isName() && h.getName() == p.text() ? std::string() : std::string(p.text()) + " is " + h.unparse();
    case K::String: {
      const std::string_view t = p.text();
      const auto s = t.starts_with("(") ? pdf::decode_literal_string(t) : pdf::decode_hex_string(t);
      if (!h.isString() || !s || h.getStringValue() != *s) return "the string " + std::string(t) + " is " + h.unparse();
      return {};
    }
    case K::Array: {
      if (!h.isArray()) return "an array is " + h.unparse();
      const auto items = p.getArrayAsVector();
      if (static_cast<int>(items.size()) != h.getArrayNItems()) return "an array's length differs from " + h.unparse();
      for (std::size_t i = 0; i < items.size(); ++i) {
        std::string d = value_difference(items[i], h.getArrayItem(static_cast<int>(i)), depth + 1);
        if (!d.empty()) return "item " + std::to_string(i) + ": " + d;
      }
      return {};
    }
    case K::Dictionary:
    case K::Stream: {
      if (kind == K::Stream) {
        if (!h.isStream()) return "a stream is " + h.unparse();
        const auto raw = h.getRawStreamData();
        const std::string_view data(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
        if (data != p.raw_stream_bytes()) return "a stream's data differs";
      } else if (!h.isDictionary()) {
        return "a dictionary is " + h.unparse();
      }
      const auto ours = (kind == K::Stream ? p.getDict() : p).getDictAsMap();
      const auto theirs = (kind == K::Stream ? h.getDict() : h).getDictAsMap();
      if (ours.size() != theirs.size()) return "a dictionary's keys differ from " + h.unparse();
      for (const auto& [key, value] : ours) {
        auto it = theirs.find(key);
        if (it == theirs.end()) return "key " + key + " is not in " + h.unparse();
        std::string d = value_difference(value, it->second, depth + 1);
        if (!d.empty()) return key + ": " + d;
      }
      return {};
    }
    case K::Reference: break;  // compared above
  }
  return {};
}

// The references qpdf's object holds (direct children followed, references not), whose objects are not null to
// it; a dictionary entry whose value is null is not there to qpdf.
inline void references_in(QPDFObjectHandle h, std::vector<QPDFObjGen>& out, int depth = 0) {
  if (depth > 40) return;
  if (h.isIndirect() && depth > 0) {
    out.push_back(h.getObjGen());
    return;
  }
  if (h.isArray()) {
    for (auto& item : h.getArrayAsVector()) references_in(item, out, depth + 1);
  } else if (h.isDictionary() || h.isStream()) {
    for (auto& [k, v] : (h.isStream() ? h.getDict() : h).getDictAsMap()) references_in(v, out, depth + 1);
  }
}

// Whether qpdf's value at `key` is absent: no key, or a direct null.
inline bool absent(QPDFObjectHandle dict, const char* key) {
  QPDFObjectHandle v = dict.getKey(key);
  return !v.isIndirect() && v.isNull();
}

// What the walk learnt of an object it did not build, against qpdf's value of it (`reference` reads the same
// bytes).
inline std::string unbuilt_difference(QPDFObjGen og, const pdf::ObjectSeen& seen, QPDF& reference) {
  const std::string at = "object " + og_text(og) + ", not built: ";
  QPDFObjectHandle h;
  try {
    h = reference.getObjectByObjGen(og);
  } catch (const std::exception& e) {
    return at + "qpdf cannot read it (" + e.what() + ")";
  }
  auto not_null = [&](QPDFObjGen n) {
    try {
      return !reference.getObjectByObjGen(n).isNull();
    } catch (const std::exception&) {
      return false;
    }
  };
  std::vector<QPDFObjGen> ours;
  for (const QPDFObjGen& n : *seen.named) {
    if (not_null(n)) ours.push_back(n);
  }
  std::vector<QPDFObjGen> theirs;
  references_in(h, theirs);
  theirs.erase(std::remove_if(theirs.begin(), theirs.end(), [&](QPDFObjGen n) { return !not_null(n); }), theirs.end());
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  if (ours != theirs) return at + "the objects it names differ from qpdf's " + h.unparse();
  if (seen.inert_annotation && h.isDictionary()) {
    for (const char* key : {"/AF", "/A", "/AA"}) {
      if (!absent(h, key)) return at + "an inert annotation has " + key + " to qpdf: " + h.unparse();
    }
    QPDFObjectHandle st = h.getKey("/Subtype");
    if (!absent(h, "/Subtype") && (st.isIndirect() || !st.isName() || st.getName() == "/FileAttachment" ||
                                   st.getName() == "/RichMedia")) {
      return at + "an inert annotation's subtype is " + st.unparse();
    }
  }
  if (seen.leaf_page_annots != nullptr) {
    if (!h.isDictionary() || h.isStream()) return at + "a leaf page is " + h.unparse();
    for (const char* key : {"/Kids", "/AF", "/AA"}) {
      if (!absent(h, key)) return at + "a leaf page has " + key + " to qpdf: " + h.unparse();
    }
    QPDFObjectHandle annots = h.getKey("/Annots");
    if (annots.isIndirect() || !annots.isArray()) return at + "a leaf page's annotations are " + annots.unparse();
    std::vector<QPDFObjGen> listed;
    for (auto& a : annots.getArrayAsVector()) {
      if (!a.isIndirect()) return at + "a leaf page lists a direct annotation " + a.unparse();
      listed.push_back(a.getObjGen());
    }
    if (listed != *seen.leaf_page_annots) return at + "a leaf page's annotations differ from " + annots.unparse();
  }
  return {};
}

// The first difference between the two roads over `bytes`; nothing when they agree.
inline std::optional<std::string> road_difference(std::string_view bytes) {
  const std::optional<pdf::ClassicXref> xref = pdf::read_classic_xref(bytes);
  const std::unique_ptr<QPDF> q = qpdf_load(bytes);
  // The classic table is the one qpdf builds, and so is the newest trailer read from the bytes.
  if (xref) {
    if (!q) return "a classic table for bytes qpdf cannot load";
    std::vector<std::pair<QPDFObjGen, std::size_t>> theirs;
    for (const auto& [og, entry] : q->getXRefTable()) {
      if (entry.getType() == 1) theirs.emplace_back(og, static_cast<std::size_t>(entry.getOffset()));
      if (entry.getType() == 2) return "a classic table for a file with compressed entries";
    }
    if (theirs != xref->objects) return "the classic table differs from qpdf's";
  }
  // What the walk of the reader's road learns of each object it does not build is what qpdf reads there.
  if (q) {
    const std::unique_ptr<QPDF> reference = qpdf_load(bytes);
    if (!reference) return "qpdf loads the bytes once only";
    std::string difference;
    try {
      pdf::ObjectReader reader(*q, bytes);
      reader.walk(
          [&](QPDFObjGen og, const pdf::ObjectSeen& seen) {
            if (difference.empty() && seen.named != nullptr) difference = unbuilt_difference(og, seen, *reference);
          },
          [&] { difference.clear(); });
    } catch (const std::exception&) {
    }
    if (!difference.empty()) return difference;
  }
  if (xref) {
    const std::unique_ptr<QPDF> reference = qpdf_load(bytes);
    const pdf::PlainSource source(bytes, xref->objects);
    // Every object built from the bytes is qpdf's value of it.
    for (const auto& [og, offset] : xref->objects) {
      std::optional<pdf::PlainValue> ours;
      try {
        ours = source.value(og);
      } catch (const std::exception&) {
        continue;  // not plain: the reader's way answers for it
      }
      QPDFObjectHandle theirs;
      try {
        theirs = reference->getObjectByObjGen(og);
      } catch (const std::exception& e) {
        return "object " + og_text(og) + " is plain but qpdf cannot read it: " + e.what();
      }
      std::string d;
      try {
        d = value_difference(*ours, theirs);
      } catch (const std::runtime_error&) {
        continue;  // it names an object that is not plain: the reader's way answers for it
      }
      if (!d.empty()) return "object " + og_text(og) + ": " + d;
    }
    std::string trailer;
    try {
      trailer = value_difference(source.dictionary_at(xref->trailer), reference->getTrailer());
    } catch (const std::runtime_error&) {
    }
    if (!trailer.empty()) return "the trailer: " + trailer;
    // The scan's verdict from the bytes is the reader's.
    if (const auto plain = pdf::pdf_active_content_scan_plain(bytes, xref->objects, xref->trailer)) {
      const pdf::ActiveContentScan theirs = pdf::pdf_active_content_scan_reader(bytes);
      if (plain->embedded != theirs.embedded) {
        return "the scan's verdict from the bytes is " + std::to_string(static_cast<int>(plain->embedded)) +
               ", the reader's " + std::to_string(static_cast<int>(theirs.embedded));
      }
      if (plain->pdfa3 != theirs.pdfa3) return "the PDF/A-3 reading differs";
    }
  }
  return std::nullopt;
}

}  // namespace dravik_test::roads
