/*
 * Checks the signature block of a UDF package against its content.xml and builds the document to
 * display beside the result. The block is first brought to DER, the content is parsed and the
 * properties are read, and then the general CAdES check produces a report. Several passes rewrite
 * that report where a failure may only mean that this tool cannot match the format, and they
 * collect notes along the way. The notes then lower signatures that would otherwise pass, so that
 * step has to follow every check that adds one. verify_udf_bytes runs the whole path from raw
 * input, and udf_summary turns its result into one report.
 */
#include "verify/udf/signature.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <span>
#include <string>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <fmt/format.h>

#include "asn1/der.h"
#include "cms/ess_read.h"
#include "cms/signed_data.h"
#include "cms/signer_attrs_read.h"
#include "cms/signer_check.h"
#include "cms/signer_lookup.h"
#include "trust/anchors.h"
#include "util/base64.h"
#include "verify/cades_verify.h"
#include "verify/notes.h"
#include "verify/tree/tree_parse.h"
#include "verify/trust_source_note.h"
#include "verify/udf/ascii_find.h"
#include "verify/udf/content.h"
#include "verify/udf/template_detect.h"
#include "verify/udf/unpem.h"
#include "verify/uncovered_members.h"

namespace dravik_qes_core::verify::udf {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kOidCounterSignature = "1.2.840.113549.1.9.6";
constexpr std::string_view kOidEssSigningCertV1 = "1.2.840.113549.1.9.16.2.12";
// Compared with the outcome text of cms::ess_binding_udf, so it must match that text exactly;
// otherwise an unbound certificate would be classed as Unverified.
constexpr std::string_view kNotBoundByEss = "signer certificate not bound by ESS";
constexpr std::string_view kBlockTooLarge = "UDF belgesindeki imza bloğu okunamayacak kadar büyük.";
constexpr std::string_view kBlockBinding =
    "Bu imza bloğunun bu belgeye ait olduğu doğrulanamadı; imzacı adı bloktan okunmuştur.";
constexpr std::string_view kCryptoUnverified = "Zozo kriptografik olarak doğrulanamadı";
constexpr std::string_view kNotBoundNote =
    "İmzalayan sertifikası imzaya bağlı değil: imzalı özelliklerde bu sertifikanın özeti yok, uyuşmuyor ya da "
    "tanınmayan bir yöntemle hesaplanmış.";
constexpr std::string_view kOutOfWindow = kOutOfValiditySentence;
constexpr std::string_view kNotYetValid =
    "Zozo zamanı kanıtlanamadı; sertifika bugün itibarıyla henüz geçerlilik süresine girmemiş, imza anındaki "
    "durum doğrulanamadı.";
constexpr std::string_view kWindowUnproven =
    "İmzanın atıldığı tarihte sertifikanın geçerli olduğu bu araçla kanıtlanamıyor. Belge içeriği imzayla uyumlu.";
constexpr std::string_view kOutsideValidity = "Sertifika, imza anında geçerlilik süresi dışında";
constexpr std::string_view kVerifiedSentence = "UDF belgesi: imza, belge içeriği (content.xml) üzerinden doğrulandı.";
constexpr std::string_view kUnsignedNote = "Bu UDF belgesi imza içermiyor.";
// A UDF holds content.xml, documentproperties.xml and sign.sgn; the signature covers content.xml only, so
// whatever else an extractor shows the user was never signed.
constexpr std::string_view kOtherMembersNote =
    "UDF paketinde imzanın kapsamadığı dosya var: {}. Zozo kriptografik olarak geçerli olabilir ama paketin tümü "
    "imzalanmamış.";

// The three outcomes stay distinct because they lead to different results: no report at all, a
// full check, or a report saying that the block could not be read.
struct NoBlock {};
struct DerBlock {
  std::string der;
};
struct UnreadableBlock {
  std::string text;
};
using SignatureBlock = std::variant<NoBlock, DerBlock, UnreadableBlock>;

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::expected<cms::ParsedSignedData, std::string> parse(std::string_view der) {
  return cms::cms_parse_signed_data(bytes_of(der));
}

bool blank(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Tries the block as raw DER, then unwrapped from PEM, then as bare Base64, and takes the first
// form that parses as SignedData. A missing, empty or purely blank or zero-filled member counts as
// unsigned, not as unreadable.
SignatureBlock signature_block(const std::optional<std::string>& signature) {
  if (!signature || std::ranges::all_of(*signature, [](char c) { return c == '\0' || blank(c); })) return NoBlock{};
  const std::string& block = *signature;
  // The size is checked before the first parse, so an oversized block costs no decoding.
  if (block.size() > kUdfMaxSignatureBlock) return UnreadableBlock{std::string(kBlockTooLarge)};
  if (parse(block)) return DerBlock{block};
  // An unchanged result is the block that has just failed, so it is not parsed again.
  if (std::string unpemmed = unpem_signature(block); unpemmed != block && parse(unpemmed)) {
    return DerBlock{std::move(unpemmed)};
  }
  // Base64 is often wrapped in lines; removing the blanks joins it into one run before decoding.
  std::string compact;
  for (char c : block) {
    if (!blank(c)) compact.push_back(c);
  }
  if (auto decoded = util::base64_decode(compact)) {
    std::string der(decoded->begin(), decoded->end());
    if (parse(der)) return DerBlock{std::move(der)};
  }
  return UnreadableBlock{std::string(udf_note_text(UdfNote::BlockUnreadable))};
}

// The parsed tree leaves its many small blocks free in the heap, in sizes the rest of the work does not ask
// for; handing them back keeps them from adding to the peak of what follows (the report and its JSON).
void release_free_memory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

// Keeps the order of first appearance and drops repeats, so several signers with the same finding
// give one sentence.
void add_note(std::vector<UdfNote>& notes, UdfNote note) {
  if (std::ranges::find(notes, note) == notes.end()) notes.push_back(note);
}

// The search resumes after the inserted text, so a replacement that contains the searched sentence
// is not replaced again. The searched text must not be empty, as it would match at every position
// and the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Holds means the certificate binding checks out, NotBound that the attributes do not name the
// signer's certificate, Unverified that the signature itself could not be confirmed.
enum class Binding : std::uint8_t { Holds, NotBound, Unverified };

// Whether an ESS attribute (v2 when readable, else v1 by its SHA-1 hash) names a carried certificate of this
// signer whose key verifies the signed attributes.
Binding ess_binding(const cms::ParsedSignedData& sd, const cms::SignerInfo& si) {
  // Without signed attributes, a message digest and a content type there is nothing the signer's
  // key could have confirmed apart from the content.
  if (!cms::signed_attrs_der(si)) return Binding::Unverified;
  const auto digest = cms::message_digest_attr(si);
  const auto content_type = cms::content_type_attr(si);
  if (!digest || !content_type) return Binding::Unverified;
  const cms::EssReading v2 = cms::read_signing_certificate_v2(si);
  cms::SignerCheckResult result;
  if (const auto* hash = std::get_if<cms::EssCertHash>(&v2)) {
    const cms::DigestMatcher matcher{hash->id, hash->cert_hash};
    // The signer's own digest attribute is passed in, not one computed from content.xml. The check
    // can thus succeed although the content did not match, which is the case this function exists
    // for.
    result = cms::ess_binding_udf(sd, si, &matcher, *digest, *content_type);
  } else {
    const cms::EssReading v1 = cms::read_signing_certificate_v1(si);
    const auto* v1_hash = std::get_if<cms::EssCertHash>(&v1);
    if (v1_hash == nullptr) return Binding::NotBound;
    const auto names = [&](std::span<const std::uint8_t> der) {
      return cms::ess_cert_digest(*v1_hash, der) == v1_hash->cert_hash;
    };
    // The v1 hash is tested here because the call below gets no matcher. A certificate counts only
    // if it both fits the signer identifier and has the named hash.
    const bool named = std::ranges::any_of(cms::signed_data_certificates(sd), [&](const cms::CertWithDer& c) {
      return cms::cert_matches_sid(c.first.get(), si) && names(c.second);
    });
    if (!named) return Binding::NotBound;
    result = cms::ess_binding_udf(sd, si, nullptr, *digest, *content_type);
    // Several carried certificates may fit the identifier, so the one that verified must itself be
    // the one named.
    if (result.signer && !names(result.signer->second)) return Binding::NotBound;
  }
  if (result.outcome.kind == x509::SignerInfoOutcome::Kind::Verified) return Binding::Holds;
  if (result.outcome.text == kNotBoundByEss) return Binding::NotBound;
  return Binding::Unverified;
}

// Reconsiders top-level signatures whose content digest did not match. If the signer's attributes
// verify and name the certificate, the block is sound and only its link to this content is open,
// so the result becomes indeterminate. If the attributes do not verify, it is reported as a
// cryptographic failure.
void digest_scope_pass(VerifyReport& report, std::string_view der, std::vector<UdfNote>& notes) {
  const auto sd = parse(der);
  for (std::size_t i = 0; i < report.signatures.size(); ++i) {
    SignatureReport& s = report.signatures[i];
    if (s.parent_index || s.sub_indication != SubIndication::HashFailure) continue;
    // The report and the parsed block are matched by position, so top-level signatures must stand
    // in the report in the order of the signer infos. A position beyond the list counts as
    // Unverified.
    const Binding binding = (sd && i < sd->signer_infos.size()) ? ess_binding(*sd, sd->signer_infos[i])
                                                                 : Binding::Unverified;
    if (binding == Binding::Unverified) {
      // The verdict set by verify_cades is left alone; only the reason and the note change.
      s.sub_indication = SubIndication::SigCryptoFailure;
      s.note = std::string(kCryptoUnverified);
      continue;
    }
    s.verdict = VerdictTr::Dogrulanamadi;
    s.indication = Indication::Indeterminate;
    s.assurance = Assurance::NotPassing;
    if (binding == Binding::NotBound) {
      // The failure now concerns the certificate, so no digest scope note is added for the
      // document.
      s.sub_indication = SubIndication::NoSigningCertificateFound;
      s.note = std::string(kNotBoundNote);
      continue;
    }
    s.sub_indication = SubIndication::UdfDigestScopeUncertain;
    const std::string text = std::string(udf_note_text(UdfNote::DigestScopeUncertain)) + " " + std::string(kBlockBinding);
    // Only the hash failure sentence is exchanged, which preserves whatever else the note says.
    // Without that sentence the note is replaced as a whole.
    if (s.note && s.note->find(kHashFailureSentence) != std::string::npos) {
      replace_all(*s.note, kHashFailureSentence, text);
    } else {
      s.note = text;
    }
    add_note(notes, UdfNote::DigestScopeUncertain);
  }
}

// An unreadable structure proves nothing about the document, so an invalid verdict resting on the
// format alone becomes indeterminate.
void structure_pass(VerifyReport& report, std::vector<UdfNote>& notes) {
  for (SignatureReport& s : report.signatures) {
    if (s.verdict != VerdictTr::Gecersiz || s.sub_indication != SubIndication::FormatFailure) continue;
    s.verdict = VerdictTr::Dogrulanamadi;
    s.indication = Indication::Indeterminate;
    s.assurance = Assurance::NotPassing;
    // Cleared because no integrity statement can be made about a structure that was not resolved.
    s.integrity_evaluated = false;
    s.note = std::string(udf_note_text(UdfNote::StructureUnresolved));
    add_note(notes, UdfNote::StructureUnresolved);
  }
}

// Rewords the validity sentence for signatures outside the certificate's period. It touches only
// the note, so verdict and indication stay as they were.
void validity_window_pass(VerifyReport& report, std::string_view der, std::int64_t now) {
  std::string storage;
  const auto sd = parse(unpem_view(der, storage));
  for (std::size_t i = 0; i < report.signatures.size(); ++i) {
    SignatureReport& s = report.signatures[i];
    if (s.parent_index || s.sub_indication != SubIndication::OutOfBoundsNoPoe || !s.note ||
        s.note->find(kOutOfWindow) == std::string::npos) {
      continue;
    }
    bool not_yet_valid = false;
    if (sd && i < sd->signer_infos.size()) {
      if (const auto cert = cms::find_cert_by_issuer_serial(*sd, sd->signer_infos[i].sid)) {
        auto when = static_cast<std::time_t>(now);
        // A positive result means that notBefore lies after `now`. OpenSSL returns 0 for a time it
        // cannot read, which therefore does not count as not yet valid.
        not_yet_valid = X509_cmp_time(X509_get0_notBefore(cert->first.get()), &when) > 0;
      }
    }
    std::string_view replacement = kOutsideValidity;
    if (not_yet_valid) {
      replacement = kNotYetValid;
    } else if (!s.timestamp || s.timestamp->token_status == TimestampStatus::Trusted) {
      // The token's own check decides, not the status its authority's revocation state gave it afterwards.
      replacement = kWindowUnproven;
    }
    replace_all(*s.note, kOutOfWindow, replacement);
  }
}

// Puts the collected notes in front of each passing signature and makes it indeterminate. A note
// raised by one signer lowers all passing signatures, since notes belong to the whole document.
void downgrade(VerifyReport& report, const std::vector<UdfNote>& notes) {
  std::string joined;
  for (UdfNote note : notes) {
    // These two were already applied to the signatures they concern. Skipping them lets another
    // signer of the same document keep a passing verdict.
    if (note == UdfNote::DigestScopeUncertain || note == UdfNote::StructureUnresolved) continue;
    if (!joined.empty()) joined += ' ';
    joined += udf_note_text(note);
  }
  // With no other notes left, passing signatures stay untouched.
  if (joined.empty()) return;
  for (SignatureReport& s : report.signatures) {
    if (s.verdict != VerdictTr::Gecerli) continue;
    s.verdict = VerdictTr::Dogrulanamadi;
    s.indication = Indication::Indeterminate;
    s.assurance = Assurance::NotPassing;
    s.note = (s.note && !s.note->empty()) ? joined + " " + *s.note : joined;
  }
}

}  // namespace

std::string_view udf_note_text(UdfNote note) {
  // Indexed by the value of the note, so the order must follow the UdfNote enumeration. A value
  // past the tenth text makes at() throw.
  static constexpr std::array<std::string_view, 10> kTexts = {
      "İmzanın kapsadığı içerik bu araçla eşleştirilemedi; belgenin değişmediği doğrulanamadı. Bu, belgenin "
      "değiştirildiği anlamına gelmeyebilir.",
      "Zozo bloğu okunamadı. Belgenin imzalı olup olmadığı bu araçla belirlenemedi.",
      "Zozo yapısı bu araçla çözümlenemedi. Belgenin imzalı olup olmadığı ve imzanın geçerliliği belirlenemedi.",
      "Zozo bloğu, belge içeriğinden farklı bir gömülü içerik taşıyor.",
      "Seri imza (imzanın üzerine atılan imza) geçerli değil ya da doğrulanamadı.",
      "İmzacı sertifikası imzaya bağlanmamış (ESS signing-certificate yok).",
      "İmzacı sertifikası imzaya yalnız SHA-1 ile bağlanmış.",
      "İmzacı sertifikasını imzaya bağlayan öznitelik (ESS signing-certificate) bu araçla doğrulanamadı.",
      "Belgenin bir bölümü gösterilemedi; ekrandaki metin imzalanan içeriğin tamamı olmayabilir.",
      "Belge, bu araçla gösterilemeyecek kadar çok öğe içeriyor; imzalanan içerik ekranda gösterilmedi.",
  };
  return kTexts.at(static_cast<std::size_t>(note));
}

// Compares the content carried inside the block, if there is any, with content.xml byte for byte.
// A detached signature carries none, and it gives false just like a block that does not parse.
bool udf_embedded_content_differs(std::string_view signature, std::string_view content) {
  std::string storage;
  const auto sd = parse(unpem_view(signature, storage));
  if (!sd || !sd->econtent) return false;
  // Tag 0x04 is the DER OCTET STRING. Embedded content of another type cannot be compared and is
  // reported as different.
  const auto octets = asn1::der::whole_element(*sd->econtent, 0x04);
  if (!octets) return true;
  return !std::ranges::equal(octets->content, bytes_of(content));
}

// Looks only for the presence of the attribute among the unsigned ones, where CMS places counter
// signatures; it does not check them.
bool udf_has_counter_signature(std::string_view signature) {
  std::string storage;
  const auto sd = parse(unpem_view(signature, storage));
  if (!sd) return false;
  return std::ranges::any_of(sd->signer_infos, [](const cms::SignerInfo& si) {
    return si.unsigned_attrs && std::ranges::any_of(*si.unsigned_attrs, [](const cms::Attribute& a) {
             return a.type == kOidCounterSignature;
           });
  });
}

// Returns the worst finding over all signers: 0 for no signing certificate attribute, 1 for v1
// only, 2 for a v2 that is present but unusable, 255 when there is nothing to report or the block
// does not parse.
std::uint8_t udf_ess_status(std::string_view signature) {
  std::string storage;
  const auto sd = parse(unpem_view(signature, storage));
  if (!sd) return 255;
  // Worst first: no attribute at all, an unusable v2, v1 only.
  const auto rank = [](std::uint8_t finding) { return finding == 0 ? 3 : finding == 2 ? 2 : 1; };
  // 255 marks that no finding exists yet and is tested before ranking. The codes are not in order
  // of severity: with signers giving 1, 2 and 0, the result moves from 1 to 2 and ends at 0.
  std::uint8_t worst = 255;
  for (const cms::SignerInfo& si : sd->signer_infos) {
    const cms::EssReading v2 = cms::read_signing_certificate_v2(si);
    if (std::holds_alternative<cms::EssCertHash>(v2)) continue;
    // Presumes a v2 attribute that cannot be used; v1 is consulted only when v2 is wholly absent.
    std::uint8_t finding = 2;
    if (std::holds_alternative<cms::EssAbsent>(v2)) {
      finding = cms::first_signed_attr_value(si, kOidEssSigningCertV1) != nullptr ? 1 : 0;
    }
    if (worst == 255 || rank(finding) > rank(worst)) worst = finding;
  }
  return worst;
}

// The error case is kept for documents that cannot be shown at all. Signature problems are
// returned inside the result, so the page can still draw the document.
std::expected<UdfVerification, UdfError> verify_udf(const UdfPackage& package, const std::vector<x509::Der>& anchors,
                                                    const std::optional<std::vector<x509::Der>>& extra_roots,
                                                    std::int64_t now) {
  const SignatureBlock block = signature_block(package.signature);
  const bool has_block = !std::holds_alternative<NoBlock>(block);

  // Entity and document type declarations could expand or fetch; content.xml never needs them.
  std::string_view xml = package.content;
  if (find_ascii_caseless(xml, "<!DOCTYPE") != std::string_view::npos ||
      find_ascii_caseless(xml, "<!ENTITY") != std::string_view::npos) {
    return std::unexpected(udf_error_message(UdfErrorKind::Corrupt));
  }
  // Only the parser's view loses the byte order mark; the signature check below gets
  // package.content whole, since those are the signed bytes.
  if (xml.starts_with("\xEF\xBB\xBF")) xml.remove_prefix(3);
  // Held back until the report exists, so that a display gap comes after the cryptographic
  // findings in the notes.
  std::optional<UdfNote> pending;
  UdfVerification result;
  // Starts as the too-many-elements error, so a tree refused for its node count needs no branch of
  // its own and reaches the same handling as a content reader that gives up.
  std::expected<UdfDocument, UdfError> document = std::unexpected(udf_error_message(UdfErrorKind::TooManyElements));
  // The tree refers to the package's bytes for its long values (the inline images above all) and is handed
  // over to the content reader, which frees it block by block.
  if (auto tree = tree::xml_tree_parse_in_place(xml, 500000, UINT64_MAX)) {
    document = read_udf_content(std::move(*tree));
    release_free_memory();
  } else if (tree.error() != tree::kXmlTooManyNodes) {
    return std::unexpected(udf_error_message(UdfErrorKind::Corrupt));
  }
  if (!document) {
    // With a signature block, a document too big to show still gets its signature checked, on a
    // placeholder. Without one there would be nothing to report, so the error is returned.
    if (document.error().kind != UdfErrorKind::TooManyElements || !has_block) return std::unexpected(document.error());
    result.document = udf_placeholder_document();
    pending = UdfNote::ContentNotShown;
  } else {
    result.document = std::move(*document);
    if (result.document.incomplete) pending = UdfNote::PartNotShown;
  }
  // Must follow the assignment of result.document, which would otherwise overwrite the properties
  // and their note.
  read_udf_properties(result.document, package);

  // An unsigned document leaves the report empty, which udf_summary relies on to recognise it.
  if (!has_block) return result;
  if (const auto* unreadable = std::get_if<UnreadableBlock>(&block)) {
    SignatureReport s;
    s.sub_indication = SubIndication::FormatFailure;
    s.note = unreadable->text;
    // A single synthetic signature carries the reason, so an unreadable block is not taken for an
    // unsigned document.
    result.report = outcome_new({std::move(s)}, std::nullopt, 1);
    result.notes = {UdfNote::BlockUnreadable};
    result.signature_state = UdfSignatureState::SignatureUnreadable;
    return result;
  }
  const std::string& der = std::get<DerBlock>(block).der;
  VerifyReport report = verify_cades(bytes_of(der), bytes_of(package.content), anchors, now);
  if (extra_roots) trust_source_note(report, *extra_roots);
  std::vector<UdfNote>& notes = result.notes;
  // The passes work on the fresh report and come before the checks below, since outcome_all_passed
  // has to see their changes.
  digest_scope_pass(report, der, notes);
  structure_pass(report, notes);
  validity_window_pass(report, der, now);
  if (udf_embedded_content_differs(der, package.content)) add_note(notes, UdfNote::EmbeddedContentDiffers);
  if (udf_has_counter_signature(der) && !outcome_all_passed({&report})) add_note(notes, UdfNote::CounterSignatureFailed);
  switch (udf_ess_status(der)) {
    // These notes are more than remarks: each one keeps downgrade from leaving a passing verdict.
    case 0: add_note(notes, UdfNote::NoEssBinding); break;
    case 1: add_note(notes, UdfNote::EssSha1Only); break;
    case 2: add_note(notes, UdfNote::EssUnverifiable); break;
    default: break;
  }
  if (pending) add_note(notes, *pending);
  // Runs once every note is in; a note added later would be listed without affecting any verdict.
  downgrade(report, notes);
  if (!package.other_members.empty()) {
    // Unsigned members concern the package and not content.xml, so every signature is marked
    // whatever its verdict.
    for (SignatureReport& s : report.signatures) mark_not_wholly_signed(s);
    report.note = note_append(report.note, fmt::format(kOtherMembersNote, member_names_text(package.other_members)));
  }
  // The signatures were edited in place, so the report's overall outcome is brought up to date
  // last.
  outcome_refresh(report);
  result.report = std::move(report);
  result.signature_state = UdfSignatureState::SignatureChecked;
  return result;
}

// Separates input that is no UDF from a UDF that fails. Only the second gives an error, which lets
// the caller treat the first as some other format.
UdfEntryResult verify_udf_bytes(std::string_view input, const std::vector<x509::Der>& extra_roots, std::int64_t now) {
  auto package = read_udf_package(input);
  if (!package) {
    // Input that did not open as a package but looks like UDF content keeps the error of the
    // package reader.
    if (udf_content_is_template(input)) return package.error();
    return UdfNotUdfPackage{};
  }
  // The name content.xml alone proves little, as OpenDocument files hold one too, with
  // document-content as the root.
  if (udf_root_local_name(package->content) != "template") return UdfNotUdfPackage{};
  std::vector<x509::Der> anchors = trust::embedded_anchor_set();
  anchors.insert(anchors.end(), extra_roots.begin(), extra_roots.end());
  // The extra roots go in twice: merged into the anchors so that chains can end there, and
  // separately so that trust_source_note can tell them from the embedded ones.
  auto verified = verify_udf(*package, anchors, extra_roots, now);
  if (!verified) return verified.error();
  return std::move(*verified);
}

// Joins the sentences in a fixed order: the success sentence, the report's own note, then the
// document notes. The signatures and their count are carried over unchanged.
VerifyReport udf_summary(const UdfVerification& verification) {
  if (!verification.report) return outcome_new({}, std::string(kUnsignedNote), 0);
  const VerifyReport& report = *verification.report;
  std::string note;
  const auto add = [&](std::string_view text) {
    if (!note.empty()) note += ' ';
    note += text;
  };
  // One passing signature is enough for this sentence, and only after a real check. Since
  // downgrade has already run, a document with a lowering note does not reach it.
  if (verification.signature_state == UdfSignatureState::SignatureChecked &&
      std::ranges::any_of(report.signatures, [](const SignatureReport& s) { return s.verdict == VerdictTr::Gecerli; })) {
    add(kVerifiedSentence);
  }
  if (report.note && !report.note->empty()) add(*report.note);
  for (UdfNote n : verification.notes) add(udf_note_text(n));
  // An empty text becomes none, so readers need not tell an empty note from a missing one.
  return outcome_new(report.signatures, note.empty() ? std::nullopt : std::optional<std::string>(note),
                     report.signature_count);
}

}  // namespace dravik_qes_core::verify::udf
