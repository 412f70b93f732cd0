// The revisions of one PDF file as the reader sees them, read once for the whole file: each revision's reader and
// cross-reference table, and what each object of a revision refers to. An object's references are read once per
// place in the file (its offset, or its slot in an object stream), however many revisions list it there, so a long
// history of signatures costs one read of each object rather than one per revision.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFXRefEntry.hh>

namespace dravik_qes_core::pdf {

// A reference inside an object. One that is a dictionary's value is `keyed`: the reader drops that key where the
// object it names is null in the revision read (freed, missing or written as null), so whether it counts depends
// on the revision, not on the bytes that hold it.
struct LinkRef {
  QPDFObjGen og;
  bool keyed = false;
};

// One value that refers onwards: a dictionary key's value (or an array item, with an empty key) that is a
// container or a reference. `containers` counts the value and the direct containers nested in it; `refs` are the
// references in them (numbers, names and strings refer to nothing and are not counted).
struct LinkValue {
  std::string key;
  std::size_t containers = 0;
  std::vector<LinkRef> refs;
};

// The values of an object's own dictionary (a stream's dictionary) or array that refer onwards, and whether the
// object itself reads as null.
struct ObjectLinks {
  bool null = false;
  std::vector<LinkValue> values;
};

// What a value refers to; a number, name or string gives an empty value. A reference that is the value itself
// always counts.
LinkValue links_of_value(QPDFObjectHandle h);

// Whether the members of object stream `stream` read the same in every revision that lists it at the same place:
// its dictionary names no other object, not even inside a nested value (a length, a filter or a decoding parameter
// that another revision could redefine, or a name the reader drops while it names nothing).
bool object_stream_self_contained(QPDFObjectHandle stream);

// Whether the reader warned of anything but what the text of one object or trailer decides by itself (a key
// written twice, a trailer's object count that does not match). Any other warning is a repair or a skip — a
// rebuilt cross-reference table, an object it could not read, a loop — after which what the reader gives may
// depend on the order in which objects were read. Takes the reader's warnings: ask once and keep the answer.
bool warned_beyond_parse(QPDF& q);

class RevisionIndex {
 public:
  // `file` must outlive the index: the readers read it in place.
  explicit RevisionIndex(std::string_view file) : file_(file) {}
  RevisionIndex(const RevisionIndex&) = delete;
  RevisionIndex& operator=(const RevisionIndex&) = delete;

  std::string_view file() const { return file_; }

  // The reader of the file as it ended at `end`, with the reader's usual repair and its warnings kept silent.
  // Throws what the reader throws on opening.
  QPDF& reader(std::uint64_t end);
  const std::map<QPDFObjGen, QPDFXRefEntry>& xref(std::uint64_t end);

  // What object `og` of the revision ending at `end` refers to; nullptr when that revision's cross-reference
  // data lists no such object (the reader then gives null).
  const ObjectLinks* links(std::uint64_t end, QPDFObjGen og);

  // The offsets of the objects in the file that the cross-reference data of the file as it ended at `end` lists,
  // read without any repair; nothing when that read fails.
  const std::optional<std::set<std::uint64_t>>& listed_offsets(std::uint64_t end);

  // Whether any reader of this index warned beyond one object's own text (see below): what the index learnt may
  // then differ from what a fresh reader of one revision sees, and it stays unsure from then on.
  bool unsure();

  // Drops the reader of the revision ending at `end` (what it taught the index stays); asking for it again reads
  // that revision afresh.
  void release(std::uint64_t end);

  // object_stream_self_contained for object stream `stream_number` of the revision ending at `end`, read once per
  // place of the stream; false when that revision does not list it in the file itself.
  bool stream_self_contained(std::uint64_t end, int stream_number);

 private:
  struct Revision {
    std::unique_ptr<QPDF> reader;
    std::map<QPDFObjGen, QPDFXRefEntry> xref;
  };
  // Where an object is written: its number, the kind of entry, the offset (in the file, or of its object stream),
  // its index in that stream, and the revision when what it reads depends on more than its bytes.
  using Place = std::tuple<QPDFObjGen, int, std::uint64_t, int, std::uint64_t>;

  Revision& revision(std::uint64_t end);

  std::string_view file_;
  std::map<std::uint64_t, Revision> revisions_;
  std::map<Place, ObjectLinks> links_;
  std::map<std::uint64_t, bool> self_contained_;  // by the object stream's offset
  std::map<std::uint64_t, std::optional<std::set<std::uint64_t>>> listed_;
  bool unsure_ = false;
};

}  // namespace dravik_qes_core::pdf
