/*
 * Works in two passes over the signatures of a report. The first sets the source of each anchor
 * and remembers which signatures rest on a user-added root; the second adds the note and lowers
 * the assurance. They cannot be merged, because a document timestamp found late in the list also
 * affects approval signatures before it.
 */
#include "verify/trust_source_note.h"

#include "verify/notes.h"

#include <string>

namespace dravik_qes_core::verify {

void trust_source_note(VerifyReport& report, const std::vector<x509::Der>& user_roots) {
  // Without extra roots nothing can rest on one: both indexes stay empty and every source is BUNDLED.
  const trust::AnchorIndex user_index = trust::anchor_index_build(user_roots);
  const trust::AnchorIndex empty;
  const trust::AnchorIndex& embedded = user_roots.empty() ? empty : trust::embedded_anchor_index();

  std::vector<bool> marked(report.signatures.size(), false);
  bool doc_timestamp_user = false;
  for (std::size_t i = 0; i < report.signatures.size(); ++i) {
    SignatureReport& s = report.signatures[i];
    bool user = false;
    if (s.anchor) {
      user = trust::set_anchor_source(*s.anchor, user_index, embedded) == trust::AnchorSource::UserAdded;
      if (user && s.kind == SignatureKind::DocTimeStamp) doc_timestamp_user = true;
    }
    if (s.timestamp && s.timestamp->anchor) {
      // Runs even when the signature's own anchor was already user-added, since the timestamp's
      // anchor needs its source set as well.
      if (trust::set_anchor_source(*s.timestamp->anchor, user_index, embedded) == trust::AnchorSource::UserAdded) {
        user = true;
      }
    }
    marked[i] = user;
  }
  for (std::size_t i = 0; i < report.signatures.size(); ++i) {
    SignatureReport& s = report.signatures[i];
    // An approval signature is marked with any user-rooted document timestamp, even if its own
    // anchors are bundled.
    if (!marked[i] && !(s.kind == SignatureKind::Approval && doc_timestamp_user)) continue;
    s.note = note_append_once(std::move(s.note), kUserRootNote);
    // Only these two levels have a user-anchor counterpart here; any other assurance stays as it
    // is.
    if (s.assurance == Assurance::Full) s.assurance = Assurance::UserAnchor;
    if (s.assurance == Assurance::RevocationUnchecked) s.assurance = Assurance::UserAnchorRevocationUnchecked;
  }
  outcome_refresh(report);
}

}  // namespace dravik_qes_core::verify
