// What follows each PDF signature: nothing, a covering signature, validation data only, or other changes.
// Later revisions are compared object by object with the signed revision, as the PDF reader sees them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "pdf/revision_index.h"
#include "verify/pdf_signatures.h"

namespace dravik_qes_core::verify {

// Each signature's own revision state (what its own later revision, up to the signature that covers it, holds)
// and then its state as settled with every cover taken to verify and bind.
void assign_revision_states(std::vector<PdfSignatureEntry>& entries, std::string_view file);

// A signature's state is the worst over every revision after it, up to the end of the file: it changed when its
// own later revision changed something, or any revision after the signature covering it did, or when a cover on
// the way does not verify or does not bind the bytes it claims (`binds`, by entry). Otherwise its own state stands.
void settle_revision_states(std::vector<PdfSignatureEntry>& entries, const std::vector<bool>& binds);

// What the revisions after a signature may add besides validation data: nothing, the field of the document
// timestamp that covers them, or the field of the next signature together with form filling.
enum class LaterAddition : std::uint8_t { Nothing, DocumentTimestamp, Signature };

// Whether the revisions in [signed_end, later_end) change nothing that the signed revision showed: only
// validation data (the store and what only it references, the catalog's /DSS and /Extensions, the information
// dictionary, the metadata stream), objects nothing references, and what `addition` allows. A new signature or
// document timestamp brings its own field and widget, its signature dictionary, what only they reference (the
// widget's appearance streams), the form's /Fields and /SigFlags, the page's /Annots gaining the widget and the
// catalog's /AcroForm. Form filling, before a signature only, is a field's /V (a signature field's only when it had
// none) with the appearance of that field's own widget and what only that appearance references.
bool only_allowed_changes(std::string_view file, std::uint64_t signed_end, std::uint64_t later_end,
                          LaterAddition addition);
// The same over an index of the file shared by every comparison of its revisions.
bool only_allowed_changes(pdf::RevisionIndex& index, std::uint64_t signed_end, std::uint64_t later_end,
                          LaterAddition addition);

// The two ways the answer is found. Walked: fresh readers of both revisions walk every object each shows.
// Indexed: the walks read the index; nothing when the index cannot be sure it gives the walked answer (a reader
// repaired or skipped something, or failed), and the walked answer is then the one to take.
bool only_allowed_changes_walked(std::string_view file, std::uint64_t signed_end, std::uint64_t later_end,
                                 LaterAddition addition);
std::optional<bool> only_allowed_changes_indexed(pdf::RevisionIndex& index, std::uint64_t signed_end,
                                                 std::uint64_t later_end, LaterAddition addition);

}  // namespace dravik_qes_core::verify
