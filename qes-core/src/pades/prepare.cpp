/*
 * Appends a signature field to a PDF as an incremental revision with an empty signature window,
 * and builds the signed attributes that a signer then signs. pades_prepare_core_view does the
 * work; the functions around it derive the key kind and certificate identifiers, call it through
 * pades_prepare_core and fill in the signer's details. The order inside it is fixed: facts are
 * read from the input, objects are laid out, the ByteRange is patched, and then the digest is
 * taken, since each step settles bytes the next one relies on. After signing, cms_embed writes the
 * container into the recorded window without changing any length, so the offsets and the digest
 * still hold.
 */
#include "pades/prepare.h"

#include <cmath>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include "appearance/stamp_image.h"
#include "asn1/der.h"
#include "cms/signed_attrs.h"
#include "incremental/dict_edit.h"
#include "incremental/document.h"
#include "incremental/object_text.h"
#include "incremental/read_agreement.h"
#include "incremental/revision.h"
#include "incremental/revision_objects.h"
#include "incremental/xref.h"
#include "pades/docmdp.h"
#include "pades/input_digest_pass.h"
#include "pades/signer_key.h"
#include "logging/log.h"
#include "text/role_text.h"

namespace dravik_qes_core::pades {

namespace inc = dravik_qes_core::incremental;

namespace {

// Bound on the magnitude of the page's width, height and origin, and of the far corner computed
// from them.
constexpr double kGeomLimit = 1048576.0;
constexpr std::string_view kLogTarget = "dravik_qes_core::pades::prepare";

// A NaN fails every comparison here and is refused, as are infinities, negative values and values
// above 1.
bool fraction_ok(double v) { return v == 0.0 || (std::isfinite(v) && v > 0.0 && v <= 1.0); }
bool geom_ok(double v) { return std::isfinite(v) && std::fabs(v) <= kGeomLimit; }

bool placement_in_range(const PlacementInput& p) {
  const auto& r = p.rect;
  if (!fraction_ok(r.x) || !fraction_ok(r.y) || !fraction_ok(r.w) || !fraction_ok(r.h)) return false;
  // The small excess over 1 absorbs rounding in the sum of two fractions. With x = 0.6 and w = 0.5
  // the sum is 1.1 and the placement is refused.
  if (!(r.x + r.w <= 1.000000001) || !(r.y + r.h <= 1.000000001)) return false;
  const auto& g = p.geom;
  if (!geom_ok(g.wm) || !geom_ok(g.hm) || !geom_ok(g.llx) || !geom_ok(g.lly)) return false;
  if (!(g.wm > 0) || !(g.hm > 0)) return false;
  // The far corner needs a test of its own: llx = 1000000 and wm = 100000 each pass, but their sum
  // of 1100000 is beyond the limit.
  return geom_ok(g.llx + g.wm) && geom_ok(g.lly + g.hm);
}

using MdCtx = MdCtxPtr;

// Gives the content digest that goes with the key kind; a digest id other than SHA-256 and SHA-384
// is served by SHA-512.
const EVP_MD* md_for(KeyKind kind) {
  switch (x509::digest_id_for_key_kind(kind)) {
    case x509::DigestAlgId::Sha256: return EVP_sha256();
    case x509::DigestAlgId::Sha384: return EVP_sha384();
    default: return EVP_sha512();
  }
}

void update(EVP_MD_CTX* ctx, std::string_view bytes) { EVP_DigestUpdate(ctx, bytes.data(), bytes.size()); }

// Ends the context, which cannot take more bytes afterwards; a caller that still needs the running
// state must finish a copy. The buffer starts at the largest digest size and is cut to the real
// one, 32 bytes for SHA-256.
Bytes finish(EVP_MD_CTX* ctx) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, out.data(), &len);
  out.resize(len);
  return out;
}

// An object of the input that the revision writes again under its old number and generation, with
// its text already made.
struct Queued {
  inc::ObjectRef ref;
  std::string text;
};

}  // namespace

std::string signing_time_m_text(const SigningTime& t) {
  // One negative part makes the whole offset negative, and the parts are then written without
  // their signs: 0 hours and -30 minutes give "-00'30'", where looking at the hours alone would
  // give a plus.
  bool negative = t.offset_hours < 0 || t.offset_minutes < 0 || t.offset_seconds < 0;
  return fmt::format("D:{:04}{:02}{:02}{:02}{:02}{:02}{}{:02}'{:02}'", t.year, t.month, t.day, t.hour, t.minute,
                     t.second, negative ? "-" : "+", std::abs(t.offset_hours), std::abs(t.offset_minutes));
}

// The variant for a PDF held in memory: `pdf` in the result is the whole file, not the revision
// alone. The input is appended to after the view over it has done its work, because growing the
// string may move its bytes.
std::expected<PreparedCore, PadesError> pades_prepare_core(std::string input, const PlacementInput& placement,
                                                           const appearance::ResolvedAppearance& appearance,
                                                           KeyKind kind, const std::vector<cms::EssCertIdV2>& ess,
                                                           const SigningTime& time, bool timestamped) {
  auto core = pades_prepare_core_view(input, placement, appearance, kind, ess, time, timestamped);
  if (!core) return core;
  // The revision goes after the input in the caller's own buffer (in place when it kept spare capacity).
  input += core->pdf;
  core->pdf = std::move(input);
  // `pdf` now starts at the file's first byte, so the recorded offsets, which count from there
  // already, index it directly and need no correction.
  core->tail_from = 0;
  return core;
}

// Returns the revision alone in `pdf`, with `tail_from` as the input's length, while the offsets
// count from the start of the whole file. The input's bytes must stay readable for the whole call,
// since the digest threads read them too.
std::expected<PreparedCore, PadesError> pades_prepare_core_view(std::string_view input, const PlacementInput& placement,
                                                                const appearance::ResolvedAppearance& appearance,
                                                                KeyKind kind,
                                                                const std::vector<cms::EssCertIdV2>& ess,
                                                                const SigningTime& time, bool timestamped) {
  // 0. Bytes before the header: readers disagree on whether the input's offsets count from byte 0 or from
  // the header, and a revision written with the other base is not found. Such a file is refused as it is.
  if (std::size_t header = std::string_view(input).substr(0, 1024).find("%PDF-");
      header != std::string_view::npos && header > 0) {
    // An input with no header in its first 1024 bytes is not refused here; it goes on to the load
    // and parse below.
    return std::unexpected(PadesError::pdf(fmt::format("{} bytes before the %PDF- header", header)));
  }
  // The input's digests run on threads of their own from here on, while this thread reads the same bytes for
  // everything below; they are waited for only where the revision needs them.
  InputDigestPass digest_pass(input, md_for(kind));
  // 1. Permissions and file structure, on the one load of the input that the writer reads too.
  auto loaded = inc::load_pdf(input);
  // A failed load or parse is carried along in `parsed` and returned in step 8, so that a refusal
  // by the permission check or an error in placement, role or stamp is reported ahead of it.
  auto parsed = loaded ? inc::PdfDocument::parse(*loaded, input)
                       : std::expected<inc::PdfDocument, inc::ParseFailure>(std::unexpected(loaded.error()));
  if (auto refusal = read_docmdp(loaded, input)) {
    return std::unexpected(PadesError(PadesError::SigningBlocked{*refusal}));
  }
  // The revision is written from this program's reading of the input: where another reader would read the
  // same bytes otherwise, the signed file would show every recipient a document the signer never saw. A file
  // the permission check refused keeps that refusal.
  if (parsed && !parsed->encrypted()) {
    // A page that cannot be found is passed on as no page; the same lookup is repeated in step 8,
    // where its error is returned.
    auto page = inc::page_object_ref(*parsed, placement.page);
    if (auto why = inc::read_disagreement(*parsed, page ? std::optional(*page) : std::nullopt)) {
      // The detailed reason goes to the log alone; the caller gets the general AmbiguousStructure
      // refusal.
      logging::warn(kLogTarget, "pades prepare: refused before signing: {}", *why);
      return std::unexpected(PadesError(PadesError::SigningBlocked{DocMdpRefusal::AmbiguousStructure}));
    }
  }
  // 2. Placement.
  if (!placement_in_range(placement)) return std::unexpected(PadesError::pdf("signature placement out of range"));
  // 3.-6. Signing time, field title, role, reserve.
  std::string m_text = signing_time_m_text(time);
  std::string title;
  std::optional<std::string> role;
  if (placement.role) {
    // A role that cannot be normalised stops the signing, while one that normalises to nothing
    // counts as no role given.
    auto folded = text::role_text_normalize(*placement.role);
    if (!folded) return std::unexpected(PadesError(PadesError::InvalidRole{folded.error()}));
    if (*folded && !(*folded)->empty()) role = **folded;
  }
  // Counted in bytes of the container, not in hex digits: a reserve of 1000 makes a window of 2000
  // digits plus two brackets. A timestamped signature gets twice the room because the token
  // travels inside the container.
  std::size_t reserve = kReserveBytes * (timestamped ? 2 : 1);
  // 7. Visibility and the stamp.
  bool visible = appearance::appearance_is_visible(appearance);
  std::array<double, 4> rect{0, 0, 0, 0};
  appearance::StampImage stamp;
  if (visible) {
    rect = appearance::placement_rect(placement.rect, placement.geom);
    std::uint32_t rot = placement.geom.rotate % 360;
    bool swap = rot == 90 || rot == 270;
    // The stamp is drawn for the page as it is seen, so a quarter turn swaps the sides. A 595 by
    // 842 page rotated by 90 is 842 wide to the viewer, and a placement width of 0.5 becomes 421.
    double eff_w = swap ? placement.geom.hm : placement.geom.wm;
    double eff_h = swap ? placement.geom.wm : placement.geom.hm;
    auto drawn = appearance::appearance_stamp(appearance, static_cast<float>(placement.rect.w * eff_w),
                                              static_cast<float>(placement.rect.h * eff_h), rot);
    if (!drawn) return std::unexpected(PadesError(PadesError::Appearance{std::move(drawn.error())}));
    stamp = std::move(*drawn);
  }

  // 8.-14. Everything read from the input, before a byte is appended to it.
  std::vector<Queued> queue;
  // Facts about the input as it was before signing; they travel with the result so that the
  // post-sign check can compare the finished file with them.
  inc::SelfCheckBaseline baseline;
  std::uint32_t first = 0;
  std::string root_text;
  std::optional<std::string> info_text;
  std::string id_text;
  std::uint64_t prev_startxref = 0;
  inc::ObjectRef page_ref;
  std::array<std::uint8_t, 32> input_sha{};
  MdCtx sha256_after_input;
  // For keys whose content digest is not SHA-256, the content digest's context, over the same bytes.
  MdCtx content_ctx;
  InputDigests input_digests;
  {
    if (!parsed) return std::unexpected(PadesError::pdf(parsed.error().text));
    const inc::PdfDocument& doc = *parsed;
    auto base = inc::revision_baseline_facts(input, doc);
    if (!base) return std::unexpected(PadesError::pdf(base.error()));
    baseline = *base;
    title = inc::signature_field_title(input, inc::field_titles(doc));
    // The input's SHA-256 and, for SHA-256 keys, the start of the content digest; for other keys the content
    // digest's own state over the input.
    InputDigestPass::States states = digest_pass.finish();
    if (!states.sha256) return std::unexpected(PadesError::pdf("input digest failed"));
    sha256_after_input = std::move(states.sha256);
    content_ctx = std::move(states.content);
    input_digests.len = input.size();
    // Saved before step 20 feeds the revision into one of these contexts, because the later check
    // must resume from the state after exactly `len` bytes of input.
    input_digests.sha256 = keep_digest_state(sha256_after_input.get());
    if (content_ctx) input_digests.content = keep_digest_state(content_ctx.get());
    {
      // Finished on a copy: the original context must stay open, since for SHA-256 keys step 20
      // continues it over the revision.
      MdCtx copy(EVP_MD_CTX_new());
      EVP_MD_CTX_copy_ex(copy.get(), sha256_after_input.get());
      Bytes d = finish(copy.get());
      std::copy(d.begin(), d.end(), input_sha.begin());
    }
    baseline.input_sha256 = input_sha;

    const inc::PdfValue* root = doc.trailer().get("Root");
    const auto* root_ref = root ? root->get_if<inc::ObjectRef>() : nullptr;
    // The catalog must be an indirect object, because the revision replaces it under its own
    // number and the new trailer refers to it by that number.
    if (root_ref == nullptr) return std::unexpected(PadesError::pdf("trailer /Root missing"));
    root_text = fmt::format("{} {} R", root_ref->num, root_ref->gen);

    auto s = inc::next_object_number(doc);
    if (!s) return std::unexpected(PadesError::pdf(s.error()));
    // New objects are numbered upwards from here. With first = 12 the signature is 12 and the
    // widget 13; a visible signature adds the image 14, the form 15 and the two resource objects
    // 16 and 17.
    first = *s;
    id_text = inc::trailer_id_text(doc, input_sha);
    info_text = inc::trailer_info_text(doc);
    auto sx = inc::find_startxref(input);
    if (!sx) return std::unexpected(PadesError::pdf("previous startxref not found"));
    prev_startxref = *sx;
    // The count must match the numbers handed out below, S to S + 5 or S to S + 1, and the
    // `new_size` that goes with them.
    if (auto r = inc::reserve_object_numbers(first, visible ? 6 : 2); !r) {
      return std::unexpected(PadesError::pdf(r.error()));
    }
    auto page = inc::page_object_ref(doc, placement.page);
    if (!page) return std::unexpected(PadesError::pdf(page.error()));
    page_ref = *page;

    auto catalog_v = doc.object(*root_ref);
    if (!catalog_v) return std::unexpected(PadesError::pdf("catalog: " + catalog_v.error()));
    // Points into `catalog_v`, so edits made through it are part of the text produced from
    // `catalog_v` further down.
    auto* catalog = catalog_v->get_if<inc::PdfDict>();
    if (catalog == nullptr) return std::unexpected(PadesError::pdf("catalog: not a dictionary"));
    if (auto dests = inc::dests_cleanup(doc, *catalog)) queue.push_back({dests->first, std::move(dests->second)});
    inc::dict_drop_empty_keys(*catalog);
    // The form and the page refer to the widget before it is written, so this number must stay
    // equal to the S + 1 used in the layout below.
    const std::uint32_t widget = first + 1;
    const inc::PdfValue* af = catalog->get("AcroForm");
    // A form in an object of its own is rewritten there and the catalog keeps its reference. An
    // inline form is edited within the catalog, and anything else, including a missing entry, is
    // replaced by a new dictionary.
    if (af != nullptr && af->is<inc::ObjectRef>()) {
      inc::ObjectRef af_ref = *af->get_if<inc::ObjectRef>();
      auto af_v = doc.object(af_ref);
      if (!af_v) return std::unexpected(PadesError::pdf("acroform: " + af_v.error()));
      auto* af_dict = af_v->get_if<inc::PdfDict>();
      if (af_dict == nullptr) return std::unexpected(PadesError::pdf("acroform: not a dictionary"));
      if (auto r = inc::acroform_add_field(doc, *af_dict, widget); !r) return std::unexpected(PadesError::pdf(r.error()));
      queue.push_back({af_ref, inc::indirect_object_text(af_ref, *af_v)});
    } else if (af != nullptr && af->is<inc::PdfDict>()) {
      // Edited as a copy and then set back, since `af` gives read access only and points into the
      // catalog that is being changed.
      inc::PdfDict af_dict = *af->get_if<inc::PdfDict>();
      if (auto r = inc::acroform_add_field(doc, af_dict, widget); !r) return std::unexpected(PadesError::pdf(r.error()));
      catalog->set("AcroForm", std::move(af_dict));
    } else {
      inc::PdfDict af_dict;
      if (auto r = inc::acroform_add_field(doc, af_dict, widget); !r) return std::unexpected(PadesError::pdf(r.error()));
      catalog->set("AcroForm", std::move(af_dict));
    }
    // Queued after the form is dealt with, because the text is a snapshot and would miss an inline
    // or new AcroForm set later.
    queue.push_back({*root_ref, inc::indirect_object_text(*root_ref, *catalog_v)});

    auto page_v = doc.object(page_ref);
    if (!page_v) return std::unexpected(PadesError::pdf("page: " + page_v.error()));
    auto* page_dict = page_v->get_if<inc::PdfDict>();
    if (page_dict == nullptr) return std::unexpected(PadesError::pdf("page: not a dictionary"));
    if (auto r = inc::page_add_annot(doc, *page_dict, widget); !r) return std::unexpected(PadesError::pdf(r.error()));
    queue.push_back({page_ref, inc::indirect_object_text(page_ref, *page_v)});
  }

  // 15.-17. The revision, built on its own: offsets count from the start of
  // the input, which is never copied here.
  const std::uint64_t input_len = input.size();
  std::string out;
  // A size hint to spare reallocations, not a limit: the window takes two hex digits per reserved
  // byte, and 4096 stands for the small objects and the cross-reference data.
  std::size_t estimate = 2 * reserve + stamp.data.size() + 4096;
  for (const auto& q : queue) estimate += q.text.size();
  out.reserve(estimate);
  // Offset in the whole file of the next byte to be written, so it has to be read before the
  // append it describes. With 1000 bytes of input and a line break already in `out` it gives 1001.
  auto here = [&] { return input_len + out.size(); };
  std::vector<inc::XrefRecord> records;
  // The first object must start on a new line, even when the input ends without one. The test for
  // an empty input comes first because back() needs at least one byte.
  if (input.empty() || input.back() != '\n') out.push_back('\n');
  for (auto& q : queue) {
    records.push_back({q.ref.num, here(), q.ref.gen});
    out += q.text;
  }
  const std::uint32_t S = first;
  std::uint32_t new_size = 0;
  // The signature text holds a ByteRange still to be filled in and an empty window, as the final
  // offsets are not known until the whole revision has been laid out.
  std::string sig_text = inc::signature_dict_text(S, m_text, reserve, role);
  if (visible) {
    records.push_back({S + 2, here()});
    out += inc::image_xobject_text(S + 2, stamp.width, stamp.height, stamp.data);
    std::string res = inc::xobject_resources_text(S + 5, S + 4, S + 2);
    // `res` holds two objects in one string, and the second starts right after the 7 characters of
    // the first "endobj\n". If that is found at 60, split is 67 and S + 4 is recorded 67 bytes
    // after S + 5.
    std::size_t split = res.find("endobj\n") + 7;
    records.push_back({S + 5, here()});
    records.push_back({S + 4, here() + split});
    out += res;
    records.push_back({S + 3, here()});
    out += inc::form_xobject_text(S + 3, rect[2] - rect[0], rect[3] - rect[1], S + 5);
    records.push_back({S, here()});
    out += sig_text;
    records.push_back({S + 1, here()});
    out += inc::widget_visible_text(S + 1, rect, S, title, page_ref, S + 3);
    // One more than the highest object number in use, as the trailer's /Size requires.
    new_size = S + 6;
  } else {
    records.push_back({S, here()});
    out += sig_text;
    records.push_back({S + 1, here()});
    out += inc::widget_invisible_text(S + 1, S, title, page_ref);
    new_size = S + 2;
  }
  // Taken before the append, so that it names the first byte of the cross-reference section
  // itself.
  std::uint64_t xref_offset = here();
  out += inc::incremental_xref_write(std::move(records), xref_offset, new_size, root_text, info_text, id_text,
                                     prev_startxref);

  // 18.-19. The window and the ByteRange.
  auto contents = inc::rfind_bytes(out, "/Contents <");
  if (!contents) return std::unexpected(PadesError::pdf("/Contents window not found"));
  // The 10 skips "/Contents " and lands on the "<". With 1000 bytes of input, a match at 200 and a
  // reserve of 100, a is 1210 and b is 1412; if the file ends at 1900, c is 488. Both brackets
  // thus lie outside the signed ranges.
  std::uint64_t a = input_len + *contents + 10;
  std::uint64_t b = a + 2 * reserve + 2;
  std::uint64_t c = here() - b;
  auto br = inc::byte_range_text(a, b, c);
  if (!br) return std::unexpected(PadesError::pdf(br.error()));
  // Has to come before the digest, because the ByteRange text is itself among the signed bytes,
  // and must keep the length of `out`, because a, b and c are already fixed.
  if (auto r = inc::byte_range_patch(out, *br); !r) return std::unexpected(PadesError::pdf(r.error()));

  // 20. The content digest over [0, a) and [b, end): the input part was fed in
  // the pass above, the revision's part is added here.
  std::string_view view(out);
  // An empty `content_ctx` means that the content digest is SHA-256 itself, so the context that
  // hashed the input is carried on.
  EVP_MD_CTX* content = content_ctx ? content_ctx.get() : sha256_after_input.get();
  // File offsets become positions in `out` by taking off the input's length: with the numbers
  // above, bytes 0 to 210 and everything from 412 on are added, and the window is left out.
  update(content, view.substr(0, a - input_len));
  update(content, view.substr(b - input_len));
  Bytes digest = finish(content);

  // 21.-22. Signed attributes.
  auto attrs = cms::signed_attributes_build(digest, ess, kind);
  if (!attrs) return std::unexpected(PadesError::cms(attrs.error().text));
  auto encoded = cms::signed_attributes_encode(*attrs);
  if (!encoded) return std::unexpected(PadesError::cms(encoded.error().text));
  PreparedCore core;
  core.signed_attrs = std::move(*encoded);
  // This digest is SHA-256 whatever the key kind, unlike the content digest inside the attributes.
  SHA256(core.signed_attrs.data(), core.signed_attrs.size(), core.signed_attrs_sha256.data());
  core.pdf = std::move(out);
  core.tail_from = input_len;
  core.baseline = std::move(baseline);
  core.byte_range = {0, a, b, c};
  core.contents_offset = a;
  // Counts both brackets, so it equals b - a; cms_fits_window and cms_embed take the two off again
  // to get the room for hex digits.
  core.contents_len = 2 * reserve + 2;
  core.input_digests = std::move(input_digests);
  return core;
}

std::expected<PreparedPdf, PadesError> pades_prepare(std::string input, const PlacementInput& placement,
                                                     const appearance::ResolvedAppearance& appearance,
                                                     const Bytes& signer_cert, const std::vector<Bytes>& chain,
                                                     const SigningTime& time, bool timestamped) {
  // The key kind and identifiers come from the certificate first, so an unusable certificate fails
  // before the PDF is read. The chain plays no part in the revision and is just stored in the
  // result.
  auto kind = pades_signer_key_kind(signer_cert);
  if (!kind) return std::unexpected(kind.error());
  auto ess = cms::ess_cert_ids_for_signer(signer_cert);
  if (!ess) return std::unexpected(PadesError::cms(ess.error().text));
  auto core = pades_prepare_core(std::move(input), placement, appearance, *kind, *ess, time, timestamped);
  if (!core) return std::unexpected(core.error());
  PreparedPdf p;
  take_prepared_core(p, std::move(*core));
  p.signer_cert = signer_cert;
  p.chain = chain;
  p.key_kind = *kind;
  return p;
}

// Checks a signer reference and turns it into the identifier for the signed attributes, for the
// case where the certificate itself is not at hand.
std::expected<std::vector<cms::EssCertIdV2>, PadesError> signer_ref_ess_ids(const SignerReference& signer) {
  // 1. The issuer: exactly one DER Name (a SEQUENCE) with nothing after it.
  {
    const Bytes& is = signer.issuer_der;
    auto el = asn1::der::read_element(is.data(), is.size());
    // The length comparison refuses trailing bytes, which would otherwise be copied into the
    // identifier along with the Name.
    if (!el || el->tag != 0x30 || el->total() != is.size()) {
      return std::unexpected(PadesError::cms("signer ref issuer parse: not one DER Name"));
    }
    const unsigned char* p = is.data();
    // Parsed as a check and then freed: the identifier carries the given bytes as they are, not a
    // new encoding. The parser moves `p` forward, so it must end exactly at the end of the input.
    X509_NAME* name = d2i_X509_NAME(nullptr, &p, static_cast<long>(is.size()));
    if (name == nullptr || p != is.data() + is.size()) {
      X509_NAME_free(name);
      return std::unexpected(PadesError::cms("signer ref issuer parse: malformed Name"));
    }
    X509_NAME_free(name);
  }
  // 2. The serial.
  const Bytes& serial = signer.serial;
  // Up to 20 octets, or 21 when the first is the zero that keeps a 20-octet number with its top
  // bit set from reading as negative.
  bool len_ok = (serial.size() >= 1 && serial.size() <= 20) ||
                (serial.size() == 21 && serial[0] == 0x00 && (serial[1] & 0x80) != 0);
  if (!len_ok) return std::unexpected(PadesError::cms("signer ref serial: bad length"));
  // A leading octet that merely repeats the sign is refused: 00 7F fails because 7F says the same,
  // while 00 80 passes because 80 alone would be negative. Likewise FF 80 fails and FF 7F passes.
  if (serial.size() > 1 && ((serial[0] == 0x00 && (serial[1] & 0x80) == 0) || (serial[0] == 0xFF && (serial[1] & 0x80)))) {
    return std::unexpected(PadesError::cms("signer ref serial: INTEGER not minimally encoded"));
  }
  // 3. The one ESSCertIDv2.
  cms::EssCertIdV2 id;
  id.cert_hash.assign(signer.cert_sha256.begin(), signer.cert_sha256.end());
  id.issuer_serial = cms::IssuerSerial{{signer.issuer_der}, serial};
  return std::vector<cms::EssCertIdV2>{id};
}

// The key kind is taken from the reference, and the result leaves here without a signer
// certificate or chain.
std::expected<PreparedForSignerRef, PadesError> pades_prepare_for_signer_ref(
    std::string input, const PlacementInput& placement, const appearance::ResolvedAppearance& appearance,
    const SignerReference& signer, const SigningTime& time, bool timestamped) {
  // 1.-3. The reference, checked, as the one identifier.
  auto ess = signer_ref_ess_ids(signer);
  if (!ess) return std::unexpected(ess.error());
  // 4. The shared work.
  auto core = pades_prepare_core(std::move(input), placement, appearance, signer.key_kind, *ess, time, timestamped);
  if (!core) return std::unexpected(core.error());
  // 5. The identifier the mobile flow compares later.
  auto ess_der = cms::ess_cert_id_v2_der(*ess);
  if (!ess_der) return std::unexpected(PadesError::cms("SigningCertificateV2 encode: " + ess_der.error()));
  PreparedForSignerRef p;
  take_prepared_core(p, std::move(*core));
  p.ess_cert_id = std::move(*ess_der);
  p.key_kind = signer.key_kind;
  return p;
}

// Tests the size before subtracting, so that a length below 2 cannot wrap round. A window of 2002
// holds 1000 bytes of DER, and 1001 no longer fit.
bool cms_fits_window(std::uint64_t contents_len, std::size_t der_size) {
  return contents_len >= 2 && static_cast<std::uint64_t>(der_size) * 2 <= contents_len - 2;
}

// The offset counts from the start of the `pdf` given here, so a caller that holds the revision
// alone must first take off the input's length. The string is taken by value and returned filled
// in, with its size unchanged.
std::expected<std::string, PadesError> cms_embed(std::string pdf, std::uint64_t contents_offset,
                                                 std::uint64_t contents_len, std::span<const std::uint8_t> der) {
  // The window must be one recorded for these bytes: inside them, "<" zeros ">".
  if (contents_len < 2 || contents_offset >= pdf.size() || contents_len > pdf.size() - contents_offset ||
      pdf[contents_offset] != '<' || pdf[contents_offset + contents_len - 1] != '>') {
    return std::unexpected(PadesError::pdf("/Contents window not found"));
  }
  std::uint64_t room = contents_len - 2;
  if (static_cast<std::uint64_t>(der.size()) * 2 > room) {
    // Reports the needed and the available size, both in bytes of DER rather than in hex digits.
    return std::unexpected(PadesError(PadesError::ContentSizeInsufficient{der.size(), room / 2}));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  char* window = pdf.data() + contents_offset + 1;
  // Digits beyond the container must be zeros, and clearing the whole room first also removes what
  // a longer container may have left there.
  std::fill(window, window + room, '0');
  for (std::size_t i = 0; i < der.size(); ++i) {
    // High half first: the byte 0x3A is written as "3a".
    window[2 * i] = kHex[der[i] >> 4];
    window[2 * i + 1] = kHex[der[i] & 0xF];
  }
  return pdf;
}

}  // namespace dravik_qes_core::pades
