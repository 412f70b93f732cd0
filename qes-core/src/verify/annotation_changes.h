// What a certification that allows annotations lets later revisions change: the annotations that only pages'
// /Annots lists reach, what only they reach, and those lists themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "verify/revision_walk.h"

namespace dravik_qes_core::verify {

// An annotation as the allowance understands it: a dictionary with a /Subtype other than /Widget, carrying none of a
// form field's keys and not itself a signature dictionary. A widget, or anything dressed as a field, stays under the
// form's rules.
bool is_plain_annotation(QPDFObjectHandle h);

// The plain annotations that the pages of each revision list in their /Annots, by object.
struct PageAnnotations {
  std::set<QPDFObjGen> signed_rev;
  std::set<QPDFObjGen> later_rev;
};
PageAnnotations page_annotations(QPDF& signed_rev, QPDF& later_rev);

// Whether a page's /Annots `now` is `before` (absent: empty) with only plain annotations of either revision added,
// removed or moved, and references to `gained` objects added; every other entry stays, in its order.
bool annots_change_only_annotations(QPDFObjectHandle before, QPDFObjectHandle now, const PageAnnotations& annotations,
                                    const std::set<QPDFObjGen>& gained);

// A walk over one revision (ending at the given offset), as the comparison walks it: by the reader or the index.
using RevisionWalk =
    std::function<void(std::uint64_t end, QPDFObjectHandle h, std::set<QPDFObjGen>& seen, std::size_t& budget,
                       const Skips& skips)>;

// The objects of `changed` that are the annotations' own: reached, in either revision, from a plain annotation a page
// lists (not through its /P back to the page), and from nothing else that revision shows (the catalog, the trailer,
// the pages with their other annotations and widgets); never a signature dictionary. Nothing when a walk ran out of
// budget, or when a new or changed annotation shows as its appearance a stream that something else shows too, so
// that editing the annotation would edit that as well.
std::optional<std::set<QPDFObjGen>> annotations_own_changes(QPDF& signed_rev, std::uint64_t signed_end,
                                                            QPDF& later_rev, std::uint64_t later_end,
                                                            const PageAnnotations& annotations,
                                                            const std::set<QPDFObjGen>& changed,
                                                            const RevisionWalk& walk);

}  // namespace dravik_qes_core::verify
