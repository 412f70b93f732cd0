/*
 * Appends a document security store to a PDF as an incremental revision. Both entry points go
 * through dss_revision_text, which parses the input and returns only the new bytes with a baseline
 * of the input; dss_revision joins them in a new string, dss_append adds them to the caller's
 * document. Each then runs the self check on the joined file against that baseline. Object numbers
 * tie the parts together: S is the store's dictionary, and the streams follow from S + 1 as
 * certificates, CRLs, then OCSP responses.
 */
#include "lta/dss_revision.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "incremental/document.h"
#include "incremental/object_text.h"
#include "incremental/revision.h"
#include "incremental/revision_objects.h"
#include "incremental/xref.h"
#include "lta/dss_store.h"
#include "pades/self_check.h"

namespace dravik_qes_core::lta {
namespace {

namespace inc = dravik_qes_core::incremental;
using pades::PadesError;

std::string_view text_of(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// The items not already in `known` (nor earlier in `items`), in order.
std::vector<const Bytes*> fresh(const std::vector<Bytes>& items, const std::vector<std::string>& known) {
  // Holds pointers into `items`, which must stay unchanged while the result is used. For items A,
  // B, A with B known, the result is the first A alone.
  std::vector<const Bytes*> out;
  for (const Bytes& item : items) {
    const std::string_view der = text_of(item);
    if (std::find(known.begin(), known.end(), der) != known.end()) continue;
    if (std::any_of(out.begin(), out.end(), [&](const Bytes* b) { return *b == item; })) continue;
    out.push_back(&item);
  }
  return out;
}

bool same_key(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters of `b` as `a` has.
  // The casts matter too: toupper is undefined for a negative char.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

}  // namespace

namespace {

// The revision alone: what follows the input, with every offset counted from the start of the whole file.
struct DssText {
  std::string text;
  inc::SelfCheckBaseline baseline;
};

// Every refusal comes before the first output byte, so a caller gets either a complete revision or
// an error. `spare` only enlarges the reserved capacity; it adds nothing to the text.
std::expected<DssText, PadesError> dss_revision_text(std::string_view input, const StoreItems& items,
                                                     std::size_t spare, const PrefixDigests* digests = nullptr) {
  auto parsed = inc::PdfDocument::parse(input);
  if (!parsed) return std::unexpected(PadesError::pdf(parsed.error().text));
  const inc::PdfDocument& doc = *parsed;
  auto baseline = revision_baseline_from(input, doc, digests);
  if (!baseline) return std::unexpected(PadesError::pdf(baseline.error()));
  const inc::PdfValue* root = doc.trailer().get("Root");
  // The catalog must be an indirect object, because the revision replaces it by writing a new body
  // under the same number and generation.
  const auto* root_ref = root != nullptr ? root->get_if<inc::ObjectRef>() : nullptr;
  if (root_ref == nullptr) return std::unexpected(PadesError::pdf("trailer /Root missing"));
  auto first = inc::next_object_number(doc);
  if (!first) return std::unexpected(PadesError::pdf(first.error()));
  const std::uint32_t S = *first;
  const std::string id_text = inc::trailer_id_text(doc, baseline->input_sha256);
  const auto prev = inc::find_startxref(input);
  if (!prev) return std::unexpected(PadesError::pdf("previous startxref not found"));
  if (!inc::prev_section_is_table(input, *prev)) {
    return std::unexpected(
        PadesError::pdf("input uses a cross-reference stream; /DSS append needs a classic xref table"));
  }

  auto catalog_v = doc.object(*root_ref);
  if (!catalog_v) return std::unexpected(PadesError::pdf("catalog: " + catalog_v.error()));
  auto* catalog = catalog_v->get_if<inc::PdfDict>();
  if (catalog == nullptr) return std::unexpected(PadesError::pdf("catalog: not a dictionary"));

  // The earlier store first, then what it does not hold yet.
  const EarlierStore earlier = earlier_store(doc, *catalog);
  const auto new_certs = fresh(items.certs, earlier.known_certs);
  const auto new_crls = fresh(items.crls, earlier.known_crls);
  const auto new_ocsps = fresh(items.ocsps, earlier.known_ocsps);
  const std::uint32_t count = static_cast<std::uint32_t>(new_certs.size() + new_crls.size() + new_ocsps.size());
  // One number more than the streams, for the dictionary. With S = 20 and three new items, the
  // dictionary is 20, the streams are 21 to 23 and new_size is 24, one above the highest number
  // used.
  if (auto r = inc::reserve_object_numbers(S, count + 1); !r) return std::unexpected(PadesError::pdf(r.error()));
  const std::uint32_t new_size = S + 1 + count;

  StoreLists lists;
  lists.certs = earlier.certs;
  lists.crls = earlier.crls;
  lists.ocsps = earlier.ocsps;
  lists.earlier_vri = earlier.vri;
  // References are numbered here and the streams are written further down, matched by counting
  // alone. Both places must go through certificates, CRLs and OCSP responses in the same order, or
  // a list would name the wrong kind of object.
  std::uint32_t next = S + 1;
  for (std::size_t i = 0; i < new_certs.size(); ++i) lists.certs.push_back({next++, 0});
  for (std::size_t i = 0; i < new_crls.size(); ++i) lists.crls.push_back({next++, 0});
  for (std::size_t i = 0; i < new_ocsps.size(); ++i) lists.ocsps.push_back({next++, 0});
  for (const std::string& key : items.vri_keys) {
    // Earlier keys are matched without regard to case, so a store that wrote its hex digits in
    // lower case does not get a second entry for the same signature. Keys already queued are
    // compared exactly, which drops repeats within the items.
    const bool written = std::any_of(earlier.vri.begin(), earlier.vri.end(), [&](const auto& e) { return same_key(e.first, key); }) ||
                         std::any_of(lists.new_keys.begin(), lists.new_keys.end(), [&](const auto& k) { return k == key; });
    if (!written) lists.new_keys.push_back(key);
  }

  // `catalog` points into catalog_v, so this change is part of the object text written below.
  catalog->set("DSS", inc::ObjectRef{S, 0});

  // The revision is built on its own; offsets count from the start of the input, which is not copied here.
  const std::uint64_t input_len = input.size();
  std::string out;
  // A starting capacity only: an estimate that is too low costs a reallocation, never bytes.
  std::size_t estimate = 4096 + spare;
  for (const auto* list : {&new_certs, &new_crls, &new_ocsps}) {
    for (const Bytes* b : *list) estimate += b->size() + 64;
  }
  out.reserve(estimate);
  // Must be called before an object's text is appended, since it gives the offset of the next
  // byte. For a 1000-byte input without a final line feed, `out` first gets that line feed and the
  // catalog's offset is 1001; with one it is 1000.
  auto here = [&] { return input_len + out.size(); };
  if (input.empty() || input.back() != '\n') out.push_back('\n');
  std::vector<inc::XrefRecord> records;
  records.push_back({root_ref->num, here(), root_ref->gen});
  out += inc::indirect_object_text(*root_ref, *catalog_v);
  // Back to the first stream's number, to repeat the numbering given to the references.
  next = S + 1;
  for (const auto* list : {&new_certs, &new_crls, &new_ocsps}) {
    for (const Bytes* b : *list) {
      records.push_back({next, here()});
      out += inc::stream_object_text(next++, text_of(*b));
    }
  }
  // The dictionary comes after its streams although its number is lower. The records are therefore
  // in file order, not in number order: catalog, S + 1 onwards, then S.
  records.push_back({S, here()});
  out += dss_dict_text(S, lists);
  // Taken before the section is appended, so it is the position where the cross-reference table
  // itself starts.
  const std::uint64_t xref_offset = here();
  // `*prev` links the new section to the input's last one, through which a reader still finds the
  // objects this revision does not rewrite.
  out += inc::incremental_xref_write(std::move(records), xref_offset, new_size,
                                     fmt::format("{} {} R", root_ref->num, root_ref->gen), inc::trailer_info_text(doc),
                                     id_text, *prev);
  return DssText{std::move(out), std::move(*baseline)};
}

pades::SelfCheckExpectation no_signature() {
  // A store revision adds no signature, and the self check is told to expect none.
  pades::SelfCheckExpectation expect;
  expect.kind = pades::SelfCheckKind::NoSignature;
  return expect;
}

}  // namespace

std::expected<std::string, PadesError> dss_revision(std::string_view input, const StoreItems& items, std::size_t spare) {
  // No spare here, as this text is only a temporary; the room for a later revision is reserved in
  // `out`, the string that is returned.
  auto revision = dss_revision_text(input, items, 0);
  if (!revision) return std::unexpected(revision.error());
  std::string out;
  out.reserve(input.size() + revision->text.size() + spare);
  out.append(input);
  out += revision->text;
  if (auto checked = pades::pades_self_check(revision->baseline, out, no_signature()); !checked) {
    return std::unexpected(checked.error());
  }
  return out;
}

std::expected<void, PadesError> dss_append(GrowingDocument& document, const StoreItems& items,
                                           PrefixDigests* digests) {
  // Read before the append: it is the length to cut back to and the position at which the digest
  // state is looked up.
  const std::size_t input_len = document.bytes().size();
  auto revision = dss_revision_text(document.bytes(), items, 0, digests);
  if (!revision) return std::unexpected(revision.error());
  // A refused append has added nothing, so this return needs no cut.
  if (!document.append(revision->text)) return std::unexpected(PadesError::pdf("no room left for the DSS revision"));
  const pades::InputDigests* known = digests != nullptr ? digests->at(input_len) : nullptr;
  // bytes() is asked again because the append may have moved the view. The digest states are
  // extended only after this check passes, so they never cover bytes that get cut off.
  if (auto checked = pades::pades_self_check(revision->baseline, document.bytes(), no_signature(), known); !checked) {
    document.cut(input_len);
    return std::unexpected(checked.error());
  }
  // Only the revision is fed; a failure leaves no state at the new end, and the next digest reads the file.
  if (digests != nullptr) digests->extend(document.bytes());
  return {};
}

}  // namespace dravik_qes_core::lta
