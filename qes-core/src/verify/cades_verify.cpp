/*
 * Turns a CMS signature file into one VerifyReport. verify_cades makes indefinite lengths
 * definite, parses the SignedData and settles which bytes were signed. For each signer,
 * cades_signers then gathers the carried evidence, archive_timestamp_v3 looks for a passing
 * archive token, evaluate_signature fills the report and mime_check sets the declared type against
 * the content. Counter-signatures follow in a second pass over the same signers. Problems that
 * stop the whole file end in a single report, while skipped counter-signatures add a note and a
 * floor for the overall verdict. Much of this works on views, so the underlying buffers must
 * outlive it.
 */
#include "verify/cades_verify.h"

#include <algorithm>
#include <map>
#include <string>

#include <fmt/format.h>

#include "asn1/ber_definite.h"
#include "asn1/der.h"
#include "asn1/der_walk.h"
#include "cms/walkers.h"
#include "util/utf8.h"
#include "verify/carried_revocation.h"
#include "verify/counter_signatures.h"
#include "verify/signature_eval.h"
#include "verify/notes.h"
#include "verify/signed_content.h"
#include "verify/timestamp_eval.h"
#include "verify/timestamp_token.h"
#include "verify/tsa_revocation.h"
#include "verify/tst_info.h"
#include "x509/sig_alg.h"

namespace dravik_qes_core::verify {
namespace {

namespace walk = asn1::walk;
using View = walk::View;
using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kDetachedAloneText =
    "Bu ayrık bir imza; imzalanan asıl dosyayı da seçin. Dosya seçilince imza doğrulanabilir.";
constexpr std::size_t kEvidenceMax = 32;
constexpr std::string_view kCounterLimitText =
    "Zozo dosyasında çok sayıda ya da 5 seviyeden derin iç içe seri imza (karşı imza) var; sınırı aşanlar "
    "değerlendirilmedi.";
constexpr std::string_view kCounterUnreadableText =
    "Zozo dosyasında okunamayan bir seri imza (karşı imza) var; değerlendirilmedi.";
constexpr std::uint8_t kAtsV3Type[] = {0x06, 0x06, 0x04, 0x00, 0x8D, 0x45, 0x02, 0x04};

// Only the first attribute of a type counts; the pointer refers into `si` and is valid no longer
// than its attributes.
const cms::Attribute* first_unsigned(const cms::SignerInfo& si, std::string_view oid) {
  if (!si.unsigned_attrs) return nullptr;
  for (const auto& a : *si.unsigned_attrs) {
    if (a.type == oid) return &a;
  }
  return nullptr;
}

// The SEQUENCE elements of a SEQUENCE, taken while they are SEQUENCEs, until `out` holds the limit.
void take_sequences(View seq_content, std::vector<Bytes>& out) {
  // Of 40 certificates the first 32 are copied; a different element in third place leaves just the
  // first two.
  View rest = seq_content;
  while (!rest.empty() && out.size() < kEvidenceMax) {
    auto split = walk::der_split_element(rest);
    if (!split || split->first.tag != 0x30) return;
    out.emplace_back(split->first.encoding.begin(), split->first.encoding.end());
    rest = split->second;
  }
}

std::optional<View> sequence_content(View whole) {
  auto split = walk::der_split_element(whole);
  if (!split || split->first.tag != 0x30) return std::nullopt;
  return split->first.content;
}

// The size test must come first, because std::equal reads as many bytes from `b` as `a` has.
bool same(View a, View b) { return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin()); }

// ETSI EN 319 122-1 archive timestamp v3 of signer `index`: one token verified over the raw file.
bool archive_timestamp_v3(View file, const cms::SignerInfo& si, const SignerEvidence& evidence, View content,
                          const std::vector<x509::Der>& anchors, std::int64_t now,
                          std::map<x509::DigestAlgId, Bytes>& content_digests) {
  // Unreadable structure gives the same false as having no passing token, so the caller learns
  // only whether an archive timestamp was established.
  auto sd = cms::cms_signed_data_content(file);
  if (!sd || sd->size() < 3 || (*sd)[2].tag != 0x30) return false;
  auto econtent_type = walk::der_split_element((*sd)[2].content);
  if (!econtent_type || econtent_type->first.tag != 0x06) return false;
  // The whole element is kept, tag and length included, because the imprint below starts with
  // these exact bytes.
  const View type_encoding = econtent_type->first.encoding;
  std::vector<View> certs, crls;
  std::vector<x509::Der> cert_ders;
  bool certs_seen = false, crls_seen = false;
  for (const auto& child : *sd) {
    // Only the first [0] and the first [1] field count. The views are hashed in their stored form
    // for the index comparison, while cert_ders holds copies for checking the timestamp's own
    // certificate.
    if (child.tag == 0xA0 && !certs_seen) {
      certs_seen = true;
      auto els = walk::der_elements(child.content);
      if (!els) return false;
      for (const auto& e : *els) {
        certs.push_back(e.encoding);
        cert_ders.emplace_back(e.encoding.begin(), e.encoding.end());
      }
    }
    if (child.tag == 0xA1 && !crls_seen) {
      crls_seen = true;
      auto els = walk::der_elements(child.content);
      if (!els) return false;
      for (const auto& e : *els) crls.push_back(e.encoding);
    }
  }
  // signerInfos is the last field of a SignedData, so it is taken from the back whichever optional
  // fields come before it.
  auto signer_infos = walk::der_elements(sd->back().content);
  if (!signer_infos) return false;
  std::vector<View> raw_signers;
  for (const auto& s : *signer_infos) raw_signers.push_back(s.encoding);
  cms::OctetsFinder finder(raw_signers);
  auto children = finder.der_find_octets(si.signature);
  // The signer is located by its signature value. A second successful lookup means the value does
  // not single out one signer, so no archive timestamp is accepted.
  if (!children || finder.der_find_octets(si.signature)) return false;
  Bytes signer_bytes;
  std::vector<View> unsigned_attrs;
  bool unsigned_seen = false;
  for (const auto& c : *children) {
    // The unsigned attributes stay out of signer_bytes, since the archive token is itself stored
    // there and more may be added later. They are covered through the hash index instead.
    if (c.tag == 0xA1) {
      if (!unsigned_seen) {
        unsigned_seen = true;
        if (auto els = walk::der_elements(c.content)) {
          for (const auto& e : *els) unsigned_attrs.push_back(e.encoding);
        }
      }
      continue;
    }
    signer_bytes.insert(signer_bytes.end(), c.encoding.begin(), c.encoding.end());
  }
  std::vector<cms::CmsAttribute> attrs;
  for (View raw : unsigned_attrs) {
    if (auto a = cms::cms_attribute_values(raw)) attrs.push_back(*a);
  }
  // Each token is tried independently: a failed step moves on to the next one, and the first token
  // to pass every step decides the result.
  for (const auto& attr : attrs) {
    if (!same(attr.attr_type, View(kAtsV3Type))) continue;
    for (View token : attr.values) {
      // This first check does not yet tie the token to the archived data; that happens in
      // timestamp_binds_value, after the imprint has been rebuilt.
      if (!evaluate_signature_timestamp(token, anchors, cert_ders, now)) continue;
      const x509::DigestAlgId h = timestamp_hash_alg(token);
      if (h == x509::DigestAlgId::None) continue;
      auto token_sd = cms::cms_signed_data_content(token);
      if (!token_sd) continue;
      const walk::DerElement* token_sis = nullptr;
      for (const auto& c : *token_sd) {
        // A SignedData has two SETs, digestAlgorithms and signerInfos. Without a break the later
        // one wins, which is signerInfos.
        if (c.tag == 0x31) token_sis = &c;
      }
      if (token_sis == nullptr) continue;
      // The hash index is looked for in the unsigned attributes of the token's first signer only.
      auto first_si = walk::der_split_element(token_sis->content);
      if (!first_si) continue;
      auto si_children = walk::der_sequence_children(first_si->first.encoding);
      if (!si_children) continue;
      std::vector<View> token_attrs;
      for (const auto& c : *si_children) {
        if (c.tag != 0xA1) continue;
        if (auto els = walk::der_elements(c.content)) {
          for (const auto& e : *els) token_attrs.push_back(e.encoding);
        }
        break;
      }
      auto index_value = cms::der_find_by_tag(token_attrs);
      if (!index_value) continue;
      auto index = cms::ats_hash_index_parse(*index_value);
      if (!index) continue;
      // Index entries use the algorithm named in the index, which may differ from `h`, the
      // algorithm of the token's imprint. Mixing the two up would make the comparisons fail.
      auto digests_of = [&](const std::vector<View>& items) {
        std::vector<Bytes> out;
        for (View v : items) out.push_back(x509::compute_digest(index->digest, v));
        return out;
      };
      const auto cert_set = digests_of(certs);
      const auto crl_set = digests_of(crls);
      std::vector<Bytes> attr_set;
      for (const auto& a : attrs) {
        for (View v : a.values) {
          // The token cannot have hashed itself, so it is left out. The other values are each
          // hashed with their attribute type in front, giving an attribute with three values three
          // entries.
          if (same(v, token)) continue;
          Bytes joined(a.attr_type.begin(), a.attr_type.end());
          joined.insert(joined.end(), v.begin(), v.end());
          attr_set.push_back(x509::compute_digest(index->digest, joined));
        }
      }
      auto all_in = [](const std::vector<Bytes>& wanted, const std::vector<Bytes>& set) {
        return std::all_of(wanted.begin(), wanted.end(),
                           [&](const Bytes& w) { return std::find(set.begin(), set.end(), w) != set.end(); });
      };
      // Every hash listed in the index must match something present, but not the reverse. Two
      // listed certificates and three present ones pass if both listed hashes are found, so
      // material added after the timestamp does no harm, while removed or altered material fails.
      if (!all_in(index->certificates_hash_index, cert_set) || !all_in(index->crls_hash_index, crl_set) ||
          !all_in(index->unsigned_attrs_hash_index, attr_set)) {
        continue;
      }
      // The content may be large, so its digest is kept per algorithm and reused by further tokens
      // of this signer.
      auto cached = content_digests.find(h);
      if (cached == content_digests.end()) cached = content_digests.emplace(h, x509::compute_digest(h, content)).first;
      // The order is fixed by the imprint: content type, content digest, signer fields without
      // unsigned attributes, then the index value. Any other order gives a different digest and
      // the token no longer binds.
      Bytes imprint_input(type_encoding.begin(), type_encoding.end());
      imprint_input.insert(imprint_input.end(), cached->second.begin(), cached->second.end());
      imprint_input.insert(imprint_input.end(), signer_bytes.begin(), signer_bytes.end());
      imprint_input.insert(imprint_input.end(), index_value->begin(), index_value->end());
      const auto ev = timestamp_binds_value(token, x509::compute_digest(h, imprint_input), anchors, cert_ders, now);
      if (ev.info.status != TimestampStatus::Trusted) continue;
      const auto gen = timestamp_gentime_of(token);
      if (!gen) continue;
      const TsaRevocationOutcome o = tsa_revocation_check(token, evidence, cert_ders, anchors, *gen, now);
      // A revocation counts against the token only from its own moment onwards. With a token time
      // of 1000, a revocation at 1001 passes and one at 1000 does not. An unchecked status passes
      // as well.
      const bool passes = std::holds_alternative<TsaGood>(o) || std::holds_alternative<TsaUnchecked>(o) ||
                          (std::holds_alternative<TsaRevokedAt>(o) && std::get<TsaRevokedAt>(o).time > *gen);
      if (passes) return true;
    }
  }
  return false;
}

// The declared media type of a signer: the mime-type attribute, else a content-hints description.
DeclaredContentType declared_type(const cms::SignerInfo& si) {
  if (!si.signed_attrs) return declared::Absent{};
  for (const auto& a : *si.signed_attrs) {
    // The first mime-type attribute settles the answer. If its value is missing or unreadable the
    // result is an empty declared type, not Absent, and content-hints is not consulted.
    if (a.type != "0.4.0.1733.2.1") continue;
    if (a.values.empty()) return declared::Declared{""};
    auto el = walk::der_split_element(a.values.front());
    // The accepted string tags are UTF8String, PrintableString and IA5String.
    if (!el || (el->first.tag != 0x0C && el->first.tag != 0x13 && el->first.tag != 0x16)) return declared::Declared{""};
    std::string text(el->first.content.begin(), el->first.content.end());
    // Bytes that are not UTF-8 name no type this program can read: an empty declared type.
    if (!util::utf8_valid(text)) return declared::Declared{""};
    return declared::Declared{text};
  }
  for (const auto& a : *si.signed_attrs) {
    if (a.type != "1.2.840.113549.1.9.16.2.4" || a.values.empty()) continue;
    auto seq = walk::der_sequence_children(a.values.front());
    if (!seq || seq->empty() || (*seq)[0].tag != 0x0C) continue;
    const walk::DerElement& text = (*seq)[0];
    const std::string description(text.content.begin(), text.content.end());
    // Only a description in the short length form or a long form of one or two length bytes, as UTF-8,
    // qualifies; the first attribute that qualifies counts, and one that does not declares nothing.
    const std::uint8_t length_byte = text.encoding.size() > 1 ? text.encoding[1] : 0xFF;
    // A 200-byte description has length byte 0x81 and qualifies; one of 70000 bytes needs 0x83 and
    // is passed over.
    if ((length_byte >= 0x80 && length_byte != 0x81 && length_byte != 0x82) || !util::utf8_valid(description)) {
      continue;
    }
    if (auto kind = content_hints_media_type(mime_normalize(description), description)) return declared::Declared{*kind};
    return declared::Absent{};
  }
  return declared::Absent{};
}

}  // namespace

// Reads the first value of the first attribute of each type. A missing or unreadable attribute
// just leaves its lists empty, and the caller adds the SignedData's own revocation values
// afterwards.
SignerEvidence cades_signers(const cms::SignerInfo& si) {
  SignerEvidence out;
  if (const auto* certs = first_unsigned(si, "1.2.840.113549.1.9.16.2.23"); certs && !certs->values.empty()) {
    if (auto content = sequence_content(certs->values.front())) {
      std::vector<Bytes> taken;
      take_sequences(*content, taken);
      out.certificates = std::move(taken);
    }
  }
  if (const auto* rev = first_unsigned(si, "1.2.840.113549.1.9.16.2.24"); rev && !rev->values.empty()) {
    if (auto content = sequence_content(rev->values.front())) {
      CarriedRevocation lists;
      read_revocation_lists(*content, lists);
      out.crls = std::move(lists.crls);
      out.ocsps = std::move(lists.ocsps);
    }
  }
  return out;
}

// The single entry goes through outcome_new like any other report list, so callers handle
// unreadable files and evaluated ones alike.
VerifyReport signature_error_report(std::string note) {
  SignatureReport r;
  r.verdict = VerdictTr::Gecersiz;
  r.indication = Indication::TotalFailed;
  r.sub_indication = SubIndication::FormatFailure;
  r.signature_class = SignatureClass::Undetermined;
  r.assurance = Assurance::NotPassing;
  r.level = SignatureLevel::BB;
  r.note = std::move(note);
  std::vector<SignatureReport> list;
  list.push_back(std::move(r));
  return outcome_new(std::move(list), std::nullopt, 1);
}

VerifyReport verify_cades(std::span<const std::uint8_t> file, std::optional<std::span<const std::uint8_t>> detached,
                          const std::vector<x509::Der>& anchors, std::int64_t now) {
  // A streaming signer writes BER with indefinite lengths, which the walkers below do not read. Only the
  // lengths are rewritten: the signed attributes keep their bytes and the content its octets.
  std::optional<Bytes> definite;
  // Length byte 0x80 marks the indefinite form. `file` is redirected to the rewritten copy, which
  // therefore has to live as long as the function; if rewriting fails the original bytes go on to
  // the parser, which decides.
  if (file.size() >= 2 && file[0] == 0x30 && file[1] == 0x80) {
    definite = asn1::ber_definite(file);
    if (definite) file = *definite;
  }
  auto sd = cms::cms_parse_signed_data(file);
  if (!sd) return signature_error_report(fmt::format("Zozo yapısı okunamadı: {}", sd.error()));
  if (sd->signer_infos.empty()) return signature_error_report("Zozo (SignerInfo) bulunamadı");
  // 64 signers are still evaluated and 65 are refused, before any signature work is spent on them.
  if (sd->signer_infos.size() > kCadesMaxSigners) {
    return signature_error_report(
        fmt::format("Zozo dosyasında çok fazla imzacı var (en çok {} imzacı desteklenir).", kCadesMaxSigners));
  }
  // A view of the signed bytes (the caller's detached content, or the embedded content inside `sd`): a large
  // document is never copied.
  View content;
  // Detached content takes precedence, even if the file also embeds some.
  if (detached) {
    content = *detached;
  } else if (!sd->econtent) {
    // Nothing has been disproved here, only the signed document is absent, so the verdict is
    // indeterminate and not a failure.
    SignatureReport r;
    r.verdict = VerdictTr::Dogrulanamadi;
    r.indication = Indication::Indeterminate;
    r.signature_class = SignatureClass::Undetermined;
    r.assurance = Assurance::NotPassing;
    r.note = std::string(kDetachedAloneText);
    std::vector<SignatureReport> list;
    list.push_back(std::move(r));
    return outcome_new(std::move(list), std::nullopt, 1);
  } else {
    auto octets = asn1::der::whole_element(*sd->econtent, 0x04);
    if (!octets) return signature_error_report("Gömülü içerik çözülemedi: eContent is not one OCTET STRING");
    content = octets->content;
  }
  // These values belong to the whole file, so they are read once and appended to each signer's
  // evidence.
  const CarriedRevocation sd_revocation = signed_data_revocation(file);
  const ContentInspection facts = content_inspect(
      std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
  std::vector<SignatureReport> reports;
  for (std::size_t i = 0; i < sd->signer_infos.size(); ++i) {
    const cms::SignerInfo& si = sd->signer_infos[i];
    SignerEvidence evidence = cades_signers(si);
    evidence.crls.insert(evidence.crls.end(), sd_revocation.crls.begin(), sd_revocation.crls.end());
    evidence.ocsps.insert(evidence.ocsps.end(), sd_revocation.ocsps.begin(), sd_revocation.ocsps.end());
    std::map<x509::DigestAlgId, Bytes> content_digests;
    // Must run before evaluate_signature, which takes the result as an input.
    const bool archive = archive_timestamp_v3(file, si, evidence, content, anchors, now, content_digests);
    SignatureInput in;
    in.cms = file;
    in.container = ContainerKind::CadesSigner;
    in.signer_index = i;
    in.signed_content = content;
    // Looks only at the SignedData's crls field; a signer's own revocation values travel in
    // `evidence`.
    const bool revocation_data = !sd_revocation.crls.empty() || !sd_revocation.ocsps.empty();
    SignatureReport r;
    evaluate_signature(r, in, anchors, evidence, now, revocation_data, archive, {});
    // Works on the report evaluate_signature has just filled, so it has to come second.
    mime_check(r, facts, declared_type(si));
    reports.push_back(std::move(r));
  }
  // Counter-signatures follow all top-level reports.
  CounterSignatureRun run;
  const std::vector<x509::Der> certificates = cms_collect_certificates(file);
  const CounterSignatureEnv env{certificates, anchors, now};
  // The first loop pushed one report per signer in order, so index `i` fits both the signer and
  // its entry in `reports`. Evidence is rebuilt because the earlier one was local to that loop.
  for (std::size_t i = 0; i < sd->signer_infos.size(); ++i) {
    SignerEvidence evidence = cades_signers(sd->signer_infos[i]);
    evidence.crls.insert(evidence.crls.end(), sd_revocation.crls.begin(), sd_revocation.crls.end());
    evidence.ocsps.insert(evidence.ocsps.end(), sd_revocation.ocsps.begin(), sd_revocation.ocsps.end());
    evaluate_counter_signatures(run, sd->signer_infos[i], i, 1, evidence, env, reports);
  }
  std::optional<std::string> note;
  if (run.limit_reached) note = note_append(std::move(note), kCounterLimitText);
  if (run.unreadable) {
    note = note ? *note + " " + std::string(kCounterUnreadableText) : std::string(kCounterUnreadableText);
  }
  // Taken before the move: inside the call, the size might be read after `reports` had been
  // emptied.
  const std::uint64_t count = reports.size();
  VerifyReport report = outcome_new(std::move(reports), note, count);
  if (note) {
    // The floor is set once the report exists, so outcome_refresh has to run afterwards for the
    // overall result to reflect it.
    report.overall_floor = VerdictTr::Dogrulanamadi;
    outcome_refresh(report);
  }
  return report;
}

}  // namespace dravik_qes_core::verify
