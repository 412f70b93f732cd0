#include "incremental/reading_match.h"

#include <cstdlib>
#include <set>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace dravik_qes_core::incremental {

namespace {

constexpr int kMaxDepth = 64;

// A value that stands for no value to a reader: null, or a reference to an object that is not there.
bool no_value(const PdfValue& v, QPDF& q) {
  if (v.is<PdfNull>()) return true;
  if (const auto* r = v.get_if<ObjectRef>()) return q.getObjectByID(static_cast<int>(r->num), r->gen).isNull();
  return false;
}

std::optional<std::string> differ(const PdfValue& ours, QPDFObjectHandle theirs, QPDF& q, int depth, bool top);

// Whether the reader's value is a reference to the very object ours names. Asked before hasKey, which
// resolves the reference to learn whether it is null: each object qpdf resolves stays in its cache with a
// placeholder for every reference it holds, so a page whose resources name a dictionary of 100,000
// references would cost the signing tens of megabytes for objects the revision never writes. Either answer
// of hasKey leads to agreement for the same reference, so nothing needs resolving.
bool same_reference(const PdfValue& ours, QPDFObjectHandle theirs) {
  const auto* r = ours.get_if<ObjectRef>();
  if (r == nullptr || !theirs.isIndirect()) return false;
  const auto og = theirs.getObjGen();
  return og.getObj() == static_cast<int>(r->num) && og.getGen() == r->gen;
}

std::optional<std::string> dict_differ(const PdfDict& ours, QPDFObjectHandle theirs, QPDF& q, int depth) {
  std::set<std::string> seen;
  for (const auto& e : ours.entries) {
    seen.insert(e.key);
    const std::string key = "/" + e.key;
    // getKey hands back the stored value (or a direct null) without resolving it.
    if (depth + 1 <= kMaxDepth && same_reference(e.value, theirs.getKey(key))) continue;
    if (!theirs.hasKey(key)) {
      if (no_value(e.value, q)) continue;
      return "key " + key + " is not there to the reader";
    }
    if (auto d = differ(e.value, theirs.getKey(key), q, depth + 1, false)) return key + ": " + *d;
  }
  // The stored entries, not getKeys, which resolves every value to leave out the null ones: only a key ours
  // lacks needs its value resolved.
  for (const auto& [key, value] : theirs.getDictAsMap()) {
    if (!seen.contains(key.substr(1)) && !QPDFObjectHandle(value).isNull()) return "the reader sees a key " + key;
  }
  return std::nullopt;
}

std::optional<std::string> differ(const PdfValue& ours, QPDFObjectHandle theirs, QPDF& q, int depth, bool top) {
  if (depth > kMaxDepth) return "nested too deeply";
  if (const auto* r = ours.get_if<ObjectRef>()) {
    if (top || !theirs.isIndirect()) return "a reference is not one to the reader";
    const auto og = theirs.getObjGen();
    if (og.getObj() != static_cast<int>(r->num) || og.getGen() != r->gen) return "another object is referenced";
    return std::nullopt;
  }
  if (!top && theirs.isIndirect()) return "the reader sees a reference";
  if (ours.is<PdfNull>()) return theirs.isNull() ? std::nullopt : std::optional<std::string>("null differs");
  if (const auto* b = ours.get_if<bool>()) {
    return theirs.isBool() && theirs.getBoolValue() == *b ? std::nullopt : std::optional<std::string>("boolean");
  }
  if (const auto* i = ours.get_if<std::int64_t>()) {
    return theirs.isInteger() && theirs.getIntValue() == *i ? std::nullopt : std::optional<std::string>("integer");
  }
  if (const auto* f = ours.get_if<PdfReal>()) {
    if (!theirs.isReal()) return "real";
    return std::strtof(theirs.getRealValue().c_str(), nullptr) == f->value ? std::nullopt
                                                                            : std::optional<std::string>("real");
  }
  if (const auto* n = ours.get_if<PdfName>()) {
    return theirs.isName() && theirs.getName() == "/" + n->bytes ? std::nullopt : std::optional<std::string>("name");
  }
  if (const auto* s = ours.get_if<PdfString>()) {
    return theirs.isString() && theirs.getStringValue() == s->bytes ? std::nullopt
                                                                     : std::optional<std::string>("string");
  }
  if (const auto* a = ours.get_if<PdfArray>()) {
    if (!theirs.isArray()) return "array";
    auto items = theirs.getArrayAsVector();
    if (items.size() != a->items.size()) return "array length";
    for (std::size_t k = 0; k < items.size(); ++k) {
      if (auto d = differ(a->items[k], items[k], q, depth + 1, false)) return "[" + std::to_string(k) + "] " + *d;
    }
    return std::nullopt;
  }
  if (const auto* d = ours.get_if<PdfDict>()) {
    if (!theirs.isDictionary()) return "dictionary";
    return dict_differ(*d, theirs, q, depth);
  }
  if (const auto* st = ours.get_if<PdfStream>()) {
    if (!theirs.isStream()) return "stream";
    return dict_differ(st->dict, theirs.getDict(), q, depth);
  }
  return "unknown value";
}

}  // namespace

std::optional<std::string> reading_difference(const PdfValue& ours, QPDFObjectHandle theirs, QPDF& q) {
  return differ(ours, theirs, q, 0, true);
}

}  // namespace dravik_qes_core::incremental
