/*
 * Opens prefixes of one PDF buffer with qpdf, one reader per end offset, and caches what each
 * object refers to. Calls about a revision go through revision(), which opens its reader on first
 * use; links() then looks the object up in that reader's cross-reference table and reads it when
 * its place is not cached yet. The caches are separate from the readers, so release() can drop a
 * reader without losing answers. Warnings are folded into one lasting flag, because cached answers
 * may rest on a repaired read.
 */
#include "pdf/revision_index.h"

#include <utility>

#include <qpdf/QPDFExc.hh>

namespace dravik_qes_core::pdf {

namespace {

// The isIndirect() test comes first because the type tests after it would make qpdf resolve a
// reference, and here a reference counts whatever it names.
bool refers(QPDFObjectHandle o) { return o.isIndirect() || o.isArray() || o.isDictionary() || o.isStream(); }

// Adds what `h` holds to `out`: the direct containers counted, the references listed. Every key is read, also one
// whose value the reader would drop as null in some revision; an explicit stack, so deep nesting costs no call
// stack. A reference is listed, never followed: what it names depends on the revision.
void collect(QPDFObjectHandle h, bool keyed, LinkValue& out) {
  std::vector<std::pair<QPDFObjectHandle, bool>> stack{{h, keyed}};
  while (!stack.empty()) {
    auto [cur, by_key] = stack.back();
    stack.pop_back();
    if (cur.isIndirect()) {
      out.refs.push_back({cur.getObjGen(), by_key});
      continue;
    }
    ++out.containers;
    if (cur.isArray()) {
      for (auto& item : cur.getArrayAsVector()) {
        // Scalars stay off the stack, so each item popped is either a reference or a container,
        // and the count above needs no type test.
        if (refers(item)) stack.emplace_back(item, false);
      }
    } else if (cur.isDictionary()) {
      for (auto& [k, value] : cur.getDictAsMap()) {
        if (refers(value)) stack.emplace_back(value, true);
      }
    }
  }
}

}  // namespace

LinkValue links_of_value(QPDFObjectHandle h) {
  LinkValue out;
  if (refers(h)) collect(h, false, out);
  return out;
}

bool object_stream_self_contained(QPDFObjectHandle stream) {
  return stream.isStream() && links_of_value(stream.getDict()).refs.empty();
}

RevisionIndex::Revision& RevisionIndex::revision(std::uint64_t end) {
  // Map nodes do not move, so a returned reference holds until release() erases that revision,
  // even while others are added.
  if (auto it = revisions_.find(end); it != revisions_.end()) return it->second;
  Revision rev;
  rev.reader = std::make_unique<QPDF>();
  rev.reader->setSuppressWarnings(true);
  const std::string_view prefix = file_.substr(0, end);
  rev.reader->processMemoryFile("revision.pdf", prefix.data(), prefix.size());
  rev.xref = rev.reader->getXRefTable();
  // Stored after opening has succeeded: if qpdf throws, no half-open revision stays behind and a
  // later call tries again.
  return revisions_.emplace(end, std::move(rev)).first->second;
}

QPDF& RevisionIndex::reader(std::uint64_t end) { return *revision(end).reader; }

const std::map<QPDFObjGen, QPDFXRefEntry>& RevisionIndex::xref(std::uint64_t end) { return revision(end).xref; }

bool RevisionIndex::stream_self_contained(std::uint64_t end, int stream_number) {
  Revision& rev = revision(end);
  const auto entry = rev.xref.find(QPDFObjGen(stream_number, 0));
  if (entry == rev.xref.end() || entry->second.getType() != 1) return false;
  const auto offset = static_cast<std::uint64_t>(entry->second.getOffset());
  // The offset identifies the stream's bytes across revisions, so the answer found through one
  // reader serves the others; a false answer is cached too.
  if (auto it = self_contained_.find(offset); it != self_contained_.end()) return it->second;
  const bool contained = object_stream_self_contained(rev.reader->getObjectByObjGen(QPDFObjGen(stream_number, 0)));
  self_contained_.emplace(offset, contained);
  return contained;
}

const ObjectLinks* RevisionIndex::links(std::uint64_t end, QPDFObjGen og) {
  Revision& rev = revision(end);
  const auto entry = rev.xref.find(og);
  if (entry == rev.xref.end()) return nullptr;
  const QPDFXRefEntry& x = entry->second;
  Place place;
  if (x.getType() == 1) {
    // The last field is 0, so revisions share the entry: object 5 at offset 1200 has the same key
    // whether the revision ends at 5000 or 9000.
    place = {og, 1, static_cast<std::uint64_t>(x.getOffset()), 0, 0};
  } else if (x.getType() == 2) {
    const auto stream = rev.xref.find(QPDFObjGen(x.getObjStreamNumber(), 0));
    const bool shared = stream != rev.xref.end() && stream->second.getType() == 1 &&
                        stream_self_contained(end, x.getObjStreamNumber());
    const std::uint64_t at = shared ? static_cast<std::uint64_t>(stream->second.getOffset()) : 0;
    // Slot 3 of a self-contained stream at offset 800 is keyed (og, 2, 800, 3, 0) for all
    // revisions. Otherwise the key is (og, 2, 0, 3, end), which keeps one revision's reading from
    // answering for another.
    place = {og, 2, at, x.getObjStreamIndex(), shared ? 0 : end};
  } else {
    return nullptr;
  }
  if (auto it = links_.find(place); it != links_.end()) return &it->second;
  ObjectLinks out;
  QPDFObjectHandle h = rev.reader->getObjectByObjGen(og);
  out.null = h.isNull();
  if (h.isArray()) {
    for (auto& item : h.getArrayAsVector()) {
      if (!refers(item)) continue;
      LinkValue v;
      collect(item, false, v);
      out.values.push_back(std::move(v));
    }
  } else if (h.isDictionary() || h.isStream()) {
    for (auto& [k, value] : (h.isStream() ? h.getDict() : h).getDictAsMap()) {
      if (!refers(value)) continue;
      LinkValue v;
      v.key = k;
      collect(value, true, v);
      out.values.push_back(std::move(v));
    }
  }
  // The pointer stays valid after release(), since nothing erases from links_.
  return &links_.emplace(place, std::move(out)).first->second;
}

const std::optional<std::set<std::uint64_t>>& RevisionIndex::listed_offsets(std::uint64_t end) {
  if (auto it = listed_.find(end); it != listed_.end()) return it->second;
  std::optional<std::set<std::uint64_t>> listed;
  try {
    QPDF q;
    q.setSuppressWarnings(true);
    // With recovery off, a damaged table makes qpdf throw instead of rebuilding one from a scan of
    // the file.
    q.setAttemptRecovery(false);
    const std::string_view prefix = file_.substr(0, end);
    q.processMemoryFile("revision.pdf", prefix.data(), prefix.size());
    // Set after the open succeeds, so an empty set means a readable table without such entries,
    // while nullopt means the read failed.
    listed.emplace();
    for (const auto& [og, entry] : q.getXRefTable()) {
      if (entry.getType() == 1) listed->insert(static_cast<std::uint64_t>(entry.getOffset()));
    }
  } catch (const std::exception&) {
    listed.reset();
  }
  return listed_.emplace(end, std::move(listed)).first->second;
}

bool warned_beyond_parse(QPDF& q) {
  bool beyond = false;
  // getWarnings() hands over the list and empties it, so a second call on the same reader would
  // not see these warnings again.
  for (const QPDFExc& w : q.getWarnings()) {
    const std::string& m = w.getMessageDetail();
    const bool local = m.starts_with("dictionary has duplicated key ") ||
                       (m.starts_with("reported number of objects (") &&
                        m.find(") is not one plus the highest object number (") != std::string::npos);
    if (!local) beyond = true;
  }
  return beyond;
}

void RevisionIndex::release(std::uint64_t end) {
  const auto it = revisions_.find(end);
  if (it == revisions_.end()) return;
  // Asked before the erase, because the warnings are destroyed with the reader.
  if (warned_beyond_parse(*it->second.reader)) unsure_ = true;
  revisions_.erase(it);
}

bool RevisionIndex::unsure() {
  for (auto& [end, rev] : revisions_) {
    if (warned_beyond_parse(*rev.reader)) unsure_ = true;
  }
  return unsure_;
}

}  // namespace dravik_qes_core::pdf
