/*
 * Judges what a set of CRLs says about the revocation of one leaf certificate. check_leaf_crl
 * takes the CRLs one by one through a fixed row of gates: parsing, issuer name, signature, the
 * right to sign CRLs, delta, scope, and last the time covered. What passes is added to one
 * RevocationEvidence, mostly as flags that are only ever set and times merged by minimum or
 * maximum. The helpers split the entries by issuer and decide which certificates a CRL speaks for.
 * A CRL that fails a late gate but lists the leaf is not dropped: it marks the evidence as
 * contested.
 */
#include "trust/crl_evaluation.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>

#include <openssl/x509v3.h>

#include "asn1/der.h"
#include "asn1/oid_text.h"
#include "asn1/time.h"
#include "logging/log.h"
#include "trust/crl_read.h"
#include "trust/distribution_points.h"
#include "trust/evidence_signers.h"
#include "trust/ocsp.h"

namespace dravik_qes_core::trust {
namespace {

constexpr std::string_view kTarget = "dravik_qes_core::verify::revocation";

// CRL extensions that may be critical without spoiling the CRL. decide_scope gives Unmodelled for
// a critical extension outside this list, so adding an identifier here claims that the code copes
// with its meaning.
constexpr std::array<std::string_view, 8> kKnownCrlExtensions = {
    "2.5.29.35", "2.5.29.18", "2.5.29.20", "2.5.29.27", "2.5.29.28", "2.5.29.46", "1.3.6.1.5.5.7.1.1", "2.5.29.60"};
// The same rule for extensions of single entries: reasonCode, holdInstructionCode, invalidityDate
// and certificateIssuer.
constexpr std::array<std::string_view, 4> kKnownEntryExtensions = {"2.5.29.21", "2.5.29.23", "2.5.29.24", "2.5.29.29"};

// Values of the CRLReason enumeration in X.509. These two are split from the other reasons because
// a hold can be lifted and removeFromCRL takes an entry back.
constexpr std::uint8_t kCertificateHold = 6;
constexpr std::uint8_t kRemoveFromCrl = 8;

template <std::size_t N>
bool known(const std::array<std::string_view, N>& list, const std::string& oid) {
  return std::find(list.begin(), list.end(), oid) != list.end();
}

struct IdpFree {
  void operator()(ISSUING_DIST_POINT* idp) const { ISSUING_DIST_POINT_free(idp); }
};

// The pointers are borrowed from `crl` and must not outlive it. A CRL without revoked certificates
// has a null stack, for which the count is negative, so the loop does not run and the result is
// empty.
std::vector<const X509_REVOKED*> entries(const X509_CRL* crl) {
  std::vector<const X509_REVOKED*> out;
  STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(const_cast<X509_CRL*>(crl));
  for (int i = 0; i < sk_X509_REVOKED_num(revoked); ++i) out.push_back(sk_X509_REVOKED_value(revoked, i));
  return out;
}

// OpenSSL refuses non-minimal INTEGER encodings, so equal values are equal content bytes; comparing the
// decoded values spares an encoding per entry of a large CRL.
bool serial_is(const X509_REVOKED* entry, const ASN1_INTEGER* serial) {
  return ASN1_INTEGER_cmp(X509_REVOKED_get0_serialNumber(entry), serial) == 0;
}

// d2i needs a whole DER element, so the bare content bytes first get their tag and length: content
// 05 becomes 02 01 05. The result is null when OpenSSL refuses the encoding, and callers must test
// for that.
std::unique_ptr<ASN1_INTEGER, decltype(&ASN1_INTEGER_free)> integer_of(std::span<const std::uint8_t> content) {
  const x509::Der el = asn1::der::integer_from_content(x509::Der(content.begin(), content.end()));
  const unsigned char* p = el.data();
  return {d2i_ASN1_INTEGER(nullptr, &p, static_cast<long>(el.size())), ASN1_INTEGER_free};
}

// Empty when the date does not read. Both users in check_leaf_crl then take the entry as not later
// than the POE.
std::optional<std::int64_t> entry_date(const X509_REVOKED* entry) {
  return asn1::asn1_time_unix(X509_REVOKED_get0_revocationDate(entry));
}

// `indirect`: the CRL comes from the issuer the leaf's distribution point names, not from the leaf's issuer; it
// must then say it is indirect.
CrlScope decide_scope(const X509_CRL* crl, const X509* leaf, bool indirect_issuer) {
  // The order matters: what cannot be understood is ruled out first, then what does not concern
  // this leaf, and only then is the remaining scope graded. Full is therefore returned only when
  // no earlier test objected.
  const ExtensionList exts = crl_extensions(crl);
  for (const X509_EXTENSION* ext : exts) {
    if (extension_critical(ext) && !known(kKnownCrlExtensions, extension_oid(ext))) return CrlScope::Unmodelled;
  }
  // Set by any entry with a certificateIssuer, whatever its serial, since one such entry changes
  // how the entries after it are read.
  bool indirect = false;
  STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(const_cast<X509_CRL*>(crl));
  for (int i = 0; i < sk_X509_REVOKED_num(revoked); ++i) {
    const X509_REVOKED* entry = sk_X509_REVOKED_value(revoked, i);
    const int count = X509_REVOKED_get_ext_count(entry);
    for (int j = 0; j < count; ++j) {
      const X509_EXTENSION* ext = X509_REVOKED_get_ext(entry, j);
      // Known identifiers decode to OpenSSL's table objects, so the NID test is exact and cheap; the dotted
      // text is only needed for a critical extension.
      const int nid = OBJ_obj2nid(X509_EXTENSION_get_object(const_cast<X509_EXTENSION*>(ext)));
      if (nid == NID_certificate_issuer) indirect = true;
      // One unknown critical entry extension makes the whole CRL Unmodelled, even if the entry
      // concerns another certificate.
      if (extension_critical(ext) && !known(kKnownEntryExtensions, extension_oid(ext))) return CrlScope::Unmodelled;
    }
  }
  const X509_EXTENSION* idp_ext = nullptr;
  for (const X509_EXTENSION* ext : exts) {
    if (extension_oid(ext) == "2.5.29.28") {
      idp_ext = ext;
      break;
    }
  }
  // Without an issuingDistributionPoint the CRL covers everything its issuer issued. It also
  // cannot declare itself indirect, so either sign of an indirect CRL contradicts it.
  if (idp_ext == nullptr) return indirect || indirect_issuer ? CrlScope::Unmodelled : CrlScope::Full;
  const auto value = extension_value(idp_ext);
  const unsigned char* p = value.data();
  std::unique_ptr<ISSUING_DIST_POINT, IdpFree> idp(d2i_ISSUING_DIST_POINT(nullptr, &p, static_cast<long>(value.size())));
  // d2i moves `p` past what it read; stopping short of the end means trailing bytes, and the
  // extension is then not taken at its word.
  if (!idp || p != value.data() + value.size()) return CrlScope::Unmodelled;
  // An indirect CRL also answers for its own issuer's certificates (the entries that fall to that issuer);
  // entries naming their issuer in a CRL that does not say it is indirect cannot be read as stated.
  if (indirect_issuer ? !idp->indirectCRL : (indirect && !idp->indirectCRL)) return CrlScope::Unmodelled;
  // The leaf is a public key certificate, so a CRL for attribute certificates alone says nothing
  // about it.
  if (idp->onlyattr) return CrlScope::OutOfScope;
  // A leaf whose basicConstraints are absent counts as an end-entity certificate.
  auto bc = x509::basic_constraints(leaf);
  const bool leaf_is_ca = bc && bc->ca;
  // With both onlyuser and onlyCA set, no certificate can satisfy the CRL, so it is out of scope
  // for any leaf. With onlyCA alone, a CA leaf passes both tests and an end-entity leaf is stopped
  // by the next one.
  if (idp->onlyuser && (leaf_is_ca || idp->onlyCA)) return CrlScope::OutOfScope;
  if (idp->onlyCA && !idp->onlyuser && !leaf_is_ca) return CrlScope::OutOfScope;
  if (idp->distpoint != nullptr) {
    // Type 1 is a name relative to the CRL issuer. It is not expanded to a full name here, so it
    // cannot be compared with the leaf's points.
    if (idp->distpoint->type == 1) return CrlScope::Unmodelled;
    std::vector<const GENERAL_NAME*> crl_names;
    const GENERAL_NAMES* full = idp->distpoint->name.fullname;
    for (int i = 0; i < sk_GENERAL_NAME_num(full); ++i) crl_names.push_back(sk_GENERAL_NAME_value(full, i));
    const DistributionPoints points = cert_distribution_points(leaf);
    // One name in common is enough. Without it the CRL is a partition meant for other
    // certificates, and the leaf's absence from it proves nothing.
    if (!general_names_intersect(distribution_point_full_names(points), crl_names)) return CrlScope::OutOfScope;
  }
  // The mere presence of onlySomeReasons lowers the scope; which reasons it names is not read.
  return idp->onlysomereasons != nullptr ? CrlScope::SomeCauses : CrlScope::Full;
}

// Compares serials alone and does not read certificateIssuer; entries_for is the one that
// separates entries by issuer.
bool lists(const X509_CRL* crl, const ASN1_INTEGER* serial) {
  STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(const_cast<X509_CRL*>(crl));
  for (int i = 0; i < sk_X509_REVOKED_num(revoked); ++i) {
    if (serial_is(sk_X509_REVOKED_value(revoked, i), serial)) return true;
  }
  return false;
}

// Whether one of the leaf's distribution points names `crl_issuer` (a directoryName) in its cRLIssuer.
bool names_crl_issuer(const X509* leaf, const X509_NAME* crl_issuer) {
  const DistributionPoints points = cert_distribution_points(leaf);
  for (const DIST_POINT* dp : points.points) {
    // cRLIssuer is optional in a distribution point, hence the null test before the stack is read.
    for (int i = 0; dp->CRLissuer != nullptr && i < sk_GENERAL_NAME_num(dp->CRLissuer); ++i) {
      const GENERAL_NAME* name = sk_GENERAL_NAME_value(dp->CRLissuer, i);
      if (name->type == GEN_DIRNAME && names_equal(name->d.directoryName, crl_issuer)) return true;
    }
  }
  return false;
}

struct GeneralNamesFree {
  void operator()(GENERAL_NAMES* n) const { GENERAL_NAMES_free(n); }
};

// The entries of the CRL for this serial. In an indirect CRL each entry belongs to the issuer its
// certificateIssuer extension names, or, without one, to the issuer of the entry before it (the CRL's own
// issuer for the first entries): only the entries that fall to the leaf's issuer are the leaf's. An entry
// whose certificateIssuer does not read belongs to no known issuer, and neither do those after it.
std::vector<const X509_REVOKED*> entries_for(const X509_CRL* crl, const ASN1_INTEGER* serial,
                                             const X509_NAME* leaf_issuer, bool indirect) {
  std::vector<const X509_REVOKED*> out;
  // Example for a CRL issued by X: entry 1 names no issuer, entry 2 names A, entry 3 names none.
  // Entry 1 falls to X, entries 2 and 3 to A, so a leaf issued by A can match only the last two.
  // The CRL's order must be kept for this to work.
  const X509_NAME* current = X509_CRL_get_issuer(crl);
  // `current` points into the decoded names, and later entries without the extension still rely on
  // it, so the names must live until the loop ends. Moving the unique_ptr leaves the object it
  // owns in place.
  std::vector<std::unique_ptr<GENERAL_NAMES, GeneralNamesFree>> held;
  bool unknown = false;
  for (const X509_REVOKED* entry : entries(crl)) {
    if (indirect) {
      const int at = X509_REVOKED_get_ext_by_NID(entry, NID_certificate_issuer, -1);
      if (at >= 0) {
        const auto value = extension_value(X509_REVOKED_get_ext(entry, at));
        const unsigned char* p = value.data();
        std::unique_ptr<GENERAL_NAMES, GeneralNamesFree> names(
            d2i_GENERAL_NAMES(nullptr, &p, static_cast<long>(value.size())));
        const X509_NAME* named = nullptr;
        for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
          const GENERAL_NAME* n = sk_GENERAL_NAME_value(names.get(), i);
          // If several directoryNames are present, the last one is used.
          if (n->type == GEN_DIRNAME) named = n->d.directoryName;
        }
        unknown = named == nullptr;
        current = named;
        held.push_back(std::move(names));
      }
      // `unknown` is tested first because `current` is null in that case.
      if (unknown || !names_equal(current, leaf_issuer)) continue;
    }
    // A serial listed twice gives two entries; callers must weigh them all.
    if (serial_is(entry, serial)) out.push_back(entry);
  }
  return out;
}

// The CRL's issuingDistributionPoint says indirectCRL.
bool says_indirect(const X509_CRL* crl) {
  // Null, and so false, also when the extension is missing or does not decode. entries_for then
  // matches by serial alone, and decide_scope turns an undecodable extension into Unmodelled.
  std::unique_ptr<ISSUING_DIST_POINT, IdpFree> idp(static_cast<ISSUING_DIST_POINT*>(
      X509_CRL_get_ext_d2i(crl, NID_issuing_distribution_point, nullptr, nullptr)));
  return idp && idp->indirectCRL;
}

// Presence of the deltaCRLIndicator decides, critical or not; the base CRL number is not read.
bool is_delta(const X509_CRL* crl) {
  for (const X509_EXTENSION* ext : crl_extensions(crl)) {
    if (extension_oid(ext) == "2.5.29.27") return true;
  }
  return false;
}

// Used only for the log line about a signature that did not verify.
std::string sig_alg_oid(const X509_CRL* crl) {
  const ASN1_BIT_STRING* sig = nullptr;
  const X509_ALGOR* alg = nullptr;
  X509_CRL_get0_signature(crl, &sig, &alg);
  const ASN1_OBJECT* obj = nullptr;
  X509_ALGOR_get0(&obj, nullptr, nullptr, alg);
  return asn1::oid_dotted(obj);
}

// With ASN1_STRING_FLAG_BITS_LEFT set, the low three flag bits hold the number of unused bits in
// the last byte. Flags ending in 4 mean four unused bits, so the signature is not a whole number
// of bytes.
bool signature_unaligned(const X509_CRL* crl) {
  const ASN1_BIT_STRING* sig = nullptr;
  X509_CRL_get0_signature(crl, &sig, nullptr);
  return sig == nullptr || ((sig->flags & ASN1_STRING_FLAG_BITS_LEFT) != 0 && (sig->flags & 0x07) != 0);
}

}  // namespace

std::string_view crl_scope_name(CrlScope scope) {
  switch (scope) {
    case CrlScope::Full: return "Full";
    case CrlScope::SomeCauses: return "SomeCauses";
    case CrlScope::OutOfScope: return "OutOfScope";
    case CrlScope::Unmodelled: return "Unmodelled";
  }
  // Reached only by a value outside the enumerators.
  return "Unmodelled";
}

// `serial` is the INTEGER's content without tag and length. False also covers a serial that does
// not decode, so it is not by itself proof of absence.
bool crl_lists_serial(const X509_CRL* crl, std::span<const std::uint8_t> serial) {
  auto value = integer_of(serial);
  if (!value) return false;
  return lists(crl, value.get());
}

// `path` must start with the leaf, followed by its issuer. The early returns hand back untouched
// evidence. `ev.counted` counts the CRLs that had a bearing on the leaf, at most once per CRL; a
// skipped CRL leaves the evidence as it was. `signers` may be null, and then only certificates of
// the path can authenticate an indirect CRL.
RevocationEvidence check_leaf_crl(const std::vector<x509::Der>& path, const std::vector<x509::Der>& crls,
                                  std::int64_t poe, bool relaxed, const EvidenceSigners* signers) {
  RevocationEvidence ev;
  if (crls.empty()) {
    logging::debug(kTarget, "check_leaf_crl: no CRL material -> NotChecked");
    return ev;
  }
  if (path.size() < 2) return ev;
  auto leaf = x509::parse_certificate(path[0]);
  auto issuer = x509::parse_certificate(path[1]);
  if (!leaf || !issuer) return ev;
  const ASN1_INTEGER* serial = X509_get0_serialNumber(leaf->get());
  // A validity date that does not read gets the extreme that leaves an empty window: no time is
  // both after INT64_MAX and before INT64_MIN.
  const std::int64_t not_before = asn1::asn1_time_unix(X509_get0_notBefore(leaf->get())).value_or(INT64_MAX);
  const std::int64_t not_after = asn1::asn1_time_unix(X509_get0_notAfter(leaf->get())).value_or(INT64_MIN);
  logging::debug(kTarget, "check_leaf_crl: {} CRL(s) to check", crls.size());

  for (std::size_t i = 0; i < crls.size(); ++i) {
    auto parsed = crl_kept(crls[i]);
    if (!parsed) {
      logging::warn(kTarget, "check_leaf_crl: crl[{}] ({} bytes) did not parse as CertificateList", i, crls[i].size());
      continue;
    }
    // Borrowed from `parsed`, as are the entries in `listing`, so none of them may be kept past
    // this iteration.
    X509_CRL* crl = parsed.get();
    // An indirect CRL: the leaf's distribution point names another issuer of its CRLs. It is authenticated by
    // a certificate of the leaf's own path to its anchor that carries that name, or by one off the path that
    // chains to the same anchors by its own path; without either it cannot be judged, and a listing of the
    // leaf in it then leaves the answer open.
    const X509* crl_signer = issuer->get();
    std::optional<x509::ParsedCert> path_signer;
    bool indirect_issuer = false;
    // The name must differ from the leaf's issuer first: a CRL by that issuer takes the direct way
    // even if a distribution point also names it as cRLIssuer.
    if (!names_equal(X509_CRL_get_issuer(crl), X509_get_issuer_name(leaf->get())) &&
        names_crl_issuer(leaf->get(), X509_CRL_get_issuer(crl))) {
      indirect_issuer = true;
      // Starts at 1 so that the leaf never vouches for a CRL about itself. Name and signature must
      // both match, since two certificates of a path can share a subject but hold different keys.
      for (std::size_t k = 1; k < path.size() && !path_signer; ++k) {
        auto cand = x509::parse_certificate(path[k]);
        if (cand && names_equal(X509_get_subject_name(cand->get()), X509_CRL_get_issuer(crl)) &&
            crl_signature_verifies_kept(crls[i], crl, cand->get())) {
          path_signer = std::move(cand);
        }
      }
      if (!path_signer && signers != nullptr && signers->off_path_crl_issuer) {
        path_signer = signers->off_path_crl_issuer(crls[i], crl);
      }
      if (!path_signer) {
        // Passes true because the CRL is known to come from another issuer: a bare serial match
        // could belong to a different issuer's certificate.
        if (!entries_for(crl, serial, X509_get_issuer_name(leaf->get()), true).empty()) {
          logging::warn(kTarget,
                        "check_leaf_crl: crl[{}] is an indirect CRL listing the certificate, but no certificate of "
                        "the path or chaining to an anchor authenticates its issuer -> contested",
                        i);
          ++ev.counted;
          ev.contested = true;
        } else {
          logging::debug(kTarget, "check_leaf_crl: crl[{}] indirect CRL without an authenticated issuer, ignored", i);
        }
        continue;
      }
      crl_signer = path_signer->get();
      logging::debug(kTarget, "check_leaf_crl: crl[{}] is an indirect CRL signed by cert {}", i,
                     x509::cert_short_id(crl_signer));
    }
    if (!indirect_issuer && !names_equal(X509_CRL_get_issuer(crl), X509_get_issuer_name(leaf->get()))) {
      logging::debug(kTarget,
                     "check_leaf_crl: crl[{}] issuer DN {} does not match the leaf's issuer cert {} — this CRL covers a "
                     "DIFFERENT level of the chain (e.g. an intermediate's own revocation status, not the leaf's), "
                     "skipped",
                     i, x509::dn_short_id(X509_CRL_get_issuer(crl)), x509::cert_short_id(issuer->get()));
      continue;
    }
    if (signature_unaligned(crl)) {
      logging::warn(kTarget, "check_leaf_crl: crl[{}] signature field empty/unaligned", i);
      continue;
    }
    // Runs for indirect CRLs too, so a signer obtained through off_path_crl_issuer meets the same
    // signature check as one from the path.
    if (!crl_signature_verifies_kept(crls[i], crl, crl_signer)) {
      logging::warn(kTarget,
                    "check_leaf_crl: crl[{}] issuer DN matched but signature did NOT authenticate under the issuer's "
                    "key (alg oid={}) — skipped",
                    i, sig_alg_oid(crl));
      continue;
    }
    // Computed before the remaining gates because they need it: a CRL turned away there is ignored
    // or merely inconclusive if it does not list the leaf, but contests the answer if it does.
    const std::vector<const X509_REVOKED*> listing =
        entries_for(crl, serial, X509_get_issuer_name(leaf->get()), indirect_issuer || says_indirect(crl));
    if (!may_sign_crls(crl_signer)) {
      if (!listing.empty()) {
        logging::warn(kTarget,
                      "check_leaf_crl: crl[{}] lists the certificate but its issuer may not sign CRLs (no keyUsage "
                      "cRLSign) -> contested",
                      i);
        ++ev.counted;
        ev.contested = true;
      } else {
        logging::warn(kTarget,
                      "check_leaf_crl: crl[{}] issuer may not sign CRLs (no keyUsage cRLSign) -> not revocation data, "
                      "ignored",
                      i);
      }
      continue;
    }
    // A thisUpdate that does not read counts as the earliest possible time, so it cannot pass for
    // fresh evidence.
    const std::int64_t this_update = crl_this_update(crl).value_or(INT64_MIN);
    const std::optional<std::int64_t> next_update = crl_next_update(crl);

    // Must come before the scope test. decide_scope accepts the delta indicator as known and could
    // return Full, and the leaf's absence would then count as good, although a delta lists only
    // changes since its base.
    if (is_delta(crl)) {
      bool in_delta = false;
      for (const X509_REVOKED* entry : listing) {
        const auto reason = revocation_reason(entry);
        // In a delta this is the regular way to lift a hold, so the entry does not count as a
        // listing.
        if (reason == kRemoveFromCrl) continue;
        in_delta = true;
        if (reason == kCertificateHold) {
          const auto date = entry_date(entry);
          // With a POE of 100, a hold dated 200 is noted as later than the POE; one dated 100, or
          // with an unreadable date, is taken as in force.
          if (date && poe < *date) {
            take_max(ev.hold_after_poe_at, this_update);
          } else {
            take_max(ev.hold_at, this_update);
            take_max(ev.evidence_at, this_update);
          }
        } else {
          // A revocation seen only in a delta leaves the answer open; it is not recorded through
          // add_revocation.
          ev.contested = true;
        }
      }
      if (in_delta) {
        logging::warn(kTarget, "check_leaf_crl: crl[{}] is a delta CRL listing the certificate", i);
        ++ev.counted;
      } else {
        logging::warn(kTarget, "check_leaf_crl: crl[{}] is a delta CRL; not supported, ignored", i);
      }
      continue;
    }

    logging::debug(kTarget, "check_leaf_crl: crl[{}] issuer matched + signature authenticated ok", i);
    const CrlScope scope = decide_scope(crl, leaf->get(), indirect_issuer);
    if (scope == CrlScope::OutOfScope || scope == CrlScope::Unmodelled) {
      if (!listing.empty()) {
        logging::warn(kTarget, "check_leaf_crl: crl[{}] is {} but lists the certificate -> contested", i,
                      crl_scope_name(scope));
        ++ev.counted;
        ev.contested = true;
      } else if (scope == CrlScope::Unmodelled) {
        // Unlike an out-of-scope CRL, this one might have covered the leaf, so its silence is
        // recorded as inconclusive rather than passed over.
        logging::warn(kTarget, "check_leaf_crl: crl[{}] cannot be used as stated -> no answer", i);
        ++ev.counted;
        ev.inconclusive = true;
        ev.unusable = true;
      } else {
        logging::debug(kTarget, "check_leaf_crl: crl[{}] scope excludes this certificate", i);
      }
      continue;
    }

    ++ev.counted;
    // Stays false for a hold dated after the POE, so the CRL can still show that the leaf was good
    // at the POE. With a POE of 100 and a hold at 200, hold_after_poe_at is set and the coverage
    // test below still runs.
    bool listed = false;
    for (const X509_REVOKED* entry : listing) {
      const auto reason = revocation_reason(entry);
      // An entry whose date does not read cannot be placed after the POE: it is taken as before it.
      const std::int64_t date = entry_date(entry).value_or(INT64_MIN);
      if (reason == kRemoveFromCrl) {
        logging::warn(kTarget,
                      "check_leaf_crl: crl[{}] lists the leaf with removeFromCRL in a full CRL — unexpected, treated "
                      "as unknown",
                      i);
        ev.contested = true;
        listed = true;
      } else if (reason == kCertificateHold) {
        if (poe < date) {
          take_max(ev.hold_after_poe_at, this_update);
        } else {
          logging::warn(kTarget, "check_leaf_crl: crl[{}] lists the leaf as on hold", i);
          take_max(ev.hold_at, this_update);
          take_max(ev.evidence_at, this_update);
          listed = true;
        }
      } else {
        // Any other reason is a revocation. `listed` is set below even when its date lies after
        // the POE, so unlike a later hold it keeps this CRL from counting as good.
        ev.add_revocation(date, poe);
        // Reasons 1 and 2 are keyCompromise and cACompromise. The flag is set whatever the
        // revocation date is.
        if (reason == 1 || reason == 2) ev.key_compromise = true;
        const InvalidityDate inv = invalidity_date(entry_extensions(entry));
        if (inv.kind == InvalidityDate::Kind::At) {
          // The earliest date over all entries and CRLs is kept. An unreadable one is flagged
          // instead, so it is not mistaken for an absent one.
          take_min(ev.earliest_invalidity, inv.at);
        } else if (inv.kind == InvalidityDate::Kind::Unreadable) {
          ev.invalidity_unreadable = true;
        }
        take_max(ev.evidence_at, this_update);
        listed = true;
      }
    }
    if (listed) continue;
    if (scope == CrlScope::Full) {
      if (covers_poe(this_update, next_update, not_before, not_after, poe, relaxed)) {
        logging::debug(kTarget,
                       "check_leaf_crl: crl[{}] covers POE (thisUpdate={} nextUpdate={} poe={}), leaf not listed -> Good",
                       i, this_update, optional_time_text(next_update), poe);
        ev.good = true;
        // With a POE of 100, a CRL issued at 90 sets this time as well; one issued at 110 that
        // covers the POE sets only `good` and evidence_at.
        if (this_update <= poe) take_max(ev.good_at_or_before_poe, this_update);
        take_max(ev.evidence_at, this_update);
      } else {
        logging::warn(kTarget,
                      "check_leaf_crl: crl[{}] matched + authenticated but does NOT cover POE (thisUpdate={} "
                      "nextUpdate={} poe={}) — does not count toward Good",
                      i, this_update, optional_time_text(next_update), poe);
        ev.inconclusive = true;
        ev.not_covering = true;
      }
    } else {
      logging::warn(kTarget, "check_leaf_crl: crl[{}] covers only some reasons; not listed is not good", i);
      // The leaf may still be revoked for a reason this CRL leaves out, so its absence here never
      // sets `good`.
      ev.inconclusive = true;
      ev.unusable = true;
    }
  }
  if (ev.counted == 0) {
    logging::warn(kTarget,
                  "check_leaf_crl: FINAL — none of the {} supplied CRL(s) authenticated as the leaf issuer's full CRL "
                  "-> treated as absent (NotChecked)",
                  crls.size());
  }
  return ev;
}

}  // namespace dravik_qes_core::trust
