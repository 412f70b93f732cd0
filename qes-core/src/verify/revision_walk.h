// The pieces of the comparison of two revisions that read one object or walk one revision: an object's own text,
// the keys two dictionaries differ in, and the walks over what a revision reaches, by its reader or by the links
// an index read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "pdf/revision_index.h"

namespace dravik_qes_core::verify {

using Keys = std::set<std::string>;

// Where a walk over the document does not go: whole objects, and single keys of some objects.
struct Skips {
  std::set<QPDFObjGen> objects;
  std::map<QPDFObjGen, Keys> keys;
};

// The object's own content, one level deep: references inside stay references.
std::string object_text(QPDFObjectHandle h);
// Keys whose values differ between two dictionaries (present on one side only counts); "*" when either is none.
Keys differing_keys(QPDFObjectHandle a, QPDFObjectHandle b);
bool subset(const Keys& keys, const Keys& allowed);

// Whether the dictionary's `key` is the name `name`.
bool name_is(QPDFObjectHandle h, std::string_view key, std::string_view name);
// A signature dictionary of a document timestamp; of any signature (its type, or a byte range with a value).
bool is_timestamp_dict(QPDFObjectHandle h);
bool is_signature_dict(QPDFObjectHandle h);

// Indirect objects reachable from `h` by the reader, not entering what `skips` names, within `budget` containers.
void reach(QPDFObjectHandle h, std::set<QPDFObjGen>& seen, std::size_t& budget, const Skips& skips = {});
// The same walk over the links the index read for the revision ending at `end`.
void reach_indexed(pdf::RevisionIndex& index, std::uint64_t end, QPDFObjectHandle h, std::set<QPDFObjGen>& seen,
                   std::size_t& budget, const Skips& skips);

}  // namespace dravik_qes_core::verify
