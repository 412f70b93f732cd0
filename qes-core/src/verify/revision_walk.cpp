#include "verify/revision_walk.h"

#include <qpdf/Buffer.hh>

namespace dravik_qes_core::verify {

// The object's own content, one level deep: references inside stay references. (Unparsing an indirect object
// itself gives only "n g R", the same before and after any redefinition.)
std::string object_text(QPDFObjectHandle h) {
  if (h.isStream()) {
    std::string text = h.getDict().unparse();
    try {
      auto raw = h.getRawStreamData();
      text += "\nstream\n";
      text.append(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
    } catch (const std::exception&) {
      text += "\nunreadable";
    }
    return text;
  }
  return h.isIndirect() ? h.shallowCopy().unparse() : h.unparse();
}

// Keys whose values differ between two dictionaries (present on one side only counts).
Keys differing_keys(QPDFObjectHandle a, QPDFObjectHandle b) {
  Keys out;
  if (!a.isDictionary() || !b.isDictionary()) return {"*"};
  for (const auto& k : a.getKeys()) {
    if (!b.hasKey(k) || a.getKey(k).unparse() != b.getKey(k).unparse()) out.insert(k);
  }
  for (const auto& k : b.getKeys()) {
    if (!a.hasKey(k)) out.insert(k);
  }
  return out;
}

bool name_is(QPDFObjectHandle h, std::string_view key, std::string_view name) {
  if (!h.isDictionary()) return false;
  QPDFObjectHandle v = h.getKey(std::string(key));
  return v.isName() && v.getName() == name;
}

bool is_timestamp_dict(QPDFObjectHandle h) {
  return name_is(h, "/Type", "/DocTimeStamp") || name_is(h, "/SubFilter", "/ETSI.RFC3161");
}

bool is_signature_dict(QPDFObjectHandle h) {
  if (!h.isDictionary()) return false;
  return name_is(h, "/Type", "/Sig") || is_timestamp_dict(h) || (h.hasKey("/ByteRange") && h.hasKey("/Contents"));
}

bool subset(const Keys& keys, const Keys& allowed) {
  return std::all_of(keys.begin(), keys.end(), [&](const std::string& k) { return allowed.contains(k); });
}

// Indirect objects reachable from `h`, not entering what `skips` names. Only containers count against the budget:
// numbers, names and strings refer to nothing and are not visited one by one (a font's width array holds
// thousands of them).
void reach(QPDFObjectHandle h, std::set<QPDFObjGen>& seen, std::size_t& budget, const Skips& skips) {
  auto refers = [](QPDFObjectHandle o) { return o.isIndirect() || o.isArray() || o.isDictionary() || o.isStream(); };
  std::vector<QPDFObjectHandle> stack;
  if (refers(h)) stack.push_back(h);
  while (!stack.empty() && budget > 0) {
    --budget;
    QPDFObjectHandle cur = stack.back();
    stack.pop_back();
    const Keys* skipped_keys = nullptr;
    if (cur.isIndirect()) {
      const QPDFObjGen og = cur.getObjGen();
      if (skips.objects.contains(og) || !seen.insert(og).second) continue;
      if (auto it = skips.keys.find(og); it != skips.keys.end()) skipped_keys = &it->second;
    }
    if (cur.isArray()) {
      for (auto& item : cur.getArrayAsVector()) {
        if (refers(item)) stack.push_back(item);
      }
    } else if (cur.isDictionary() || cur.isStream()) {
      QPDFObjectHandle dict = cur.isStream() ? cur.getDict() : cur;
      for (const auto& k : dict.getKeys()) {
        if (skipped_keys != nullptr && skipped_keys->contains(k)) continue;
        QPDFObjectHandle value = dict.getKey(k);
        if (refers(value)) stack.push_back(value);
      }
    }
  }
}

// The same walk over the links the index read for the revision ending at `end`: the same objects are reached and
// the same budget is spent, without reading any object again.
void reach_indexed(pdf::RevisionIndex& index, std::uint64_t end, QPDFObjectHandle h, std::set<QPDFObjGen>& seen,
                   std::size_t& budget, const Skips& skips) {
  auto take = [&](std::size_t n) {
    if (n >= budget) {
      budget = 0;
      return false;
    }
    budget -= n;
    return true;
  };
  // The reader drops a key whose value names an object that is null in this revision.
  auto counts = [&](const pdf::LinkRef& r) {
    if (!r.keyed) return true;
    const pdf::ObjectLinks* named = index.links(end, r.og);
    return named != nullptr && !named->null;
  };
  std::vector<QPDFObjGen> stack;
  auto visit = [&](const pdf::LinkValue& value) {
    std::size_t pops = value.containers;
    const std::size_t before = stack.size();
    for (const pdf::LinkRef& r : value.refs) {
      if (!counts(r)) continue;
      ++pops;
      stack.push_back(r.og);
    }
    if (take(pops)) return true;
    stack.resize(before);
    return false;
  };
  if (budget == 0 || !visit(pdf::links_of_value(h))) return;
  while (!stack.empty()) {
    const QPDFObjGen og = stack.back();
    stack.pop_back();
    if (skips.objects.contains(og) || !seen.insert(og).second) continue;
    const pdf::ObjectLinks* links = index.links(end, og);
    if (links == nullptr) continue;
    const auto skipped = skips.keys.find(og);
    for (const pdf::LinkValue& value : links->values) {
      if (skipped != skips.keys.end() && skipped->second.contains(value.key)) continue;
      if (!visit(value)) return;
    }
  }
}

}  // namespace dravik_qes_core::verify
