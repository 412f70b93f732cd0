/*
 * Decides which changes between a signed and a later revision of a PDF belong to plain annotations
 * alone. page_annotations comes first, since its id sets feed both checks:
 * annots_change_only_annotations compares two /Annots lists with the annotations left out, and
 * annotations_own_changes separates objects reached from annotations from those the document also
 * shows another way. The caller supplies the walk through a revision; a budget at zero after it
 * counts as no answer.
 */
#include "verify/annotation_changes.h"

#include <string>
#include <vector>

namespace dravik_qes_core::verify {

namespace {

// Everything a revision shows but its plain annotations: the trailer and all it reaches, the pages without their
// /Annots, and every entry of those lists that is not a plain annotation.
bool shown_otherwise(QPDF& q, std::uint64_t end, const std::set<QPDFObjGen>& annotations, const RevisionWalk& walk,
                     std::set<QPDFObjGen>& seen) {
  // The allowance grows with the revision's length, so an end of 10'000 gives 6'000, and it is
  // shared by all walks of this call.
  std::size_t budget = end / 2 + 1000;
  const std::vector<QPDFObjectHandle> pages = q.getAllPages();
  Skips skips;
  for (const QPDFObjectHandle& page : pages) {
    // Keeps the walk from the trailer from entering the annotation lists by way of the pages;
    // their entries are sorted one by one below.
    if (page.isIndirect()) skips.keys[page.getObjGen()].insert("/Annots");
  }
  walk(end, q.getTrailer(), seen, budget, skips);
  std::set<QPDFObjGen> lists;  // an /Annots array many pages share is read once
  for (QPDFObjectHandle page : pages) {
    QPDFObjectHandle annots = page.getKey("/Annots");
    if (annots.isIndirect() && !lists.insert(annots.getObjGen()).second) continue;
    if (!annots.isArray()) {
      walk(end, annots, seen, budget, {});
      continue;
    }
    for (auto& item : annots.getArrayAsVector()) {
      // A direct entry has no id to look up, so it is walked like other content.
      if (item.isIndirect() && annotations.contains(item.getObjGen())) continue;
      walk(end, item, seen, budget, {});
    }
  }
  return budget > 0;
}

// What the plain annotations reach, not back through /P to their page.
bool reached_from_annotations(QPDF& q, std::uint64_t end, const std::set<QPDFObjGen>& annotations,
                              const RevisionWalk& walk, std::set<QPDFObjGen>& seen) {
  std::size_t budget = end / 2 + 1000;
  Skips skips;
  // Set for all annotations before the first walk, because one annotation can lead to another
  // whose /P would pull in its page.
  for (const QPDFObjGen& og : annotations) skips.keys[og].insert("/P");
  for (const QPDFObjGen& og : annotations) walk(end, q.getObjectByObjGen(og), seen, budget, skips);
  return budget > 0;
}

// A direct value is part of the object that holds it, so it needs no entry of its own in the set.
bool is_own(const QPDFObjectHandle& h, const std::set<QPDFObjGen>& own) {
  return !h.isIndirect() || own.contains(h.getObjGen());
}

// The annotation's appearance streams, each of its own: /AP and each appearance in it (a stream, or a dictionary of
// states' streams).
bool appearance_own(QPDFObjectHandle annotation, const std::set<QPDFObjGen>& own) {
  QPDFObjectHandle ap = annotation.getKey("/AP");
  if (!is_own(ap, own)) return false;
  // A missing /AP reads as a direct null and passes, as there is no appearance to share.
  if (!ap.isDictionary()) return true;
  for (auto& [key, appearance] : ap.getDictAsMap()) {
    if (!is_own(appearance, own)) return false;
    if (!appearance.isDictionary() || appearance.isStream()) continue;
    for (auto& [state, stream] : appearance.getDictAsMap()) {
      if (!is_own(stream, own)) return false;
    }
  }
  return true;
}

// Gathers the ids of indirect plain annotations. A direct one has no id and is left out, so the
// checks treat it as ordinary content.
void collect(QPDF& q, std::set<QPDFObjGen>& out) {
  std::set<QPDFObjGen> lists;
  for (QPDFObjectHandle page : q.getAllPages()) {
    QPDFObjectHandle annots = page.getKey("/Annots");
    if (annots.isIndirect() && !lists.insert(annots.getObjGen()).second) continue;
    if (!annots.isArray()) continue;
    for (auto& item : annots.getArrayAsVector()) {
      if (item.isIndirect() && is_plain_annotation(item)) out.insert(item.getObjGen());
    }
  }
}

// Keeps the list order. An indirect entry unparses to a reference such as "12 0 R", so comparing
// two results shows which objects are listed, not what is in them.
std::vector<std::string> kept_entries(QPDFObjectHandle list, const std::set<QPDFObjGen>& annotations,
                                      const std::set<QPDFObjGen>& gained) {
  std::vector<std::string> out;
  for (auto& item : list.getArrayAsVector()) {
    if (item.isIndirect() && (annotations.contains(item.getObjGen()) || gained.contains(item.getObjGen()))) continue;
    out.push_back(item.unparse());
  }
  return out;
}

}  // namespace

// /Subtype is required, while /Type may be missing because PDF makes it optional. The keys of form
// fields rule a dictionary out whatever its subtype says, so a field is not taken for a plain
// annotation.
bool is_plain_annotation(QPDFObjectHandle h) {
  if (!h.isDictionary() || h.isStream()) return false;
  QPDFObjectHandle subtype = h.getKey("/Subtype");
  if (!subtype.isName() || subtype.getName() == "/Widget") return false;
  if (h.hasKey("/Type") && !name_is(h, "/Type", "/Annot")) return false;
  for (const char* field_key : {"/FT", "/Kids", "/V", "/DV", "/Ff", "/Lock", "/SV"}) {
    if (h.hasKey(field_key)) return false;
  }
  return !is_signature_dict(h);
}

PageAnnotations page_annotations(QPDF& signed_rev, QPDF& later_rev) {
  PageAnnotations out;
  collect(signed_rev, out.signed_rev);
  collect(later_rev, out.later_rev);
  return out;
}

// A null list counts as empty. With 5 and 12 plain and 8 a widget, [5 0 R 8 0 R] and [8 0 R 12 0
// R] both reduce to "8 0 R" and pass, so annotations may come and go, but the other entries must
// keep their number and order. Ids in `gained` are dropped from the later list only.
bool annots_change_only_annotations(QPDFObjectHandle before, QPDFObjectHandle now, const PageAnnotations& annotations,
                                    const std::set<QPDFObjGen>& gained) {
  if ((!now.isNull() && !now.isArray()) || (!before.isNull() && !before.isArray())) return false;
  const std::vector<std::string> kept_before =
      before.isArray() ? kept_entries(before, annotations.signed_rev, {}) : std::vector<std::string>{};
  const std::vector<std::string> kept_now =
      now.isArray() ? kept_entries(now, annotations.later_rev, gained) : std::vector<std::string>{};
  return kept_before == kept_now;
}

std::optional<std::set<QPDFObjGen>> annotations_own_changes(QPDF& signed_rev, std::uint64_t signed_end,
                                                            QPDF& later_rev, std::uint64_t later_end,
                                                            const PageAnnotations& annotations,
                                                            const std::set<QPDFObjGen>& changed,
                                                            const RevisionWalk& walk) {
  std::set<QPDFObjGen> otherwise;
  std::set<QPDFObjGen> reached;
  // Any one of the four walks that uses up its budget leaves a set incomplete, and nothing can be
  // concluded from it.
  if (!shown_otherwise(signed_rev, signed_end, annotations.signed_rev, walk, otherwise) ||
      !shown_otherwise(later_rev, later_end, annotations.later_rev, walk, otherwise) ||
      !reached_from_annotations(signed_rev, signed_end, annotations.signed_rev, walk, reached) ||
      !reached_from_annotations(later_rev, later_end, annotations.later_rev, walk, reached)) {
    return std::nullopt;
  }
  std::set<QPDFObjGen> own;
  for (const QPDFObjGen& og : reached) {
    // An object that an annotation shares with, say, a page's resources would change more than the
    // annotation, so it is not the annotation's own.
    if (otherwise.contains(og)) continue;
    // A signature dictionary hung from an annotation is read as a signature; it is no annotation's to add.
    if (is_signature_dict(signed_rev.getObjectByObjGen(og)) || is_signature_dict(later_rev.getObjectByObjGen(og))) {
      continue;
    }
    own.insert(og);
  }
  for (const QPDFObjGen& og : annotations.later_rev) {
    QPDFObjectHandle annotation = later_rev.getObjectByObjGen(og);
    QPDFObjectHandle ap = annotation.getKey("/AP");
    // An annotation counts as edited when its own object or its indirect /AP object changed.
    const bool edited = changed.contains(og) || (ap.isIndirect() && changed.contains(ap.getObjGen()));
    // One edited annotation whose appearance uses a shared object voids the whole answer, not just
    // that object.
    if (edited && !appearance_own(annotation, own)) return std::nullopt;
  }
  std::set<QPDFObjGen> out;
  // Ids missing from the result are changes that annotations do not account for. An empty set
  // means none is theirs, which differs from nullopt, where the question stays open.
  for (const QPDFObjGen& og : changed) {
    if (own.contains(og)) out.insert(og);
  }
  return out;
}

}  // namespace dravik_qes_core::verify
