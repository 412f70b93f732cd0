/*
 * Turns the signatures found in a PDF into one report, in stages that build on each other. A scan
 * defect ends the work at once; otherwise the covered bytes are hashed for all entries together.
 * Document timestamps are evaluated before the other signatures, because those read what was
 * learned about them. Revision states are settled once every entry has a result, and the last
 * passes adjust levels, revoked timestamps and parent links on the finished reports. Entries,
 * slots and reports share one index throughout, and `dts_slot` leads from a timestamp record back
 * to it.
 */
#include "verify/pdf_verify.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <openssl/evp.h>

#include "asn1/der.h"
#include "pades/input_digests.h"
#include "cms/signed_data.h"
#include "pdf/char_class.h"
#include "pdf/content_scan.h"
#include "pdf/name_index.h"
#include "verify/document_timestamp.h"
#include "verify/dss.h"
#include "verify/lt_level.h"
#include "verify/notes.h"
#include "verify/office_macro_scan.h"
#include "verify/pdf_signatures.h"
#include "verify/revision_state.h"
#include "verify/signature_eval.h"
#include "verify/signed_content.h"
#include "verify/timestamp_token.h"
#include "verify/tsa_revocation.h"
#include "x509/signature_value.h"
#include "x509/verification_memo.h"

namespace dravik_qes_core::verify {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Span = std::span<const std::uint8_t>;

// Has to match the sentence in the notes byte for byte, or remove_all finds nothing to take out.
constexpr std::string_view kTsaNotCheckedSentence = "Zaman damgası hizmet sağlayıcısının sertifika iptali denetlenmedi.";
constexpr std::string_view kDtsRevokedText =
    "Belge zaman damgasının bütünlüğü bozulmamış; ancak zaman damgası hizmet sağlayıcısının sertifikası (veya "
    "zincirindeki bir üst sertifika) iptal edilmiş ve bu zaman damgasının iptalden önce var olduğunu gösteren daha "
    "sonraki bir zaman damgası bulunamadı.";
constexpr std::string_view kDtsOnHoldText =
    "Belge zaman damgasının bütünlüğü bozulmamış; ancak zaman damgası hizmet sağlayıcısının sertifikası (veya "
    "zincirindeki bir üst sertifika) askıya alınmış; durum kesin değil.";
constexpr std::string_view kDtsUnknownText =
    "Belge zaman damgasının bütünlüğü bozulmamış; ancak belgedeki iptal verisi (OCSP/CRL), zaman damgası hizmet "
    "sağlayıcısının sertifikasının zaman damgası anındaki iptal durumunu bildirmiyor; durum kesin değil.";
// 64 MiB. It outweighs eight times the file size for files below 8 MiB, so small files with many
// signatures still get their prefixes scanned.
constexpr std::uint64_t kMinScanBudget = 67108864;

Span bytes_of(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// The /Contents value without the zero padding after the DER element: the padding is neither signed nor read.
Span cms_of(const std::string& contents) {
  // A 16384-byte value whose element takes 9000 bytes gives the first 9000. The span borrows
  // `contents`, so the entry must outlive it.
  const auto* p = reinterpret_cast<const std::uint8_t*>(contents.data());
  auto el = asn1::der::read_element(p, contents.size());
  // When no element can be read the whole value is handed on, so the evaluation still has the
  // bytes to judge.
  if (!el) return {p, contents.size()};
  return {p, el->total()};
}

std::vector<x509::Der> ders(const std::vector<std::string>& items) {
  std::vector<x509::Der> out;
  out.reserve(items.size());
  for (const auto& s : items) out.emplace_back(s.begin(), s.end());
  return out;
}

// A product beyond 64 bits becomes UINT64_MAX instead of wrapping to a small number, which would
// starve the budget. The test divides, so it cannot overflow itself, and a zero `a` skips the
// division.
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

const EVP_MD* md_of(x509::DigestAlgId id) {
  switch (id) {
    case x509::DigestAlgId::Sha256: return EVP_sha256();
    case x509::DigestAlgId::Sha384: return EVP_sha384();
    case x509::DigestAlgId::Sha512: return EVP_sha512();
    case x509::DigestAlgId::None: break;
  }
  // covered_digests leaves out entries without an algorithm before it sets up a context, so it
  // never asks for None.
  return nullptr;
}

// Finalising uses up the context's state. A running prefix state must therefore be copied first,
// and only the copy handed in here.
std::optional<Bytes> finish(EVP_MD_CTX* ctx) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx, out.data(), &len) != 1) return std::nullopt;
  out.resize(len);
  return out;
}

std::optional<Bytes> direct_digest(x509::DigestAlgId id, std::string_view first, std::string_view second) {
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md_of(id), nullptr) != 1) return std::nullopt;
  if (EVP_DigestUpdate(ctx.get(), first.data(), first.size()) != 1) return std::nullopt;
  if (EVP_DigestUpdate(ctx.get(), second.data(), second.size()) != 1) return std::nullopt;
  return finish(ctx.get());
}

// One running digest per algorithm over a growing prefix of the file; a signature's digest is a copy of the
// state fed its second range, so the shared prefix is hashed once.
struct PrefixDigester {
  MdCtx ctx;
  // The context has absorbed exactly the file bytes [0, position); the two must change together,
  // or later digests cover the wrong bytes.
  std::uint64_t position = 0;
};

// The longest of the caller's states over more than `from` and at most `upto` first bytes, for this digest.
const pades::InputDigests* known_state(std::span<const pades::InputDigests> known, x509::DigestAlgId id,
                                       std::uint64_t from, std::uint64_t upto) {
  if (id != x509::DigestAlgId::Sha256) return nullptr;
  const pades::InputDigests* best = nullptr;
  for (const pades::InputDigests& k : known) {
    // A state at or before `from` would save nothing, and one past `upto` holds too many bytes.
    // With from 500, upto 2000 and states of 400, 900, 1800 and 2500 bytes, the one of 1800 is
    // taken.
    if (k.sha256 && k.len > from && k.len <= upto && (best == nullptr || k.len > best->len)) best = &k;
  }
  return best;
}

// Takes the cheapest way to the digest of both ranges: go on from the running prefix state, resume
// a state the caller holds, or hash both ranges from the start. Nothing is returned when a range
// does not fit the file or the library fails.
std::optional<Bytes> covered_digest(std::map<x509::DigestAlgId, PrefixDigester>& digesters, x509::DigestAlgId id,
                                    const std::uint64_t (&r)[4], std::string_view file,
                                    std::span<const pades::InputDigests> known) {
  const std::uint64_t a = r[0], b = r[1], c = r[2], d = r[3];
  // The overflow tests come first, since a wrapped sum could pass the comparison with the file
  // size.
  if (a > UINT64_MAX - b || c > UINT64_MAX - d || a + b > file.size() || c + d > file.size()) return std::nullopt;
  // Only a first range that starts at byte 0, is not empty and ends before the second one begins
  // can share the prefix state; other shapes are hashed directly.
  if (a == 0 && b >= 1 && b <= c) {
    auto it = digesters.find(id);
    if (it == digesters.end()) {
      PrefixDigester fresh{MdCtx(EVP_MD_CTX_new()), 0};
      if (!fresh.ctx || EVP_DigestInit_ex(fresh.ctx.get(), md_of(id), nullptr) != 1) return std::nullopt;
      it = digesters.emplace(id, std::move(fresh)).first;
    }
    PrefixDigester& dg = it->second;
    // When the running state can still reach b, a known state helps only if it lies further on
    // than `position`. When it is already past b, a known state of any length up to b helps.
    if (const pades::InputDigests* k = known_state(known, id, b >= dg.position ? dg.position : 0, b)) {
      // A state the caller already holds over these bytes: the part before it is not read again.
      if (pades::MdCtxPtr resumed = pades::resume_digest_state(k->sha256.get())) {
        // Ahead of the running state, the resumed one replaces it and the code below hashes on
        // from k->len to b. Behind it, the digest is finished from the resumed state alone and the
        // running one stays where it was.
        if (b >= dg.position) {
          dg.ctx.reset(resumed.release());
          dg.position = k->len;
        } else {
          if (EVP_DigestUpdate(resumed.get(), file.data() + k->len, b - k->len) != 1) return std::nullopt;
          if (EVP_DigestUpdate(resumed.get(), file.data() + c, d) != 1) return std::nullopt;
          return finish(resumed.get());
        }
      }
    }
    // With first ranges of 1000 and 5000 bytes, the second signature adds only 4000 bytes to the
    // running state. The second range goes into a copy, because the next signature needs the
    // prefix without it.
    if (b >= dg.position) {
      if (EVP_DigestUpdate(dg.ctx.get(), file.data() + dg.position, b - dg.position) != 1) return std::nullopt;
      dg.position = b;
      MdCtx copy(EVP_MD_CTX_new());
      if (!copy || EVP_MD_CTX_copy_ex(copy.get(), dg.ctx.get()) != 1) return std::nullopt;
      if (EVP_DigestUpdate(copy.get(), file.data() + c, d) != 1) return std::nullopt;
      return finish(copy.get());
    }
    // The running state is already past b and cannot go back, so both ranges are read again.
    return direct_digest(id, file.substr(0, b), file.substr(c, d));
  }
  return direct_digest(id, file.substr(a, b), file.substr(c, d));
}

// Only the first signer's algorithm counts. A value that cannot be decoded or has no signer gives
// None and so no precomputed digest.
x509::DigestAlgId signer_digest(Span cms) {
  auto sd = cms::cms_signed_data_kept(cms);
  if (!sd || sd->signer_infos.empty()) return x509::DigestAlgId::None;
  return x509::digest_alg_of_oid(sd->signer_infos.front().digest_algorithm.oid);
}

using KnownDigest = std::optional<std::pair<x509::DigestAlgId, Bytes>>;

// Each entry's covered digest with the algorithm it is checked with (a signature's digest algorithm, a document
// timestamp's imprint algorithm), taken in the order of the covered prefixes, so that one running digest per
// algorithm serves them all and the file is hashed once per algorithm.
std::vector<KnownDigest> covered_digests(const std::vector<PdfSignatureEntry>& entries, std::string_view file,
                                         std::span<const pades::InputDigests> known) {
  // Filled in prefix order but indexed by entry, so callers need not know the order of the work.
  std::vector<KnownDigest> out(entries.size());
  std::vector<std::size_t> by_prefix(entries.size());
  std::iota(by_prefix.begin(), by_prefix.end(), 0);
  // Ascending first-range lengths mean that a running state never has to go back for a range that
  // starts at byte 0.
  std::stable_sort(by_prefix.begin(), by_prefix.end(),
                   [&](std::size_t x, std::size_t y) { return entries[x].byte_range[1] < entries[y].byte_range[1]; });
  std::map<x509::DigestAlgId, PrefixDigester> digesters;
  for (const std::size_t i : by_prefix) {
    const PdfSignatureEntry& e = entries[i];
    const Span value = cms_of(e.contents);
    const x509::DigestAlgId alg = e.is_document_timestamp ? timestamp_hash_alg(value) : signer_digest(value);
    if (alg == x509::DigestAlgId::None) continue;
    if (auto dg = covered_digest(digesters, alg, e.byte_range, file, known)) out[i] = std::pair{alg, std::move(*dg)};
  }
  return out;
}

// The names the document verification looks for in the whole file, found in one pass over it.
enum FileName : std::size_t { kContents, kByteRange, kDss, kCerts, kCrls, kOcsps, kObjStm };

// The names stand in the order of FileName, whose enumerators index the result; a name added to
// one must be added at the same place in the other.
pdf::NameIndex file_names(std::string_view file) {
  return pdf::NameIndex(file, {"/Contents", "/ByteRange", "/DSS", "/Certs", "/CRLs", "/OCSPs", "/ObjStm"});
}

// Where a store's item lists may begin: each key whose name ends there, as the reader ends names (white space,
// a comment or the start of its value).
std::vector<std::size_t> key_positions(std::string_view file, const pdf::NameIndex& names) {
  std::vector<std::size_t> out;
  for (const FileName key : {kCerts, kCrls, kOcsps}) {
    const std::size_t len = key == kCerts ? 6 : 5;
    for (const std::size_t at : names.positions(key)) {
      const std::size_t next = at + len;
      if (next >= file.size()) continue;
      if (!pdf::is_pdf_regular(static_cast<std::uint8_t>(file[next]))) out.push_back(at);
    }
  }
  return out;
}

// Looks at the positions one by one because key_positions groups them by key and does not sort
// them across keys.
bool any_at_or_after(const std::vector<std::size_t>& positions, std::uint64_t where) {
  return std::any_of(positions.begin(), positions.end(), [&](std::size_t p) { return p >= where; });
}

// `what` must not be empty: an empty text is found again at the same place after every erase, and
// the loop would not end.
void remove_all(std::string& s, std::string_view what) {
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at)) s.erase(at, what.size());
}

std::string trimmed(std::string s) {
  const auto first = s.find_first_not_of(" \t\n\r");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\n\r") - first + 1);
}

// The signed part's content: inspected once per covered length, prefix scans drawing on one budget. The whole
// file is scanned when an approval signature first asks, not before: a file without one never needs it.
class ContentCache {
 public:
  // The budget bounds the total length of the prefixes scanned again, so many signatures over a
  // large file cannot multiply the work: a 100 MiB file allows 800 MiB. The scan of the whole file
  // is not charged to it.
  explicit ContentCache(std::string_view file)
      : file_(file), budget_(std::max(sat_mul(8, file.size()), kMinScanBudget)) {}

  const pdf::ActiveContentScan& whole() {
    if (!whole_) whole_ = pdf::pdf_active_content_scan(file_);
    return *whole_;
  }

  // Starts from the verdict on the whole file and scans the signed prefix by itself only where its
  // answer could differ. Ends at or past the end of the file share one cached result.
  const ContentInspection& at(std::uint64_t end) {
    const std::uint64_t p = std::min<std::uint64_t>(file_.size(), end);
    if (auto it = cache_.find(p); it != cache_.end()) return it->second;
    const std::string_view prefix = file_.substr(0, p);
    pdf::ActiveContentScan scan = whole();
    if (end < file_.size()) {
      // What was found may lie behind the signed part, so the prefix needs a scan of its own.
      if (whole().embedded == pdf::ScanVerdict::Found) {
        scan = scan_prefix(prefix);
      } else {
        if (!marker_) {
          static constexpr std::array<std::string_view, 5> kMarkers = {"/EmbeddedFiles", "/AF", "/FileAttachment",
                                                                       "/RichMedia", "/EF"};
          // SIZE_MAX stands for no marker in the file, so the comparison with p fails for every
          // prefix and no scan is spent.
          marker_ = pdf::pdf_token_scan(file_, kMarkers).value_or(SIZE_MAX);
        }
        // The cut may fall inside a longer name and leave a bare "/EF" at the end of the prefix, a
        // token that the whole file does not have there.
        const bool ends_ef = prefix.size() >= 3 && prefix.substr(prefix.size() - 3) == "/EF";
        if ((*marker_ <= p || ends_ef) && budget_ >= p) scan = scan_prefix(prefix);
      }
    }
    ContentInspection ci;
    ci.macro = office_macro_scan(prefix);
    ci.pdfa3 = scan.pdfa3;
    ci.embedded = scan.embedded;
    ci.kind = FileKind::Pdf;
    // Map nodes stay where they are when others are added, so a reference handed out earlier
    // remains valid.
    return cache_.emplace(p, ci).first->second;
  }

 private:
  pdf::ActiveContentScan scan_prefix(std::string_view prefix) {
    // Once the budget is too small the answer is Unknown, neither Found nor Clean, because the
    // prefix was not read.
    if (budget_ < prefix.size()) return pdf::ActiveContentScan{false, pdf::ScanVerdict::Unknown};
    budget_ -= prefix.size();
    return pdf::pdf_active_content_scan(prefix);
  }

  std::string_view file_;
  std::uint64_t budget_;
  std::optional<pdf::ActiveContentScan> whole_;
  std::optional<std::size_t> marker_;
  std::map<std::uint64_t, ContentInspection> cache_;
};

}  // namespace

void verify_pdf_document(VerifyReport& report, std::string_view file, const VerifyContext& context) {
  // The certificates, revocation values and tokens the signatures and revisions share are decoded, and their
  // signatures checked, once for this document.
  const x509::VerificationMemoScope memo;
  const pdf::NameIndex names = file_names(file);
  const bool has_dss_marker = names.contains(kDss);
  const std::vector<HexSpan> spans = contents_hex_at(file, names.positions(kContents));
  const std::vector<std::size_t> byte_ranges = byte_range_arrays_at(file, names.positions(kByteRange));
  SignatureScan scan = pdf_collect_signatures(file, spans, byte_ranges);
  // A signature dictionary that yields no signature is reported, never passed over in silence: alone it makes
  // the file unverifiable; beside signatures that were read, they keep their verdicts and the file as a whole
  // is no better than undetermined.
  const SignatureScanError unread = scan.error == SignatureScanError::None
                                        ? unread_signature_reason(file, spans, scan.entries, byte_ranges)
                                        : SignatureScanError::None;
  if (scan.entries.empty() && unread != SignatureScanError::None) scan.error = unread;
  if (scan.error != SignatureScanError::None) {
    report = outcome_from_note(scan.error == SignatureScanError::TooManySignatures
                                   ? std::string(kTooManySignaturesNote)
                                   : signature_scan_error_note(scan.error));
    // Set after the assignment above, which replaces the whole report.
    report.unverifiable = true;
    return;
  }
  std::vector<PdfSignatureEntry>& entries = scan.entries;
  // Objects inside an object stream are usually compressed, so "/DSS" can be absent from the raw
  // bytes although the store exists. That is why /ObjStm is asked for beside the plain marker.
  const DssData dss = dss_name_may_hide(file, has_dss_marker, names.contains(kObjStm)) ? dss_read(file, has_dss_marker) : DssData{};
  SignerEvidence material{ders(dss.certs), ders(dss.crls), ders(dss.ocsps)};
  // One slot per entry. The timestamp loop fills its own, and an empty slot tells the second loop
  // what is left to evaluate.
  std::vector<std::optional<SignatureReport>> slots(entries.size());
  std::vector<DocTimestampEntry> dts;
  std::vector<std::size_t> dts_slot;
  // Computed for all entries at once; each digest is moved out a single time, by the loop that
  // handles its entry.
  std::vector<KnownDigest> digests = covered_digests(entries, file, context.known_prefixes);

  // The scan has already checked that both ranges lie inside the file, so substr neither throws
  // nor shortens. The parts are views into `file`, not copies.
  auto parts_of = [&](const PdfSignatureEntry& e) {
    return std::array<Span, 2>{bytes_of(file.substr(e.byte_range[0], e.byte_range[1])),
                               bytes_of(file.substr(e.byte_range[2], e.byte_range[3]))};
  };

  // Document timestamps first: the signatures they cover read what was learned about them.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const PdfSignatureEntry& e = entries[i];
    if (!e.is_document_timestamp) continue;
    const auto parts = parts_of(e);
    const Span token = cms_of(e.contents);
    DocumentTimestampResult r = evaluate_document_timestamp({token, CoveredParts(parts), std::move(digests[i])},
                                                            context.anchors, material.certificates, context.now);
    DocTimestampEntry d;
    d.gen_time = r.poe_unix;
    d.verifies_and_binds = r.report.verifies_and_binds;
    std::copy(std::begin(e.byte_range), std::end(e.byte_range), std::begin(d.byte_range));
    // A token without a usable time is judged as of now.
    const std::int64_t at = d.gen_time.value_or(context.now);
    // The authority's chain at the token's time, built once for its long-term data and its revocation.
    const std::vector<x509::Der> tsa_certs = tsa_certificate_pool(token, material.certificates, {});
    const trust::RevocationPool tsa_pool{&tsa_certs, &context.anchors};
    // The outer optional records whether the chain was built yet, the inner one whether building
    // it gave a result. A failed build is thus remembered and not repeated.
    std::optional<std::optional<trust::chain::ChainOutcome>> tsa_chain;
    auto chain_at = [&]() -> const std::optional<trust::chain::ChainOutcome>& {
      if (!tsa_chain) tsa_chain = evaluate_tsa_chain(token, material.certificates, {}, context.anchors, at);
      return *tsa_chain;
    };
    if (has_dss_marker) {
      const LtResult lt = tsa_validation_of_chain(chain_at(), material, at, tsa_pool);
      d.tsa_lt_count = lt.count;
      d.tsa_lt_complete = lt.complete;
    }
    d.valid_trusted = r.report.kind == SignatureKind::DocTimeStamp && r.report.verdict == VerdictTr::Gecerli &&
                      r.report.trusted;
    // Revocation is asked about only for a timestamp that is valid and trusted, so the flags below
    // are set for no other.
    if (d.valid_trusted) {
      const TsaRevocationOutcome o = tsa_revocation_of_chain(chain_at(), material, tsa_pool, at, context.now);
      if (std::holds_alternative<TsaGood>(o)) d.tsa_good = true;
      // This outcome carries no revocation time, so the rescue below, which compares times, cannot
      // apply to it; TsaRevokedAt can be rescued.
      if (const auto* rv = std::get_if<TsaRevoked>(&o)) {
        d.tsa_revoked = true;
        d.ca_only = rv->ca_only;
      }
      if (const auto* rv = std::get_if<TsaRevokedAt>(&o)) {
        d.tsa_revoked = true;
        d.ca_only = rv->ca_only;
        d.revocation_time = rv->time;
      }
      if (std::holds_alternative<TsaOnHold>(o)) d.on_hold = true;
      if (const auto* u = std::get_if<TsaUnchecked>(&o)) {
        d.online_unusable = u->online_unusable;
        d.query_eligible = u->query_eligible;
        d.status_unknown = u->status_unknown;
      }
    }
    // Both lists grow together: dts_slot[k] is the entry index of dts[k].
    dts.push_back(d);
    dts_slot.push_back(i);
    slots[i] = std::move(r.report);
  }

  // Rescue: a later good document timestamp proves that an earlier one existed before its authority's revocation.
  std::vector<std::size_t> order(dts.size());
  std::iota(order.begin(), order.end(), 0);
  // The latest timestamp goes first, so one that was just rescued can in turn rescue an earlier
  // one. With A before B before C and only C good, C can rescue B and then B can rescue A.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    return range_value_end(dts[x].byte_range) > range_value_end(dts[y].byte_range);
  });
  for (std::size_t k : order) {
    DocTimestampEntry& e = dts[k];
    if (!e.valid_trusted || !e.tsa_revoked || !e.gen_time || !e.revocation_time) continue;
    const std::uint64_t e_end = range_end(e.byte_range);
    for (const DocTimestampEntry& f : dts) {
      if (&f == &e || !f.tsa_good || !doc_timestamp_covers(f.byte_range, e_end) || !f.gen_time) continue;
      // Both times must lie before the revocation. If e was issued at 100 and its authority
      // revoked at 200, an f issued at 150 proves that e existed in time; an f issued at 250 does
      // not.
      if (*e.gen_time < *e.revocation_time && *f.gen_time < *e.revocation_time) {
        e.tsa_good = true;
        e.rescued = true;
        break;
      }
    }
  }
  for (std::size_t k = 0; k < dts.size(); ++k) {
    if (!dts[k].tsa_good) continue;
    SignatureReport& r = *slots[dts_slot[k]];
    std::string note = r.note.value_or("");
    // The form with a leading space goes first, so no double space stays behind; the second call
    // catches the sentence at the start of the note.
    remove_all(note, std::string(" ") + std::string(kTsaNotCheckedSentence));
    remove_all(note, kTsaNotCheckedSentence);
    r.note = trimmed(std::move(note));
    if (dts[k].rescued) r.note = note_append(std::move(r.note), kTsaRevokedAfterTokenText);
    r.assurance = Assurance::Full;
  }
  // The value position of the latest timestamped entry before each document timestamp.
  std::vector<std::uint64_t> timestamped_ends;
  for (const PdfSignatureEntry& e : entries) {
    if (e.is_document_timestamp || signature_timestamp_token(cms_of(e.contents))) {
      timestamped_ends.push_back(range_value_end(e.byte_range));
    }
  }
  for (DocTimestampEntry& d : dts) {
    const std::uint64_t own = range_value_end(d.byte_range);
    for (std::uint64_t v : timestamped_ends) {
      // Keeps the greatest position that is still below the timestamp's own: of 100, 300 and 500,
      // a timestamp at 400 gets 300. It stays empty when nothing comes earlier.
      if (v < own && (!d.prior_timestamp_end || v > *d.prior_timestamp_end)) d.prior_timestamp_end = v;
    }
  }

  const std::vector<std::size_t> dss_keys = key_positions(file, names);
  ContentCache content(file);

  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Document timestamps already have their report.
    if (slots[i]) continue;
    PdfSignatureEntry& e = entries[i];
    const auto parts = parts_of(e);
    const Span cms = cms_of(e.contents);
    SignatureInput in;
    in.cms = cms;
    in.container = ContainerKind::Pdf;
    in.revision_state = e.revision_state;
    std::copy(std::begin(e.byte_range), std::end(e.byte_range), std::begin(in.byte_range));
    in.covered = CoveredParts(parts);
    if (digests[i]) {
      in.digest_algorithm = digests[i]->first;
      in.covered_digest = std::move(digests[i]->second);
    }
    const std::uint64_t end = range_end(e.byte_range);
    // Long-term data is looked for only when a store key lies at or behind the end of the signed
    // bytes, so validation data must have been added after signing.
    const bool lt_check = has_dss_marker && any_at_or_after(dss_keys, end);
    bool archive_covered = false;
    const bool own_token = signature_timestamp_token(cms).has_value();
    // Only a document timestamp that binds and verifies archives what it covers.
    for (const DocTimestampEntry& f : dts) {
      if (!f.verifies_and_binds || !doc_timestamp_covers(f.byte_range, end)) continue;
      // A timestamp with store keys at or behind its own value does not count as the archiving
      // one.
      if (any_at_or_after(dss_keys, range_value_end(f.byte_range))) continue;
      const bool older = std::any_of(dts.begin(), dts.end(), [&](const DocTimestampEntry& g) {
        return g.verifies_and_binds && doc_timestamp_covers(g.byte_range, end) &&
               range_value_end(g.byte_range) < range_value_end(f.byte_range);
      });
      // Coverage alone is not enough: the signature needs its own timestamp token, an older
      // binding document timestamp over it, or complete validation data for this timestamp's
      // authority. A lone document timestamp over a signature without a token archives it only in
      // the last case.
      if (own_token || older || f.tsa_lt_complete) archive_covered = true;
    }
    SignatureReport r;
    evaluate_signature(r, in, context.anchors, material, context.now, lt_check, archive_covered, dts);
    if (r.kind == SignatureKind::Approval) {
      const ContentInspection& ci = content.at(end);
      mime_check(r, ci, declared::NotApplicable{});
      // The signed part must be definitely Clean. An Unknown from a spent budget cannot show that
      // the files were embedded later, so it gives no warning.
      if (ci.embedded == pdf::ScanVerdict::Clean && content.whole().embedded == pdf::ScanVerdict::Found) {
        r.warnings.emplace_back(warning::EmbeddedFilesAfterSigning{});
      }
    }
    slots[i] = std::move(r);
  }
  // A later signature or document timestamp covers the revisions before it only when it verifies and binds the
  // bytes it claims; every signature, document timestamps included, reads the worst of the revisions after it.
  std::vector<bool> binds(entries.size());
  // Each slot is filled by now, by one loop or the other, so reading through the optional holds
  // here and in the moves below.
  for (std::size_t i = 0; i < entries.size(); ++i) binds[i] = slots[i]->verifies_and_binds;
  settle_revision_states(entries, binds);
  for (std::size_t i = 0; i < entries.size(); ++i) report_revision_state(*slots[i], entries[i].revision_state);

  std::vector<SignatureReport> reports;
  // Reports keep the entry order, so entries[i] still belongs to reports[i] and dts_slot stays
  // valid.
  reports.reserve(slots.size());
  for (auto& s : slots) reports.push_back(std::move(*s));

  // Document timestamps take the highest long-term level of the approval signatures.
  SignatureLevel dts_level = SignatureLevel::BB;
  // Only B-LT and B-LTA raise the level. The result does not depend on the order of the reports,
  // since B-LT never replaces a B-LTA already seen.
  for (const SignatureReport& r : reports) {
    if (r.kind != SignatureKind::Approval) continue;
    if (r.level == SignatureLevel::BLTA) dts_level = SignatureLevel::BLTA;
    if (r.level == SignatureLevel::BLT && dts_level != SignatureLevel::BLTA) dts_level = SignatureLevel::BLT;
  }
  for (SignatureReport& r : reports) {
    if (r.kind == SignatureKind::DocTimeStamp) r.level = dts_level;
  }
  // B-T through a valid, trusted document timestamp over the signature (verdicts as they stand now).
  for (std::size_t i = 0; i < reports.size(); ++i) {
    SignatureReport& r = reports[i];
    // Only B-B is raised, so a higher level is never lowered to B-T. The loop after this one
    // changes timestamp verdicts, so swapping the two would change which signatures get here.
    if (r.kind != SignatureKind::Approval || r.verdict != VerdictTr::Gecerli || r.level != SignatureLevel::BB) continue;
    const std::uint64_t end = range_end(entries[i].byte_range);
    for (std::size_t j = 0; j < reports.size(); ++j) {
      if (reports[j].kind == SignatureKind::DocTimeStamp && reports[j].verdict == VerdictTr::Gecerli &&
          reports[j].trusted && doc_timestamp_covers(entries[j].byte_range, end)) {
        r.level = SignatureLevel::BT;
      }
    }
  }
  // Revoked or uncertain authorities of document timestamps.
  for (std::size_t k = 0; k < dts.size(); ++k) {
    const DocTimestampEntry& d = dts[k];
    SignatureReport& r = reports[dts_slot[k]];
    // A rescued timestamp has both flags set and keeps its passing verdict.
    if (d.tsa_revoked && !d.tsa_good) {
      r.verdict = VerdictTr::Dogrulanamadi;
      r.indication = Indication::Indeterminate;
      r.sub_indication = d.ca_only ? SubIndication::RevokedCaNoPoe : SubIndication::RevokedNoPoe;
      r.assurance = Assurance::NotPassing;
      r.note = std::string(kDtsRevokedText);
    } else if (d.valid_trusted && !d.tsa_good && !d.tsa_revoked) {
      // A certificate on hold takes precedence over an unknown status, and that over one not
      // checked.
      const RevocationStatus status = d.on_hold ? RevocationStatus::OnHold
                                      : d.status_unknown ? RevocationStatus::Unknown
                                                         : RevocationStatus::NotChecked;
      const RevocationOutcome o = revocation_outcome_text(status, 0, false, std::monostate{});
      // When the status leads to a pass, the report stays as the evaluation left it.
      if (o.result.indication != Indication::TotalPassed) {
        r.indication = o.result.indication;
        r.verdict = verdict_of(o.result.indication);
        r.sub_indication = o.result.sub_indication;
        r.assurance = Assurance::NotPassing;
        r.note = std::string(d.on_hold ? kDtsOnHoldText : kDtsUnknownText);
      }
    }
  }
  // Serial revisions: each report after the one whose signed part it wholly contains.
  std::vector<std::size_t> by_end(reports.size());
  std::iota(by_end.begin(), by_end.end(), 0);
  std::stable_sort(by_end.begin(), by_end.end(), [&](std::size_t x, std::size_t y) {
    return range_end(entries[x].byte_range) < range_end(entries[y].byte_range);
  });
  for (std::size_t k = 1; k < by_end.size(); ++k) {
    const auto& earlier = entries[by_end[k - 1]].byte_range;
    const auto& later = entries[by_end[k]].byte_range;
    // Each report is compared only with its direct neighbour in order of range end. If signed
    // parts end at 1200 and 3000 and the second covers 1200, the first becomes its parent.
    if (doc_timestamp_covers(later, range_end(earlier))) {
      // The stored index is the place in `reports`, not in the sorted order.
      reports[by_end[k]].parent_index = by_end[k - 1];
      reports[by_end[k]].relation = SignatureRelation::SerialRevision;
    }
  }
  // Taken before the vector is moved away in the call below.
  const std::uint64_t count = reports.size();
  report = outcome_new(std::move(reports), std::nullopt, count);
  if (unread != SignatureScanError::None) {
    report.note = signature_scan_error_note(unread);
    report.overall_floor = VerdictTr::Dogrulanamadi;
    // The overall result was formed by outcome_new before the floor existed, so it has to be
    // worked out again with the floor in place.
    outcome_refresh(report);
  }
}

}  // namespace dravik_qes_core::verify
