#include "pades/self_check.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>

#include <openssl/evp.h>

#include "cms/signed_data.h"
#include "cms/signer_attrs_read.h"
#include "cms/signer_check.h"
#include "cms/signer_lookup.h"
#include "incremental/xref.h"
#include "pades/self_check_scan.h"
#include "pades/tsa.h"
#include "pdf/name_index.h"
#include "verify/pdf_signatures.h"
#include "x509/signature_value.h"
#include "util/hex.h"

namespace dravik_qes_core::pades {
namespace {

namespace scan = self_check_scan;
using incremental::ObjectRef;

constexpr std::string_view kSigningTimeOid = "1.2.840.113549.1.9.5";
constexpr std::string_view kSignatureTimeStampOid = "1.2.840.113549.1.9.16.2.14";

std::unexpected<PadesError> fail(SelfCheckCode code) {
  return std::unexpected(PadesError(PadesError::SelfCheckFailed{code}));
}

// The digest of [a, a+b) followed by [c, c+d); the caller has checked that both lie inside the output. When
// the ranges start with the input part and a state over it is known for this digest, the digest goes on from
// there instead of reading the input part again.
std::optional<Bytes> ranges_digest(const EVP_MD* md, std::string_view out, const std::uint64_t br[4],
                                   const InputDigests& input_part) {
  const EVP_MD_CTX* known = nullptr;
  if (br[0] == 0 && br[1] >= input_part.len) {
    const int type = EVP_MD_get_type(md);
    if (input_part.sha256 && type == NID_sha256) {
      known = input_part.sha256.get();
    } else if (input_part.content && EVP_MD_get_type(EVP_MD_CTX_get0_md(input_part.content.get())) == type) {
      known = input_part.content.get();
    }
  }
  MdCtxPtr ctx;
  std::uint64_t from = br[0];
  if (known != nullptr) {
    ctx = resume_digest_state(known);
    from = input_part.len;
  } else {
    ctx.reset(EVP_MD_CTX_new());
    if (ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return std::nullopt;
  }
  if (!ctx) return std::nullopt;
  if (EVP_DigestUpdate(ctx.get(), out.data() + from, br[0] + br[1] - from) != 1) return std::nullopt;
  if (EVP_DigestUpdate(ctx.get(), out.data() + br[2], br[3]) != 1) return std::nullopt;
  Bytes digest(static_cast<std::size_t>(EVP_MD_size(md)));
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &len) != 1) return std::nullopt;
  digest.resize(len);
  return digest;
}

// The SHA-256 state over the output's first `len` bytes, read here.
std::optional<InputDigests> read_input_part(std::string_view out, std::uint64_t len) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), out.data(), static_cast<std::size_t>(len)) != 1) {
    return std::nullopt;
  }
  InputDigests part;
  part.len = len;
  part.sha256 = std::shared_ptr<const EVP_MD_CTX>(ctx.release(), MdCtxFree{});
  return part;
}

Bytes sha256(std::span<const std::uint8_t> bytes) {
  Bytes out(32);
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

// The hashed message of an RFC 3161 token's TSTInfo messageImprint; nothing when the token is not a
// SignedData around a TSTInfo or its TSTInfo does not read.
std::optional<Bytes> token_imprint(std::span<const std::uint8_t> token) {
  auto sd = cms::cms_parse_signed_data(token);
  if (!sd || sd->econtent_type != cms::kOidTstInfo || !sd->econtent) return std::nullopt;
  return tst_message_imprint(token);
}

const XrefEntryRecord* find_entry(const std::vector<XrefEntryRecord>& entries, ObjectRef ref) {
  for (const auto& e : entries) {
    if (e.ref == ref) return &e;
  }
  return nullptr;
}

// Steps 2 to 4: the section at startxref, its in-use entries, and the trailer's /Prev and /Size.
std::expected<std::vector<XrefEntryRecord>, PadesError> read_new_section(const incremental::SelfCheckBaseline& base,
                                                                         std::string_view out) {
  const std::uint64_t input_len = base.input_len;
  auto startxref = incremental::find_startxref(out);
  if (!startxref || *startxref < input_len || *startxref >= out.size()) return fail(SelfCheckCode::Xref);
  const std::size_t xref_at = static_cast<std::size_t>(*startxref);

  scan::LineReader lines(out, xref_at);
  if (lines.next() != std::string_view("xref")) return fail(SelfCheckCode::Xref);
  std::vector<XrefEntryRecord> entries;
  std::string_view trailer_line;
  for (;;) {
    auto line = lines.next();
    if (!line) return fail(SelfCheckCode::Xref);
    if (line->starts_with("trailer")) {
      trailer_line = *line;
      break;
    }
    const auto header = scan::space_tokens(*line);
    if (header.size() < 2) return fail(SelfCheckCode::Xref);
    auto first = scan::digits_u32(header[0]);
    auto count = scan::digits_u32(header[1]);
    if (!first || !count) return fail(SelfCheckCode::Xref);
    for (std::uint32_t index = 0; index < *count; ++index) {
      auto entry = lines.next();
      if (!entry) return fail(SelfCheckCode::Xref);
      const auto t = scan::space_tokens(*entry);
      if (t.size() < 3) return fail(SelfCheckCode::Xref);
      auto offset = scan::digits_u64(t[0]);
      auto gen = scan::digits_u16(t[1]);
      if (!offset || !gen || (t[2] != "n" && t[2] != "f")) return fail(SelfCheckCode::Xref);
      if (t[2] == "f") continue;
      const std::uint64_t num = std::uint64_t{*first} + index;
      if (num > UINT32_MAX || *offset < input_len || *offset >= out.size()) return fail(SelfCheckCode::Xref);
      const std::string header_text = std::to_string(num) + " " + std::to_string(*gen) + " obj";
      if (out.substr(static_cast<std::size_t>(*offset)).substr(0, header_text.size()) != header_text) {
        return fail(SelfCheckCode::Xref);
      }
      entries.push_back({ObjectRef{static_cast<std::uint32_t>(num), *gen}, *offset});
    }
  }

  const std::size_t trailer_at = out.find(trailer_line, xref_at);
  const std::size_t trailer_end =
      trailer_at == std::string_view::npos ? std::string_view::npos : out.find("startxref", trailer_at);
  if (trailer_end == std::string_view::npos) return fail(SelfCheckCode::Xref);
  const std::string_view trailer = out.substr(trailer_at, trailer_end - trailer_at);
  auto prev = scan::trailer_number(trailer, "/Prev");
  auto size = scan::trailer_number(trailer, "/Size");
  if (!prev || *prev != base.prev_startxref || !size || *size < base.min_size) return fail(SelfCheckCode::Xref);
  return entries;
}

// Step 6: the /Fields list of the new revision (nothing when the revision names none) after checking that
// every field of the input is still in it.
std::expected<std::optional<std::vector<ObjectRef>>, PadesError> new_fields(
    const incremental::SelfCheckBaseline& base, std::string_view out, const std::vector<XrefEntryRecord>& entries) {
  std::optional<ObjectRef> acroform = base.acroform;
  std::optional<std::string_view> list_text;
  if (const XrefEntryRecord* root = find_entry(entries, base.root)) {
    const std::string_view catalog = scan::object_text_at(out, static_cast<std::size_t>(root->offset));
    if (auto key = scan::find_key(catalog, "/AcroForm")) {
      if (auto ref = scan::key_reference(catalog.substr(*key))) {
        if (ref != base.acroform && find_entry(entries, *ref) == nullptr && !base.input_fields.empty()) {
          return fail(SelfCheckCode::Alan);
        }
        acroform = *ref;
      } else {
        list_text = catalog.substr(*key);
      }
    } else if (!base.input_fields.empty()) {
      return fail(SelfCheckCode::Alan);
    }
  }
  if (!list_text && acroform) {
    if (const XrefEntryRecord* form = find_entry(entries, *acroform)) {
      list_text = scan::object_text_at(out, static_cast<std::size_t>(form->offset));
    }
  }
  if (!list_text) return std::nullopt;
  scan::FieldsArray fields = scan::fields_array(*list_text);
  if (fields.malformed) return fail(SelfCheckCode::Alan);
  if (!fields.present) return std::nullopt;
  for (const ObjectRef& f : base.input_fields) {
    if (std::find(fields.refs.begin(), fields.refs.end(), f) == fields.refs.end()) return fail(SelfCheckCode::Alan);
  }
  return std::move(fields.refs);
}

// Step 15 and on, for a CMS signature.
std::expected<void, PadesError> check_cms(std::string_view out, const verify::PdfSignatureEntry& sig,
                                          const SelfCheckExpectation& expect, const InputDigests& input_part) {
  auto sd = cms::cms_parse_signed_data(expect.container);
  if (!sd || sd->signer_infos.empty()) return fail(SelfCheckCode::Kripto);
  const cms::SignerInfo& si = sd->signer_infos.front();
  auto signer = cms::find_cert_by_issuer_serial(*sd, si.sid);
  if (!signer) return fail(SelfCheckCode::Kripto);
  const EVP_MD* md = nullptr;
  switch (x509::digest_alg_of_oid(si.digest_algorithm.oid)) {
    case x509::DigestAlgId::Sha256: md = EVP_sha256(); break;
    case x509::DigestAlgId::Sha384: md = EVP_sha384(); break;
    case x509::DigestAlgId::Sha512: md = EVP_sha512(); break;
    case x509::DigestAlgId::None: return fail(SelfCheckCode::Kripto);
  }
  auto digest = ranges_digest(md, out, sig.byte_range, input_part);
  if (!digest) return fail(SelfCheckCode::Kripto);
  const auto outcome = cms::signed_attrs_check(signer->first.get(), signer->second, si, *digest, cms::kOidIdData,
                                               /*ess_required=*/true, /*lenient_digest_info=*/true);
  if (outcome.kind != x509::SignerInfoOutcome::Kind::Verified) return fail(SelfCheckCode::Kripto);
  if (signer->second != expect.signer_cert_der) return fail(SelfCheckCode::Kripto);

  if (si.signed_attrs) {
    for (const auto& attr : *si.signed_attrs) {
      if (attr.type == kSigningTimeOid) return fail(SelfCheckCode::ZozoZamani);
    }
  }

  const Bytes* token = nullptr;
  if (si.unsigned_attrs) {
    for (const auto& attr : *si.unsigned_attrs) {
      if (attr.type != kSignatureTimeStampOid) continue;
      if (!attr.values.empty()) token = &attr.values.front();
      break;
    }
  }
  if (!expect.timestamp_expected) {
    if (token != nullptr) return fail(SelfCheckCode::ZamanDamgasi);
    return {};
  }
  if (token == nullptr) return fail(SelfCheckCode::ZamanDamgasi);
  auto imprint = token_imprint(*token);
  if (!imprint || imprint->size() != 32 || *imprint != sha256(si.signature)) return fail(SelfCheckCode::ZamanDamgasi);
  return {};
}

}  // namespace

std::expected<void, PadesError> pades_self_check(const incremental::SelfCheckBaseline& base, std::string_view out,
                                                 const SelfCheckExpectation& expect, const InputDigests* known) {
  // 1. The input is an untouched prefix of a longer output. Its SHA-256 state, kept for the signed ranges'
  // digest, which starts with the same bytes.
  const std::uint64_t input_len = base.input_len;
  if (out.size() <= input_len) return fail(SelfCheckCode::Onek);
  std::optional<InputDigests> read_here;
  if (known == nullptr || !known->covers(input_len)) {
    read_here = read_input_part(out, input_len);
    if (!read_here) return fail(SelfCheckCode::Onek);
  }
  const InputDigests& input_part = read_here ? *read_here : *known;
  auto prefix_sha = finish_digest_after(input_part.sha256.get());
  if (!prefix_sha || prefix_sha->size() != base.input_sha256.size() ||
      !std::equal(prefix_sha->begin(), prefix_sha->end(), base.input_sha256.begin())) {
    return fail(SelfCheckCode::Onek);
  }

  // 2-4. The appended cross-reference section and trailer.
  auto entries = read_new_section(base, out);
  if (!entries) return std::unexpected(entries.error());

  // 5. Exactly as many new signature values as the revision is meant to hold.
  const std::size_t wanted = expect.kind == SelfCheckKind::NoSignature ? 0 : 1;
  // The whole output is read once for both names; the counts below are over the whole file.
  const pdf::NameIndex names(out, {"/Contents", "/ByteRange"});
  const std::vector<verify::HexSpan> all_contents = verify::contents_hex_at(out, names.positions(0));
  const std::vector<std::size_t> all_byte_ranges = verify::byte_range_arrays_at(out, names.positions(1));
  std::vector<verify::HexSpan> contents;
  for (const auto& span : all_contents) {
    if (span.open >= input_len) contents.push_back(span);
  }
  const verify::SignatureScan collected = verify::pdf_collect_signatures(out, all_contents, all_byte_ranges);
  if (collected.error == verify::SignatureScanError::TooManySignatures) return fail(SelfCheckCode::ZozoSayisi);
  std::vector<const verify::PdfSignatureEntry*> signatures;
  for (const auto& entry : collected.entries) {
    if (entry.byte_range[1] >= input_len) signatures.push_back(&entry);
  }
  // The whole-token keys of the appended part (each entry is where its key ends, ten bytes after its "/").
  const auto byte_ranges = static_cast<std::size_t>(std::count_if(
      all_byte_ranges.begin(), all_byte_ranges.end(), [&](std::size_t end) { return end - 10 >= input_len; }));
  if (contents.size() != wanted || byte_ranges != wanted || signatures.size() != wanted) {
    return fail(SelfCheckCode::ZozoSayisi);
  }

  // 6. The fields of the input are still listed.
  auto fields = new_fields(base, out, *entries);
  if (!fields) return std::unexpected(fields.error());

  // 7. A revision that adds no signature is done.
  if (expect.kind == SelfCheckKind::NoSignature) return {};

  // 8. The value sits where the engine put it.
  const verify::HexSpan& value = contents.front();
  const verify::PdfSignatureEntry& sig = *signatures.front();
  if (value.open != expect.contents_offset || sig.byte_range[1] != expect.contents_offset ||
      value.close - value.open + 1 != expect.contents_len) {
    return fail(SelfCheckCode::ZozoSayisi);
  }

  // 9. The ByteRange covers the whole file but the value.
  if (sig.byte_range[3] > UINT64_MAX - sig.byte_range[2] || sig.byte_range[2] + sig.byte_range[3] != out.size()) {
    return fail(SelfCheckCode::Kapsam);
  }

  // 10. The value is the container, lower-case hex, padded with "0".
  const std::string hex = util::hex_lower(expect.container);
  const std::string_view window = out.substr(value.open + 1, value.close - value.open - 1);
  if (hex.size() > window.size() || window.substr(0, hex.size()) != hex ||
      window.find_first_not_of('0', hex.size()) != std::string_view::npos) {
    return fail(SelfCheckCode::Icerik);
  }

  // 11. The signature dictionary is the newest recorded object before the value.
  const XrefEntryRecord* holder = nullptr;
  for (const auto& e : *entries) {
    if (e.offset < value.open && (holder == nullptr || e.offset >= holder->offset)) holder = &e;
  }
  if (holder == nullptr) return fail(SelfCheckCode::Xref);
  const std::size_t holder_at = static_cast<std::size_t>(holder->offset);
  if (out.substr(holder_at, value.open - holder_at).find("endobj") != std::string_view::npos) {
    return fail(SelfCheckCode::Xref);
  }

  // 12. One SubFilter, the expected one.
  const std::size_t dict_end = out.find("endobj", value.close);
  const std::string_view dict =
      out.substr(holder_at, dict_end == std::string_view::npos ? std::string_view::npos : dict_end - holder_at);
  const auto sub_filters = verify::find_key_names(dict, "/SubFilter");
  const std::string_view wanted_filter =
      expect.kind == SelfCheckKind::DocTimestamp ? "ETSI.RFC3161" : "ETSI.CAdES.detached";
  if (sub_filters.size() != 1 || sub_filters.front() != wanted_filter) return fail(SelfCheckCode::Subfilter);

  // 13. A listed field holds the signature.
  const XrefEntryRecord* field = nullptr;
  for (const auto& e : *entries) {
    const std::string_view text = scan::object_text_at(out, static_cast<std::size_t>(e.offset));
    for (auto at = scan::find_key(text, "/V"); at; at = scan::find_key(text, "/V", *at)) {
      if (scan::key_reference(text.substr(*at)) == holder->ref) {
        field = &e;
        break;
      }
    }
    if (field != nullptr) break;
  }
  if (field == nullptr || !*fields ||
      std::find((*fields)->begin(), (*fields)->end(), field->ref) == (*fields)->end()) {
    return fail(SelfCheckCode::Alan);
  }

  // 14. A document timestamp's imprint is the digest of the signed bytes.
  if (expect.kind == SelfCheckKind::DocTimestamp) {
    auto digest = ranges_digest(EVP_sha256(), out, sig.byte_range, input_part);
    auto imprint = token_imprint(expect.container);
    if (!digest || !imprint || imprint->size() != 32 || *imprint != *digest) return fail(SelfCheckCode::ZamanDamgasi);
    return {};
  }

  // 15-17. The CMS signature itself.
  return check_cms(out, sig, expect, input_part);
}

}  // namespace dravik_qes_core::pades
