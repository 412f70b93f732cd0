/*
 * Gathers the certificates, revocation data and timestamps in a XAdES signature's unsigned
 * properties and works out which signature level they support. read_long_term_evidence fills one
 * record that the later steps read. evaluate_timestamps rebuilds the input of the tokens, checks
 * their authorities and derives the proof of existence; the LT checks judge the embedded evidence,
 * and decide_level combines the outcomes. Positions among the children of
 * UnsignedSignatureProperties link the steps, because a timestamp covers what stands before it.
 * The evidence entries point to tokens inside the record, so it must outlive them.
 */
#include "verify/xades/long_term.h"

#include <algorithm>
#include <map>
#include <utility>

#include <openssl/x509.h>

#include "verify/c14n/c14n.h"
#include "verify/tst_info.h"
#include "verify/xades/encapsulated.h"
#include "verify/xades/qualifying_properties.h"
#include "verify/xmldsig/references.h"
#include "verify/xmldsig/signature_check.h"

namespace dravik_qes_core::verify::xades {
namespace {

using xmldsig::kC14n10;
using xmldsig::kExcC14n;

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// What a subtree needs from its ancestors to be canonicalized on its own. It depends on the path
// alone, so siblings can share one.
struct C14nContext {
  tree::NamespaceMap inherited;
  bool xml_attribute = false;
};

// The in-scope declarations of `ancestors` and whether one of them carries an xml:* attribute.
C14nContext path_c14n_context(std::span<const XmlElement* const> ancestors) {
  C14nContext c;
  c.inherited = tree::xml_in_scope_namespaces(ancestors);
  c.xml_attribute = std::any_of(ancestors.begin(), ancestors.end(),
                                [](const XmlElement* e) { return tree::xml_has_xml_attribute(e->attributes); });
  return c;
}

// Inclusive C14N 1.0 (also when no method is named) or the exclusive form; nothing for any other method, and
// for the inclusive form when an ancestor's xml:* attribute would have to be inherited.
std::optional<std::string> canonicalize_for_timestamp(const XmlElement& element, const C14nContext& context,
                                                      const std::optional<std::string>& algorithm) {
  // Exclusive C14N does not pull xml:* attributes down from ancestors, so the flag plays no part
  // in this form.
  if (algorithm && *algorithm == kExcC14n) return c14n::c14n_exclusive_subtree(element, context.inherited);
  if (!algorithm || *algorithm == kC14n10) {
    if (context.xml_attribute) return std::nullopt;
    return c14n::c14n_inclusive_subtree(element, context.inherited);
  }
  return std::nullopt;
}

// Children in other namespaces are kept with is_xades false instead of being dropped, because
// positions count them and archive timestamps hash them.
struct PropertyChild {
  const XmlElement* element;
  bool is_xades;
};

constexpr std::array<std::string_view, 4> kPropertyNamespaces = {
    "http://uri.etsi.org/01903/v1.3.2#", "http://uri.etsi.org/01903/v1.1.1#", "http://uri.etsi.org/01903/v1.4.1#",
    "http://uri.etsi.org/01903#"};

// The index in the returned list is the position used throughout, so code that compares positions
// has to get its children from here. `overflow` is set when a child beyond the limit exists and is
// never cleared; exactly kMaxPropertyChildren children do not set it.
std::vector<PropertyChild> xades_property_children(std::span<const XmlElement* const> parents,
                                                   const XmlElement& element, bool& overflow) {
  std::vector<PropertyChild> out;
  for (const XmlElement* e : child_elements(element)) {
    if (out.size() == kMaxPropertyChildren) {
      overflow = true;
      break;
    }
    const std::string ns = namespace_under(parents, *e);
    out.push_back({e, std::find(kPropertyNamespaces.begin(), kPropertyNamespaces.end(), ns) !=
                          kPropertyNamespaces.end()});
  }
  return out;
}

// A value that does not decode, or that comes after the list is full, is left out without setting
// `overflow`; a timestamp in the same case does set it.
void add_value(std::vector<x509::Der>& list, const XmlElement& element) {
  if (list.size() >= kMaxValuesOfKind) return;
  if (auto v = decode_encapsulated_value(element)) list.push_back(std::move(*v));
}

// These certificates join those from KeyInfo in one list under one cap, but the counter rises only
// here, which lets lt_validated tell embedded values from KeyInfo certificates.
void read_certificate_values(const XmlElement& values, XadesUnsignedProperties& props) {
  for (const XmlElement* e : child_elements(values)) {
    if (e->local != "EncapsulatedX509Certificate" || props.certificates.size() >= kMaxValuesOfKind) continue;
    if (auto v = decode_encapsulated_value(*e)) {
      props.certificates.push_back(std::move(*v));
      ++props.values_certificate_count;
    }
  }
}

void read_revocation_values(const XmlElement& values, XadesUnsignedProperties& props) {
  for (const XmlElement* group : child_elements(values)) {
    if (group->local == "CRLValues") {
      for (const XmlElement* e : child_elements(*group)) {
        if (e->local == "EncapsulatedCRLValue") add_value(props.crls, *e);
      }
    } else if (group->local == "OCSPValues") {
      for (const XmlElement* e : child_elements(*group)) {
        if (e->local == "EncapsulatedOCSPValue") add_value(props.ocsp_responses, *e);
      }
    }
  }
}

// `overflow` here means that a timestamp was left out, either because its list is full or because
// its token could not be read. lt_eligible then refuses the whole record.
void read_timestamp(std::vector<PropertyTimestamp>& list, const XmlElement& element, std::size_t position,
                    XadesUnsignedProperties& props, bool refs_only = false, bool is_v2 = false) {
  auto token = list.size() < kMaxTimestampsOfKind ? read_encapsulated_timestamp(element.children) : std::nullopt;
  if (!token) {
    props.overflow = true;
    return;
  }
  list.push_back({std::move(*token), read_property_c14n_method(element.children), position, refs_only, is_v2});
}

std::optional<std::int64_t> gentime(const PropertyTimestamp& t) { return timestamp_gentime_of(t.token); }

bool before_not_after(std::optional<std::int64_t> gen, const X509* signer) {
  if (!gen || signer == nullptr) return false;
  // OpenSSL returns 1 only when notAfter is later than the given time. Equal times give 0 and an
  // error gives -2, so a token made in the very second of expiry counts as too late.
  return ASN1_TIME_cmp_time_t(X509_get0_notAfter(signer), static_cast<time_t>(*gen)) == 1;
}

// A revocation without a known time gives none, and such an authority cannot be rescued later,
// since there is no moment to compare against.
std::optional<std::int64_t> revocation_time_of(const TsaRevocationOutcome& o) {
  if (const auto* at = std::get_if<TsaRevokedAt>(&o)) return at->time;
  return std::nullopt;
}

bool is_revoked(const TsaRevocationOutcome& o) {
  return std::holds_alternative<TsaRevoked>(o) || std::holds_alternative<TsaRevokedAt>(o);
}

// The input of a SigAndRefs timestamp: the SignatureValue, then the named properties before it.
std::optional<std::string> refs_input(const SignatureScope& scope, const XadesUnsignedProperties& props,
                                      const PropertyTimestamp& ts, const std::vector<PropertyChild>& children) {
  const XmlElement* value = nullptr;
  std::size_t values = 0;
  for (const XmlElement* e : child_elements(*scope.signature)) {
    if (e->local == "SignatureValue") {
      value = e;
      ++values;
    }
  }
  // The count is tested first, so `value` is not null when it is dereferenced. Two SignatureValue
  // elements are refused rather than the first being picked.
  if (values != 1 || namespace_under(scope.path, *value) != kDsigNs) return std::nullopt;
  auto out = canonicalize_for_timestamp(*value, path_c14n_context(scope.path), ts.c14n);
  if (!out) return std::nullopt;
  // SignatureValue and the properties sit at different depths and can inherit different
  // namespaces, so each needs a context of its own.
  const C14nContext usp_context = path_c14n_context(props.usp_path);
  // A V2 timestamp takes in just the V2 certificate references and an older one just the older;
  // the revocation references have one name for both.
  const std::string_view cert_refs = ts.is_v2 ? "CompleteCertificateRefsV2" : "CompleteCertificateRefs";
  const std::string_view attr_refs = ts.is_v2 ? "AttributeCertificateRefsV2" : "AttributeCertificateRefs";
  std::size_t taken = 0;
  // Document order is part of the input. With SignatureTimeStamp at 0, CompleteCertificateRefs at
  // 1, CompleteRevocationRefs at 2 and the timestamp at 3, the properties 0 to 2 follow the
  // SignatureValue.
  for (std::size_t i = 0; i < ts.position && i < children.size(); ++i) {
    const auto& c = children[i];
    const std::string_view n = c.element->local.view();
    if (!c.is_xades || !(n == "SignatureTimeStamp" || n == cert_refs || n == "CompleteRevocationRefs" ||
                         n == attr_refs || n == "AttributeRevocationRefs")) {
      continue;
    }
    // Too many inputs give none, and so Unverifiable. Hashing a shortened input would instead look
    // like a token that does not match.
    if (++taken > kMaxRefsInputs) return std::nullopt;
    auto part = canonicalize_for_timestamp(*c.element, usp_context, ts.c14n);
    if (!part) return std::nullopt;
    out->append(*part);
  }
  return out;
}

// The references' data, SignedInfo, SignatureValue and KeyInfo: the part of an archive timestamp's input
// that every archive timestamp of the signature shares.
std::optional<c14n::DigestSink> archive_base(const SignatureScope& scope, c14n::DigestKind kind, bool exclusive) {
  // At most one Object is accepted and it must hold QualifyingProperties, because the steps below
  // add no Object content of their own beyond what the references cover.
  std::size_t objects = 0;
  for (const XmlElement* e : child_elements(*scope.signature)) {
    if (e->local != "Object") continue;
    if (tree::xml_child(e->children, "QualifyingProperties") == nullptr || ++objects > 1) return std::nullopt;
  }
  c14n::DigestSink sink(kind);
  if (!xmldsig::digest_reference_data(*scope.tree, *scope.signature, !exclusive, xmldsig::reference_any, sink)) {
    return std::nullopt;
  }
  const C14nContext context = path_c14n_context(scope.path);
  const std::optional<std::string> method =
      exclusive ? std::optional<std::string>(std::string(kExcC14n)) : std::nullopt;
  // The order is part of the digest. SignedInfo and SignatureValue must be present, KeyInfo may be
  // missing. A name that occurs twice is refused before its namespace is looked at, so a foreign
  // element of the same name counts as a repetition.
  for (std::string_view name : {"SignedInfo", "SignatureValue", "KeyInfo"}) {
    const XmlElement* found = nullptr;
    for (const XmlElement* e : child_elements(*scope.signature)) {
      if (e->local != name) continue;
      if (found != nullptr) return std::nullopt;
      found = e;
    }
    if (found != nullptr && namespace_under(scope.path, *found) != kDsigNs) found = nullptr;
    if (found == nullptr) {
      if (name == "KeyInfo") continue;
      return std::nullopt;
    }
    auto text = canonicalize_for_timestamp(*found, context, method);
    if (!text) return std::nullopt;
    sink.append(*text);
  }
  return sink;
}

TimestampInfo unverifiable() {
  TimestampInfo info;
  info.status = TimestampStatus::Unverifiable;
  return info;
}

TimestampInfo evaluate_xades_timestamp(const x509::Der& token, const std::optional<std::string>& input,
                                       const std::vector<x509::Der>& anchors, const std::vector<x509::Der>& certs,
                                       std::int64_t now) {
  // Without an input the covered data could not be rebuilt, which has to stay distinct from a
  // token that does not match its data.
  if (!input) return unverifiable();
  const ImprintFlags flags = timestamp_imprint_alg(token, bytes_of(*input));
  return evaluate_timestamp_token(token, flags, anchors, certs, now).info;
}

}  // namespace

const XmlElement* unsigned_signature_properties_of(const SignatureScope& scope) {
  const XmlElement* qp = signature_qualifying_properties(scope);
  if (qp == nullptr) return nullptr;
  const XmlElement* up = tree::xml_child(qp->children, "UnsignedProperties");
  return up ? tree::xml_child(up->children, "UnsignedSignatureProperties") : nullptr;
}

XadesUnsignedProperties read_long_term_evidence(const SignatureScope& scope) {
  XadesUnsignedProperties props;
  // Read before the early return below, so the KeyInfo certificates are available even to a
  // signature without unsigned properties.
  for (const XmlElement* e : xmldsig::keyinfo_certificates(scope.signature->children)) {
    if (props.certificates.size() >= kMaxValuesOfKind) break;
    if (auto v = decode_encapsulated_value(*e)) props.certificates.push_back(std::move(*v));
  }
  const XmlElement* qp = signature_qualifying_properties(scope);
  const XmlElement* up = qp ? tree::xml_child(qp->children, "UnsignedProperties") : nullptr;
  const XmlElement* usp = up ? tree::xml_child(up->children, "UnsignedSignatureProperties") : nullptr;
  if (usp == nullptr) return props;
  props.unsigned_signature_properties = usp;
  // The path has to end with the UnsignedSignatureProperties element itself, because its children
  // also inherit the namespaces declared on it.
  props.usp_path = qualifying_properties_path(scope, *qp);
  props.usp_path.push_back(up);
  props.usp_path.push_back(usp);
  const auto children = xades_property_children(props.usp_path, *usp, props.overflow);
  // `pos` also counts the children skipped for their namespace, so a stored position stays a valid
  // index into the same list when evaluate_timestamps builds it again.
  for (std::size_t pos = 0; pos < children.size(); ++pos) {
    if (!children[pos].is_xades) continue;
    const XmlElement& e = *children[pos].element;
    const std::string_view n = e.local.view();
    if (n == "RevocationValues") {
      read_revocation_values(e, props);
      props.has_values = true;
      // Overwritten by each later values element, so the last one wins; decide_level wants an
      // archive timestamp that comes after it.
      props.last_values_position = pos;
      ++props.revocation_values_count;
    } else if (n == "CertificateValues") {
      read_certificate_values(e, props);
      props.has_values = true;
      props.last_values_position = pos;
      ++props.certificate_values_count;
    } else if (n == "TimeStampValidationData") {
      if (const XmlElement* c = tree::xml_child(e.children, "CertificateValues")) read_certificate_values(*c, props);
      if (const XmlElement* r = tree::xml_child(e.children, "RevocationValues")) read_revocation_values(*r, props);
      // certificate_values_count and revocation_values_count stay as they are, so validation data
      // for timestamps does not use up the one element of each kind that lt_form permits.
      props.has_values = true;
      props.last_values_position = pos;
    } else if (n == "SignatureTimeStamp") {
      read_timestamp(props.signature_timestamps, e, pos, props);
    } else if (n == "SigAndRefsTimeStamp" || n == "SigAndRefsTimeStampV2" || n == "RefsOnlyTimeStamp" ||
               n == "RefsOnlyTimeStampV2") {
      // Both flags come from the name: "RefsOnlyTimeStampV2" gives refs_only true and is_v2 true,
      // "SigAndRefsTimeStamp" gives false for both.
      read_timestamp(props.refs_timestamps, e, pos, props, !n.starts_with("SigAndRefs"), n.ends_with("V2"));
    } else if (n == "ArchiveTimeStamp") {
      read_timestamp(props.archive_timestamps, e, pos, props);
    } else if (n == "CompleteCertificateRefs" || n == "CompleteCertificateRefsV2") {
      props.has_refs = true;
      props.has_certificate_refs = true;
    } else if (n == "CompleteRevocationRefs") {
      props.has_refs = true;
      props.has_revocation_refs = true;
    } else if (n == "AttributeCertificateRefs" || n == "AttributeCertificateRefsV2" ||
               n == "AttributeRevocationRefs") {
      // Attribute references alone rule out lt_form through has_refs but do not help x_form, which
      // needs both complete reference lists.
      props.has_refs = true;
    }
  }
  return props;
}

// First collects one evidence entry per evaluated token, then runs numbered passes that change the
// entries in place. The passes depend on their order: rescues need the authority results, the
// proof of existence needs the rescues, and the flags at the end need the final proof time.
TimestampResults evaluate_timestamps(const SignatureScope& scope, const XadesUnsignedProperties& props,
                                     const std::vector<x509::Der>& anchors, std::int64_t now) {
  TimestampResults out;
  const auto& certs = props.certificates;

  // Signature timestamps: the canonical SignatureValue.
  const XmlElement* value = nullptr;
  std::size_t values = 0;
  for (const XmlElement* e : child_elements(*scope.signature)) {
    if (e->local == "SignatureValue") {
      value = e;
      ++values;
    }
  }
  // With no usable SignatureValue the signature timestamps are still recorded, each as
  // Unverifiable, instead of vanishing from the evidence.
  if (values != 1 || namespace_under(scope.path, *value) != kDsigNs) value = nullptr;
  const C14nContext sig_context = path_c14n_context(scope.path);
  for (const PropertyTimestamp& ts : props.signature_timestamps) {
    std::optional<std::string> input;
    if (value != nullptr) input = canonicalize_for_timestamp(*value, sig_context, ts.c14n);
    TimestampEvidence ev{TimestampRole::Signature, evaluate_xades_timestamp(ts.token, input, anchors, certs, now),
                         ts.position};
    ev.token = &ts.token;
    out.evidence.push_back(std::move(ev));
  }
  // read_long_term_evidence already recorded an overflow of this same list, so the flag is not
  // needed a second time.
  bool unused = false;
  const auto children = props.unsigned_signature_properties
                            ? xades_property_children(props.usp_path, *props.unsigned_signature_properties, unused)
                            : std::vector<PropertyChild>{};
  for (const PropertyTimestamp& ts : props.refs_timestamps) {
    // A refs-only timestamp gets no evidence entry and proves no time here, yet it still counts
    // for x_form and in lt_validated.
    if (ts.refs_only) continue;
    TimestampEvidence ev{TimestampRole::SigAndRefs,
                         evaluate_xades_timestamp(ts.token, refs_input(scope, props, ts, children), anchors, certs,
                                                  now),
                         ts.position};
    ev.token = &ts.token;
    out.evidence.push_back(std::move(ev));
  }

  // Archive timestamps: the shared base digest once per (imprint algorithm, form), then the properties before
  // each timestamp.
  std::map<std::pair<int, bool>, std::optional<c14n::DigestSink>> bases;
  const SignerEvidence pools{certs, props.crls, props.ocsp_responses};
  for (const PropertyTimestamp& ts : props.archive_timestamps) {
    // Starts out as Unverifiable and is recorded in the end whatever happens between, so a failed
    // check below needs no handling of its own.
    TimestampEvidence ev{TimestampRole::Archive, unverifiable(), ts.position};
    ev.token = &ts.token;
    const bool known_method = !ts.c14n || *ts.c14n == kExcC14n || *ts.c14n == kC14n10;
    const x509::DigestAlgId alg = timestamp_hash_alg(ts.token);
    if (evaluate_signature_timestamp(ts.token, anchors, certs, now) && known_method &&
        ts.position < kMaxArchivePosition && alg != x509::DigestAlgId::None) {
      const bool exclusive = ts.c14n && *ts.c14n == kExcC14n;
      // The cast works only while DigestAlgId and DigestKind number the algorithms alike.
      const auto kind = static_cast<c14n::DigestKind>(static_cast<std::uint8_t>(alg));
      const auto key = std::make_pair(static_cast<int>(alg), exclusive);
      auto it = bases.find(key);
      // A base that failed is stored as none too, so the references are not hashed again for the
      // next timestamp. Two exclusive SHA-256 timestamps share one base; an inclusive one adds
      // another.
      if (it == bases.end()) it = bases.emplace(key, archive_base(scope, kind, exclusive)).first;
      if (it->second) {
        // The base stays untouched for the other timestamps; the earlier properties go into a copy
        // of its state.
        c14n::DigestSink sink = it->second->clone();
        const C14nContext usp_context = path_c14n_context(props.usp_path);
        const std::optional<std::string> method =
            exclusive ? std::optional<std::string>(std::string(kExcC14n)) : std::nullopt;
        bool available = true;
        // Unlike refs_input, this takes the earlier children whatever their name or namespace: a
        // timestamp at position 4 covers the children 0 to 3.
        for (std::size_t i = 0; i < ts.position && i < children.size(); ++i) {
          auto part = canonicalize_for_timestamp(*children[i].element, usp_context, method);
          // If one child cannot be canonicalized, the entry stays Unverifiable; a digest with a
          // gap would compare as a mismatch.
          if (!part) {
            available = false;
            break;
          }
          sink.append(*part);
        }
        if (available) ev.info = timestamp_binds_value(ts.token, sink.finish(), anchors, certs, now).info;
      }
    }
    out.evidence.push_back(std::move(ev));
  }

  // 1. The authorities of the trusted tokens.
  for (TimestampEvidence& ev : out.evidence) {
    if (ev.info.status != TimestampStatus::Trusted) continue;
    // The authority is judged at the time the token was made, or at `now` if the token gives no
    // time.
    ev.authority = tsa_revocation_check(*ev.token, pools, {}, anchors, ev.info.poe_unix.value_or(now), now);
    ev.authority_ok = std::holds_alternative<TsaGood>(*ev.authority);
  }
  // 2. A token whose authority was revoked after it was made is vouched for by a later SigAndRefs or archive
  // timestamp from a sound authority that was itself made before that revocation.
  std::vector<TimestampEvidence*> by_position;
  // The pointers lead into out.evidence, so nothing may be added to it from here on.
  for (TimestampEvidence& ev : out.evidence) by_position.push_back(&ev);
  // Last position first, so a rescued token can in turn vouch for an earlier one. Say a signature
  // timestamp has its authority revoked at 300, and a SigAndRefs one made at 200 has its own
  // revoked at 500. An archive timestamp from 400 is too late for the first but rescues the second
  // (400 < 500), which then rescues the first (200 < 300).
  std::stable_sort(by_position.begin(), by_position.end(),
                   [](const TimestampEvidence* a, const TimestampEvidence* b) { return a->position > b->position; });
  for (TimestampEvidence* ev : by_position) {
    if (!ev->authority) continue;
    const auto revoked_at = revocation_time_of(*ev->authority);
    // A token made at or after the revocation cannot be rescued, however many later timestamps
    // cover it.
    if (!revoked_at || !ev->info.poe_unix || *ev->info.poe_unix >= *revoked_at) continue;
    const bool vouched = std::any_of(out.evidence.begin(), out.evidence.end(), [&](const TimestampEvidence& later) {
      return later.role != TimestampRole::Signature && later.position > ev->position && later.authority_ok &&
             later.info.poe_unix && *later.info.poe_unix < *revoked_at;
    });
    if (vouched) {
      ev->authority_ok = true;
      ev->rescued = true;
    }
  }
  // 3. What the signature timestamps prove.
  std::vector<std::int64_t> candidates;
  std::vector<TimestampInfo> signature_infos;
  for (TimestampEvidence& ev : out.evidence) {
    if (ev.role != TimestampRole::Signature) continue;
    if (ev.authority_ok) {
      if (ev.info.poe_unix) {
        candidates.push_back(*ev.info.poe_unix);
        ev.info.tsa_revocation_confirmed = true;
        if (ev.rescued) out.rescued_poe = true;
      }
    } else if (ev.authority && is_revoked(*ev.authority)) {
      // Changed before the copy below, so that the choice of the reported timestamp sees the
      // revocation.
      ev.info.status = TimestampStatus::AuthorityRevoked;
    }
    signature_infos.push_back(ev.info);
  }
  // 4. The timestamp the report shows.
  if (auto chosen = select_reported_timestamp(signature_infos)) out.reported = signature_infos[*chosen];
  // 5. The proof of existence.
  if (!candidates.empty()) {
    // Several valid signature timestamps prove the earliest of their times. State 2 means that a
    // signature timestamp gives the proof; 1 means that only a SigAndRefs or archive timestamp
    // does.
    out.poe = *std::min_element(candidates.begin(), candidates.end());
    out.proof_state = 2;
  }
  for (const TimestampEvidence& ev : out.evidence) {
    if (ev.role == TimestampRole::Signature || !ev.authority_ok || ev.info.status != TimestampStatus::Trusted ||
        !ev.info.poe_unix) {
      continue;
    }
    // An earlier time from another timestamp can still lower the proof without lowering the state:
    // signature 200 and archive 150 give 150 with state 2.
    if (!out.poe || *ev.info.poe_unix < *out.poe) out.poe = *ev.info.poe_unix;
    if (out.proof_state == 0) out.proof_state = 1;
  }
  // 6. The authorities' sentences.
  for (const TimestampEvidence& ev : out.evidence) {
    // An authority is mentioned only if its token would have given an earlier proof. With a proof
    // at 200, a token from 100 is looked at and one from 250 is not; with no proof, each token
    // with a time and a checked authority is.
    if (!ev.authority || !ev.info.poe_unix || (out.poe && *ev.info.poe_unix >= *out.poe)) continue;
    const TsaRevocationOutcome& o = *ev.authority;
    // A revoked authority of a signature timestamp is left out of the flags, since pass 3 shows it
    // through the status or a rescue has settled it.
    if (ev.role == TimestampRole::Signature) {
      if (!std::holds_alternative<TsaUnchecked>(o) && !std::holds_alternative<TsaOnHold>(o)) continue;
    } else if (ev.authority_ok) {
      continue;
    }
    if (is_revoked(o)) out.tsa_flags.revoked = true;
    if (std::holds_alternative<TsaOnHold>(o)) out.tsa_flags.suspended = true;
    if (const auto* u = std::get_if<TsaUnchecked>(&o)) {
      out.tsa_flags.unchecked = true;
      if (u->online_unusable) out.tsa_flags.no_fresh_response = true;
      if (u->query_eligible) out.tsa_query_eligible = true;
    }
  }
  return out;
}

bool lt_form(const XadesUnsignedProperties& p) {
  return !p.has_refs && p.refs_timestamps.empty() && p.certificate_values_count <= 1 && p.revocation_values_count <= 1;
}

bool x_form(const XadesUnsignedProperties& p) {
  return p.has_certificate_refs && p.has_revocation_refs && !p.refs_timestamps.empty();
}

// True when there are no signature timestamps at all, so a caller that needs one has to check for
// it separately.
bool signature_timestamps_before_expiry(const XadesUnsignedProperties& props, const X509* signer) {
  return std::all_of(props.signature_timestamps.begin(), props.signature_timestamps.end(),
                     [&](const PropertyTimestamp& t) { return before_not_after(gentime(t), signer); });
}

bool lt_eligible(const XadesUnsignedProperties& props, const std::optional<TimestampInfo>& reported,
                 const X509* signer) {
  // An overflow rules the signature out because part of the evidence was not read, so a verdict
  // would rest on an incomplete record.
  if (!(lt_form(props) || x_form(props)) || props.overflow || !props.has_values || !reported) return false;
  // Other statuses go through this gate, AuthorityRevoked among them; the evidence is judged
  // later, in lt_validated.
  if (reported->status == TimestampStatus::NotBinding || reported->status == TimestampStatus::Broken ||
      reported->status == TimestampStatus::Unverifiable) {
    return false;
  }
  return signature_timestamps_before_expiry(props, signer);
}

bool lt_validated(const XadesUnsignedProperties& props, const std::vector<x509::Der>& chain, bool chain_built,
                  const std::vector<x509::Der>& anchors, std::int64_t validation_time, std::int64_t) {
  const SignerEvidence evidence{props.certificates, props.crls, props.ocsp_responses};
  const LtResult signer = lt_revocation_for_chain(chain, chain_built, evidence, validation_time,
                                                  {&props.certificates, &anchors});
  std::size_t count = signer.count;
  bool complete = signer.complete;
  // Adds one token's result to the running totals: the counts add up, while a single incomplete
  // result makes the whole incomplete for good.
  auto add = [&](const PropertyTimestamp& t) {
    const LtResult r = evaluate_tsa_validation(t.token, evidence, {}, anchors, validation_time);
    count += r.count;
    complete = complete && r.complete;
  };
  for (const auto& t : props.signature_timestamps) add(t);
  for (const auto& t : props.refs_timestamps) add(t);
  // The newest archive timestamp is the one the future checks; it needs no evidence yet.
  const PropertyTimestamp* newest = nullptr;
  std::optional<std::int64_t> newest_time;
  for (const auto& t : props.archive_timestamps) {
    const auto g = gentime(t);
    // On equal times the later one in the list wins: 100, 200, 200 makes the third the newest, and
    // the first two need evidence. A token without a readable time is never the newest, so it
    // needs evidence as well.
    if (g && (!newest_time || *g >= *newest_time)) {
      newest_time = g;
      newest = &t;
    }
  }
  for (const auto& t : props.archive_timestamps) {
    // Compared by address, which works because both loops go over the same vector by reference.
    if (&t != newest) add(t);
  }
  // With a count of zero, completeness says nothing, so the answer rests on whether a
  // CertificateValues element yielded a certificate; those from KeyInfo are not enough.
  return count == 0 ? props.values_certificate_count != 0 : complete;
}

SignatureLevel decide_level(const XadesUnsignedProperties& props, const TimestampResults& results, bool validated,
                            const X509* signer) {
  // Position decides whether an archive timestamp covers the evidence: with the last values at 3,
  // one at 4 counts and one at 2 does not.
  const bool archived = std::any_of(results.evidence.begin(), results.evidence.end(), [&](const TimestampEvidence& e) {
    return e.role == TimestampRole::Archive && e.info.status == TimestampStatus::Trusted &&
           e.position > props.last_values_position;
  });
  if (validated) {
    if (x_form(props)) return archived ? SignatureLevel::XadesA : SignatureLevel::XadesXL;
    return archived ? SignatureLevel::BLTA : SignatureLevel::BLT;
  }
  // Reached only without validated evidence, where an archive timestamp no longer raises the
  // level. An untrusted or revoked authority still permits BT.
  const bool reported_ok =
      results.reported && (results.reported->status == TimestampStatus::Trusted ||
                           results.reported->status == TimestampStatus::IntegrityValidUntrustedAuthority ||
                           results.reported->status == TimestampStatus::AuthorityRevoked);
  if (!props.signature_timestamps.empty() && signature_timestamps_before_expiry(props, signer) && reported_ok) {
    return SignatureLevel::BT;
  }
  return SignatureLevel::BB;
}

}  // namespace dravik_qes_core::verify::xades
