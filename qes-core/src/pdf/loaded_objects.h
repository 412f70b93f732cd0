// Which entries of a document's cross-reference data name an object the reader could load. The reader gives
// the null object both for an object written as `null` and for one it could not read; only the second kind may
// hide something, so the two are told apart from the bytes.
//
// The reader keeps every object it has read until it is destroyed, so asking it for each entry in turn holds the
// whole document in memory at once, many times the file. An object that reads cleanly at its entry's offset is
// read here from the bytes instead, with the reader's own parser, and dropped when its caller lets go of it; the
// reader's own load stays the answer wherever the bytes do not read cleanly (damage, an object stream member, an
// encrypted or shifted file), so both ways give the same values.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <utility>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/Buffer.hh>
#include <qpdf/InputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include "pdf/plain_object.h"

namespace dravik_qes_core::pdf {

// One loaded object as a walk meets it: its value, or, for an object in plain syntax that was not built, the
// objects it names (pdf_plain_object says why nothing else in it can matter to the scans).
struct ObjectSeen {
  QPDFObjectHandle value;                          // a stream's dictionary may stand for the stream
  const std::vector<QPDFObjGen>* named = nullptr;  // set for an object that was not built
  bool inert_annotation = false;                   // not built, and PlainObject says so
  const std::vector<QPDFObjGen>* leaf_page_annots = nullptr;  // not built, and PlainObject has them
};

// Objects in ascending order, each once, in one flat list: a document of 100,000 objects costs one array, not
// a tree node an object, and a search is a halving over contiguous memory.
class ObjectSet {
 public:
  bool contains(QPDFObjGen og) const { return std::binary_search(list_.begin(), list_.end(), og); }
  std::size_t size() const { return list_.size(); }
  bool empty() const { return list_.empty(); }
  std::vector<QPDFObjGen>::const_iterator begin() const { return list_.begin(); }
  std::vector<QPDFObjGen>::const_iterator end() const { return list_.end(); }
  // Adds `og`, which must come after every object already in the set.
  void add_last(QPDFObjGen og) {
    if (!list_.empty() && !(list_.back() < og)) throw std::logic_error("pdf: objects added out of order");
    list_.push_back(og);
  }

 private:
  std::vector<QPDFObjGen> list_;
};

// What a walk hands over for an object read without being built (`plain` outlives the visit).
inline ObjectSeen seen_unbuilt(const PlainObject& plain) {
  ObjectSeen seen;
  seen.named = &plain.named;
  seen.inert_annotation = plain.inert_annotation;
  if (plain.leaf_page_annots) seen.leaf_page_annots = &*plain.leaf_page_annots;
  return seen;
}

struct LoadedObjects {
  ObjectSet objects;  // loaded, a value of null included
  bool all = true;               // no entry failed to load
};

// Reads objects of a document already loaded by the reader from these bytes.
class ObjectReader {
 public:
  // `bytes` are the document the reader loaded; both must outlive this. The reader must hold the document as
  // it loaded it: an object changed in memory (a repaired page tree) is not what the bytes say.
  ObjectReader(QPDF& q, std::string_view bytes);
  ObjectReader(const ObjectReader&) = delete;
  ObjectReader& operator=(const ObjectReader&) = delete;

  // The value the reader gives for object `og` (a stream as the reader's own stream object, since its data is
  // read through it). Throws what the reader throws.
  QPDFObjectHandle value(QPDFObjGen og);
  // Whether objects are still read from the bytes: what a walk learnt of an object that was not built holds
  // for value() only while they are.
  bool reads_bytes() const { return from_bytes_; }
  // The bytes value() has parsed so far, each read counted again (an object the reader builds itself it keeps,
  // and counts nothing here): what a walk's budget bounds.
  std::size_t bytes_parsed() const { return parsed_; }

  // Calls `visit(og, seen)` once for every entry that loads, in the order of the entries (see ObjectSeen); a
  // value is not kept after its call. A reader that rebuilds its
  // cross-reference data on the way (a damaged file) makes the walk start again on the rebuilt data, every
  // object then read the reader's way: `visit` must then forget what it saw (it is told by `restart`).
  template <class Visit, class Restart>
  LoadedObjects walk(Visit&& visit, Restart&& restart);

 private:
  struct Read {
    enum class Kind { NotRead, Value, StreamDict } kind = Kind::NotRead;
    QPDFObjectHandle value;
  };
  // The object read from the bytes at its entry's offset, when every token of it is where the reader expects
  // it and the reader's parser warns of nothing; NotRead sends the caller to the reader.
  Read read_clean(QPDFObjGen og, long long offset);
  // Whether the entry loads, and what `visit` gets when it does.
  bool load(QPDFObjGen og, const QPDFXRefEntry& entry, ObjectSeen& seen, PlainObject& plain);
  // The reader's entries in their order, in one flat list (a table of 100,000 entries is walked and searched
  // in place, not through a tree).
  using Entries = std::vector<std::pair<QPDFObjGen, QPDFXRefEntry>>;
  Entries reader_entries() const;
  // The entry of `og`, or nullptr.
  static const QPDFXRefEntry* find_entry(const Entries& entries, QPDFObjGen og);
  bool same_table(const Entries& snapshot) const;

  // One object stream as read from the bytes: its decoded data and its members' numbers and offsets. A stream
  // not readable so (any filter but Flate, parameters, a length through a reference, damage) is noted as such.
  struct Members {
    int number = -1;
    bool readable = false;
    std::string data;
    std::vector<std::pair<std::uint32_t, std::size_t>> index;
    std::vector<std::uint32_t> repeated;  // numbers listed more than once, sorted: the reader picks among them
  };
  // The members of object stream `number`, or nullptr when the reader must read them. A few streams are kept, so
  // that a walk in the order of the entries decodes each stream once, and the bytes decoded in all are bounded.
  const Members* members(int number);
  // The decoded data of the object stream holding member `og`, and the member's offset in it; nothing when the
  // reader must read it.
  std::optional<std::pair<std::string_view, std::size_t>> member_text(QPDFObjGen og, const QPDFXRefEntry& entry);
  // A member of an object stream built from the stream's decoded data by the reader's parser, alone.
  std::optional<QPDFObjectHandle> read_member(QPDFObjGen og, const QPDFXRefEntry& entry);
  // A member of an object stream read from the stream's decoded data, when it is plain.
  bool load_member(QPDFObjGen og, const QPDFXRefEntry& entry, ObjectSeen& seen, PlainObject& plain);

  QPDF& q_;
  std::string_view bytes_;
  bool from_bytes_;
  bool asked_ = false;  // the reader was asked for an object since the table was taken: it may have rebuilt it
  Entries table_;  // the reader's entries, while objects are read from the bytes
  std::array<Members, 4> members_;
  std::size_t next_members_ = 0;
  std::size_t decoded_ = 0;  // bytes of object streams decoded so far
  std::size_t parsed_ = 0;   // bytes value() parsed so far
  Buffer buffer_;                              // the bytes, not copied
  std::shared_ptr<InputSource> input_;
  QPDFTokenizer tokenizer_;
};

template <class Visit, class Restart>
LoadedObjects ObjectReader::walk(Visit&& visit, Restart&& restart) {
  Entries own;
  if (!from_bytes_) own = reader_entries();
  const Entries& first = from_bytes_ ? table_ : own;
  auto one_walk = [&](const Entries& table) {
    LoadedObjects out;
    PlainObject plain;
    for (const auto& [og, entry] : table) {
      if (entry.getType() == 0) continue;
      ObjectSeen seen;
      if (load(og, entry, seen, plain)) {
        out.objects.add_last(og);  // the entries come in order: each one goes last
        visit(og, static_cast<const ObjectSeen&>(seen));
      } else {
        out.all = false;
      }
    }
    return out;
  };
  LoadedObjects out = one_walk(first);
  // A reader never asked for an object kept the table it was loaded with.
  if (!asked_ || same_table(first)) return out;
  // The reader rebuilt its data on the way (it does so once): walk the rebuilt entries the reader's way, its
  // objects being what it holds now. An entry of the first data that the rebuilt data lost is one that did
  // not load.
  from_bytes_ = false;
  restart();
  const Entries rebuilt = reader_entries();
  out = one_walk(rebuilt);
  for (const auto& [og, entry] : first) {
    if (entry.getType() != 0 && !find_entry(rebuilt, og)) out.all = false;
  }
  return out;
}

}  // namespace dravik_qes_core::pdf
