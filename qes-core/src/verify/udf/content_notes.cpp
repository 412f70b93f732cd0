/*
 * Keeps a document's notes free of duplicates and sets its `incomplete` flag for those notes that
 * mean signed text may be missing from view or hidden.
 */
#include "verify/udf/content_notes.h"

#include <algorithm>

namespace dravik_qes_core::verify::udf {

bool udf_note_makes_incomplete(UdfRenderNote note) {
  switch (note) {
    case UdfRenderNote::UnreferencedText:
    case UdfRenderNote::TableCellsDropped:
    case UdfRenderNote::OffsetUnreadable:
    case UdfRenderNote::TextTruncated:
    case UdfRenderNote::ViewTruncated:
    case UdfRenderNote::ImageCoversText:
    case UdfRenderNote::ContentNotShown: return true;
    default: return false;
  }
}

void udf_add_note(UdfDocument& document, UdfRenderNote note) {
  if (std::ranges::find(document.warnings, note) != document.warnings.end()) return;
  document.warnings.push_back(note);
  // The flag is only ever raised here, so a later harmless note cannot clear it.
  document.incomplete = document.incomplete || udf_note_makes_incomplete(note);
}

}  // namespace dravik_qes_core::verify::udf
