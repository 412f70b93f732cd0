/*
 * Appends a document timestamp to a PDF as an incremental update. A plan is read from the input
 * first: the edited catalog, form and page, the new object numbers and the trailer parts. The
 * revision is then built in its own string, its ByteRange is filled in, and everything outside the
 * /Contents window is hashed. The token obtained for that hash goes into the window, and only then
 * does the document grow. A self check of the result decides whether the new bytes stay or are cut
 * off again.
 */
#include "lta/doc_timestamp_revision.h"

#include <array>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "incremental/dict_edit.h"
#include "incremental/document.h"
#include "incremental/object_text.h"
#include "incremental/revision.h"
#include "incremental/revision_objects.h"
#include "incremental/xref.h"
#include "pades/prepare.h"
#include "pades/self_check.h"
#include "pades/tsa.h"
#include "pades/tsa_verify.h"
#include "util/clock.h"

namespace dravik_qes_core::lta {
namespace {

namespace inc = dravik_qes_core::incremental;
using pades::PadesError;

// The window of a document timestamp: 16384 bytes of token as hex, with its angle brackets.
constexpr std::uint64_t kWindow = 32770;

// An existing object that this revision writes anew, with its complete text; the reference
// supplies the number and generation for its cross-reference record.
struct Queued {
  inc::ObjectRef ref;
  std::string text;
};

// Everything read from the input before a byte is appended.
struct Plan {
  // What the input looked like before the change, for the self check at the end; its SHA-256 also
  // goes into making the trailer ID.
  inc::SelfCheckBaseline baseline;
  std::string title;
  std::string root_text;
  std::optional<std::string> info_text;
  std::string id_text;
  // Where the input's own cross-reference section starts, handed to the new section as its
  // predecessor.
  std::uint64_t prev_startxref = 0;
  // Number of the timestamp dictionary; the widget takes the one after it.
  std::uint32_t first = 0;
  inc::ObjectRef page;
  std::vector<Queued> queue;
};

// Works on parsed values and leaves the input bytes alone, so a refusal at any step needs no
// undoing.
std::expected<Plan, PadesError> plan_revision(std::string_view input, const PrefixDigests* digests) {
  auto parsed = inc::PdfDocument::parse(input);
  if (!parsed) return std::unexpected(PadesError::pdf(parsed.error().text));
  const inc::PdfDocument& doc = *parsed;
  Plan plan;
  auto baseline = revision_baseline_from(input, doc, digests);
  if (!baseline) return std::unexpected(PadesError::pdf(baseline.error()));
  plan.baseline = std::move(*baseline);
  plan.title = inc::signature_field_title(input, inc::field_titles(doc));
  const inc::PdfValue* root = doc.trailer().get("Root");
  const auto* root_ref = root != nullptr ? root->get_if<inc::ObjectRef>() : nullptr;
  if (root_ref == nullptr) return std::unexpected(PadesError::pdf("trailer /Root missing"));
  plan.root_text = fmt::format("{} {} R", root_ref->num, root_ref->gen);
  auto first = inc::next_object_number(doc);
  if (!first) return std::unexpected(PadesError::pdf(first.error()));
  plan.first = *first;
  plan.id_text = inc::trailer_id_text(doc, plan.baseline.input_sha256);
  plan.info_text = inc::trailer_info_text(doc);
  auto prev = inc::find_startxref(input);
  if (!prev) return std::unexpected(PadesError::pdf("previous startxref not found"));
  // The new section is a classic table, so an input whose last section is a cross-reference stream
  // is refused before anything is built.
  if (!inc::prev_section_is_table(input, *prev)) {
    return std::unexpected(
        PadesError::pdf("input uses a cross-reference stream; DocTimeStamp append needs a classic xref table"));
  }
  plan.prev_startxref = *prev;
  // Two numbers are needed, one for the timestamp dictionary and one for its widget.
  if (auto r = inc::reserve_object_numbers(plan.first, 2); !r) return std::unexpected(PadesError::pdf(r.error()));
  std::optional<inc::ObjectRef> first_page;
  // The page map is keyed from 1. Without a first page the optional stays empty and page_required
  // gets to judge that.
  if (auto it = doc.pages().find(1); it != doc.pages().end()) first_page = it->second;
  auto page = inc::page_required(first_page);
  if (!page) return std::unexpected(PadesError::pdf(page.error()));
  plan.page = *page;

  // The catalog, the AcroForm and the page, edited as for a signature field.
  auto catalog_v = doc.object(*root_ref);
  if (!catalog_v) return std::unexpected(PadesError::pdf("catalog: " + catalog_v.error()));
  auto* catalog = catalog_v->get_if<inc::PdfDict>();
  if (catalog == nullptr) return std::unexpected(PadesError::pdf("catalog: not a dictionary"));
  if (auto dests = inc::dests_cleanup(doc, *catalog)) plan.queue.push_back({dests->first, std::move(dests->second)});
  inc::dict_drop_empty_keys(*catalog);
  const std::uint32_t widget = plan.first + 1;
  const inc::PdfValue* af = catalog->get("AcroForm");
  // A form held by reference is rewritten as its own object, and the catalog goes on pointing to
  // it. A form written directly in the catalog is copied, edited and set back; when there is none,
  // an empty dictionary is the start.
  if (af != nullptr && af->is<inc::ObjectRef>()) {
    const inc::ObjectRef af_ref = *af->get_if<inc::ObjectRef>();
    auto af_v = doc.object(af_ref);
    if (!af_v) return std::unexpected(PadesError::pdf("acroform: " + af_v.error()));
    auto* af_dict = af_v->get_if<inc::PdfDict>();
    if (af_dict == nullptr) return std::unexpected(PadesError::pdf("acroform: not a dictionary"));
    if (auto r = inc::acroform_add_field(doc, *af_dict, widget); !r) return std::unexpected(PadesError::pdf(r.error()));
    plan.queue.push_back({af_ref, inc::indirect_object_text(af_ref, *af_v)});
  } else {
    inc::PdfDict af_dict;
    if (af != nullptr && af->is<inc::PdfDict>()) af_dict = *af->get_if<inc::PdfDict>();
    if (auto r = inc::acroform_add_field(doc, af_dict, widget); !r) return std::unexpected(PadesError::pdf(r.error()));
    catalog->set("AcroForm", std::move(af_dict));
  }
  // The catalog becomes text only here, since the branch above may have put a changed AcroForm
  // into it.
  plan.queue.push_back({*root_ref, inc::indirect_object_text(*root_ref, *catalog_v)});
  auto page_v = doc.object(plan.page);
  if (!page_v) return std::unexpected(PadesError::pdf("page: " + page_v.error()));
  auto* page_dict = page_v->get_if<inc::PdfDict>();
  if (page_dict == nullptr) return std::unexpected(PadesError::pdf("page: not a dictionary"));
  if (auto r = inc::page_add_annot(doc, *page_dict, widget); !r) return std::unexpected(PadesError::pdf(r.error()));
  plan.queue.push_back({plan.page, inc::indirect_object_text(plan.page, *page_v)});
  return plan;
}

// SHA-256 of the whole file (`input` then `revision`) without the window at `window_at`, which lies in the
// revision. The input's part goes on from `input_state` when that is a state over exactly the input.
std::array<std::uint8_t, 32> ranges_sha256(std::string_view input, std::string_view revision, std::uint64_t window_at,
                                           const pades::InputDigests* input_state) {
  std::array<std::uint8_t, 32> out{};
  // window_at counts from the start of the file, at from the start of the revision: an input of
  // 1000 bytes and a window at 5200 give 4200.
  const std::size_t at = static_cast<std::size_t>(window_at - input.size());
  pades::MdCtxPtr ctx;
  if (input_state != nullptr && input_state->covers(input.size())) {
    ctx = pades::resume_digest_state(input_state->sha256.get());
  }
  // Also reached when resuming yields no context; the input is then hashed from its first byte.
  if (!ctx) {
    ctx.reset(EVP_MD_CTX_new());
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx.get(), input.data(), input.size());
  }
  EVP_DigestUpdate(ctx.get(), revision.data(), at);
  EVP_DigestUpdate(ctx.get(), revision.data() + at + kWindow, revision.size() - at - kWindow);
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), out.data(), &len);
  return out;
}

// The checked token over `digest`.
std::expected<pades::Bytes, PadesError> obtain_token(pades::TsaRequester& requester,
                                                    std::span<const std::uint8_t> digest) {
  std::optional<std::array<std::uint8_t, 8>> nonce;
  if (requester.use_nonce()) {
    auto n = pades::tsa_nonce();
    if (!n) return std::unexpected(PadesError::cms("TSQ: " + n.error().display()));
    nonce = *n;
  }
  std::optional<std::span<const std::uint8_t>> nonce_view;
  // This is only a view, so nonce must stay in place until the answer has been verified.
  if (nonce) nonce_view = std::span<const std::uint8_t>(*nonce);
  auto tsq = pades::build_tsq(digest, nonce_view);
  if (!tsq) return std::unexpected(PadesError::cms("TSQ: " + tsq.error().display()));
  auto tsr = requester.request(*tsq);
  if (!tsr) return std::unexpected(PadesError::cms("TSA: " + tsr.error().display()));
  auto token = pades::parse_tsr(*tsr);
  if (!token) return std::unexpected(PadesError::cms("TSR: " + token.error().display()));
  // Asked after the answer: a requester may derive them from the response it just fetched.
  const auto anchors = requester.trust_anchors();
  const auto crls = requester.tsa_crls();
  pades::TsaCheckInput in;
  // The check receives the same digest and nonce that went into the request.
  in.digest = digest;
  // The check input borrows the anchors and the revocation lists by pointer, so both locals must
  // outlive the verify call. An absent one is passed as null.
  in.anchors = anchors ? &*anchors : nullptr;
  in.nonce = nonce_view;
  in.now = static_cast<std::int64_t>(util::unix_now());
  in.crls = crls ? &*crls : nullptr;
  auto checked = pades::tsa_response_verify(*token, in);
  if (!checked) return std::unexpected(PadesError(PadesError::TimestampRejected{checked.error()}));
  return std::move(*token);
}

}  // namespace

// The document is only read until the append near the end, so an earlier failure leaves it as it
// was.
std::expected<void, PadesError> append_document_timestamp(GrowingDocument& document, pades::TsaRequester& requester,
                                                          PrefixDigests* digests) {
  const std::string_view input = document.bytes();
  const pades::InputDigests* input_state = digests != nullptr ? digests->at(input.size()) : nullptr;
  auto plan = plan_revision(input, digests);
  if (!plan) return std::unexpected(plan.error());
  // Kept as a number because the document grows later, while this length is still needed for
  // offsets and for cutting back.
  const std::uint64_t input_len = input.size();

  // The revision is built on its own; offsets count from the start of the whole file.
  const std::uint32_t S = plan->first;
  std::string rev;
  // File offset of the next byte to be built: after an input of 1000 bytes and 240 bytes of
  // revision it is 1240.
  auto here = [&] { return input_len + rev.size(); };
  std::vector<inc::XrefRecord> records;
  // The first object has to start on a fresh line. The added newline belongs to the revision, so
  // the input bytes stay unchanged and the offsets include it.
  if (input.empty() || input.back() != '\n') rev.push_back('\n');
  for (const Queued& q : plan->queue) {
    // Recorded before the text is added, so that the offset points to the object's first byte.
    records.push_back({q.ref.num, here(), q.ref.gen});
    rev += q.text;
  }
  records.push_back({S, here()});
  rev += inc::doc_timestamp_dict_text(S);
  records.push_back({S + 1, here()});
  rev += inc::widget_invisible_text(S + 1, S, plan->title, plan->page);
  const std::uint64_t xref_offset = here();
  // S + 1 is the highest new number, so S + 2 is one past it.
  rev += inc::incremental_xref_write(std::move(records), xref_offset, S + 2, plan->root_text, plan->info_text,
                                     plan->id_text, plan->prev_startxref);

  // The window and the ByteRange.
  auto contents = inc::rfind_bytes(rev, "/Contents <");
  if (!contents) return std::unexpected(PadesError::pdf("/Contents window not found"));
  // The search text is 11 bytes long, so adding 10 lands on its "<"; the window thus includes both
  // angle brackets.
  const std::uint64_t p = input_len + *contents + 10;
  if (p + kWindow > here()) return std::unexpected(PadesError::pdf("/Contents window not found"));
  // With p at 5000 in a file of 40000 bytes, the second range starts at 37770 and is 2230 bytes
  // long.
  auto br = inc::byte_range_text(p, p + kWindow, here() - (p + kWindow));
  if (!br) return std::unexpected(PadesError::pdf(br.error()));
  // This must come before hashing, because the ByteRange text lies in the hashed part. The patch
  // must also keep the length, or p and the recorded offsets would no longer fit.
  if (auto r = inc::byte_range_patch(rev, *br); !r) return std::unexpected(PadesError::pdf(r.error()));

  const auto digest = ranges_sha256(input, rev, p, input_state);
  auto token = obtain_token(requester, digest);
  if (!token) return std::unexpected(token.error());
  // Each token byte takes two hex digits, so the capacity reported on failure is (32770 - 2) / 2 =
  // 16384 bytes.
  if (!pades::cms_fits_window(kWindow, token->size())) {
    return std::unexpected(PadesError(PadesError::ContentSizeInsufficient{token->size(), (kWindow - 2) / 2}));
  }
  // The embedding works on the revision alone, so the window position is made relative to it.
  auto embedded = pades::cms_embed(std::move(rev), p - input_len, kWindow, *token);
  if (!embedded) return std::unexpected(embedded.error());
  // From here the view of the input may move.
  if (!document.append(*embedded)) return std::unexpected(PadesError::pdf("no room left for the document timestamp"));

  pades::SelfCheckExpectation expect;
  expect.kind = pades::SelfCheckKind::DocTimestamp;
  expect.contents_offset = p;
  expect.contents_len = kWindow;
  expect.container = std::move(*token);
  if (auto checked = pades::pades_self_check(plan->baseline, document.bytes(), expect, input_state); !checked) {
    // Cutting to the old length restores the input, and it happens before digests is extended, so
    // no state there covers the removed bytes.
    document.cut(static_cast<std::size_t>(input_len));
    return std::unexpected(checked.error());
  }
  // The timestamp's own range leaves off at its window: a state there serves whoever checks its imprint next.
  if (digests != nullptr) digests->extend(document.bytes(), {p});
  return {};
}

std::expected<void, PadesError> append_document_timestamp(std::string& pdf, pades::TsaRequester& requester) {
  // The text moves into the document and is moved back whether or not the append succeeded, so the
  // caller's string is refilled after a reported error too.
  StringDocument document(std::move(pdf));
  auto done = append_document_timestamp(document, requester);
  pdf = std::move(document.text());
  return done;
}

}  // namespace dravik_qes_core::lta
