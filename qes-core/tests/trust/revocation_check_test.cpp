// The revocation decision over OCSP responses and CRLs made in the test: one table over the outcome rules,
// the fields a revocation carries, the exact warning lines, and openssl's agreement on what was counted.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "asn1/der.h"
#include "kit/cert_factory.h"
#include "kit/log_capture.h"
#include "support/temp_dir.h"
#include "trust/revocation.h"
#include "support/revocation_pki.h"
#include "x509/verification_memo.h"

namespace {

namespace tr = dravik_qes_core::trust;
namespace der = dravik_qes_core::asn1::der;
using dravik_test::Bytes;
using dravik_test::CertSpec;
using dravik_test::CrlEntrySpec;
using dravik_test::CrlSpec;
using dravik_test::Issued;
using dravik_test::OcspSingleSpec;
using dravik_test::OcspSpec;
using dravik_test::OcspStatus;
using dravik_test::RawExt;
using dravik_test::utc;
using tr::RevocationOutcome;
using tr::UncheckedHint;

// Validity window shared by the roots, the leaf and most delegates. Some cases sit right at its
// ends, such as a CRL dated kFrom - 1 or kTo + 10, so moving these dates moves those cases with
// them.
const std::int64_t kFrom = utc(2024, 1, 1);
const std::int64_t kTo = utc(2034, 1, 1);
const std::int64_t P = utc(2027, 6, 1, 12);  // the POE of most cases
const std::int64_t kDay = 86400;

// The certificates the tests share, plus builders for CRLs and OCSP answers about the leaf. The
// builders sign with root unless a case names another signer, and they fill in the leaf's serial,
// so a case only states the times and reasons it is about.
struct Pki {
  Issued root;
  Issued other_root;
  Issued leaf;
  Issued no_crl_sign_ca;
  Issued leaf_of_no_crl_sign;
  std::uint64_t serial = 0;

  Pki() {
    root = dravik_test::make_root("Deneme Kok", kFrom, kTo);
    other_root = dravik_test::make_root("Baska Kok", kFrom, kTo);
    CertSpec l;
    l.subject = {{"C", "TR"}, {"CN", "Imzaci"}};
    l.not_before = kFrom;
    l.not_after = kTo;
    l.extensions = dravik_test::leaf_extensions();
    // The lower-case address that the distribution point cases are matched against: one differs
    // from it only in the case of scheme and host, the other in the case of the path.
    l.extensions.push_back({"crlDistributionPoints", "URI:http://crl.deneme.test/kok.crl"});
    leaf = dravik_test::issue(root, l);
    // Read back from the issued certificate, so the leaf must be issued first. The CRL and OCSP
    // builders depend on this number to speak about the leaf.
    serial = dravik_test::serial_of(leaf.der);
    CertSpec c;
    c.subject = {{"O", "Deneme"}, {"CN", "Anahtar Kullanimsiz"}};
    c.not_before = kFrom;
    c.not_after = kTo;
    // The only extension given to this CA is basicConstraints, with no keyUsage that would permit
    // CRL signing. The table expects its CRLs not to count.
    c.extensions = {{"basicConstraints", "critical,CA:TRUE"}};
    no_crl_sign_ca = dravik_test::self_sign(c);
    // The leaf's specification is reused, but assigning the extensions afresh drops the
    // distribution point added above.
    l.extensions = dravik_test::leaf_extensions();
    leaf_of_no_crl_sign = dravik_test::issue(no_crl_sign_ca, l);
  }

  // A delegate of `issuer` valid over [nb, na], with or without id-kp-OCSPSigning.
  // `no_check`: it carries id-pkix-ocsp-nocheck (a NULL), so its own revocation is not asked.
  Issued delegate(const Issued& issuer, std::int64_t nb, std::int64_t na, bool eku = true, bool no_check = false) const {
    CertSpec d;
    d.subject = {{"O", "Deneme"}, {"CN", "OCSP Yaniti"}};
    d.not_before = nb;
    d.not_after = na;
    d.extensions = {{"basicConstraints", "critical,CA:FALSE"}, {"keyUsage", "critical,digitalSignature"}};
    // Leaving this out gives a responder that the CA issued but did not entitle to answer; the
    // table expects its response to stay uncounted.
    if (eku) d.extensions.push_back({"extendedKeyUsage", "OCSPSigning"});
    if (no_check) d.extensions.push_back({"1.3.6.1.5.5.7.48.1.5", "DER:0500"});
    // Each call issues a certificate anew, so a case that both lists a delegate in a CRL and lets
    // it sign an answer has to use one Issued for the two.
    return dravik_test::issue(issuer, d);
  }

  // The certificate asked about comes first and its issuer second. check_revocation looks for the
  // issuer at index 1, and with the leaf alone it cannot count OCSP material.
  std::vector<Bytes> path() const { return {leaf.der, root.der}; }

  Bytes crl(CrlSpec spec) const { return dravik_test::build_crl(root, spec); }
  // The CRL has no entries: it speaks for the leaf by not listing it. Passing no next_update
  // brings the age limit for such CRLs into play.
  Bytes good_crl(std::int64_t this_update, std::optional<std::int64_t> next_update) const {
    return crl(CrlSpec{this_update, next_update, {}, {}});
  }
  // Lists the leaf with the given revocation date, in a CRL that stays current for seven days. The
  // date may lie after this_update, which the suspension case uses. entry_exts go on the leaf's
  // entry, crl_exts on the CRL as a whole.
  Bytes listing_crl(std::int64_t this_update, std::int64_t date, std::optional<std::uint8_t> reason,
                    std::vector<RawExt> entry_exts = {}, std::vector<RawExt> crl_exts = {}) const {
    return crl(CrlSpec{this_update, this_update + 7 * kDay, {CrlEntrySpec{serial, date, reason, entry_exts}}, crl_exts});
  }

  OcspSingleSpec single(OcspStatus status, std::int64_t this_update, std::optional<std::int64_t> next_update) const {
    OcspSingleSpec s;
    s.serial = serial;
    // Points into this Pki, so the result must not outlive it. The tests use the static object
    // from pki(), which meets that.
    s.issuer = &root;
    s.status = status;
    s.this_update = this_update;
    s.next_update = next_update;
    return s;
  }
  // A null signer means that root, the leaf's issuer, signs the answer itself. The cases with a
  // delegate pass its certificate in certs as well.
  Bytes ocsp(OcspSingleSpec s, std::int64_t produced_at, const Issued* signer = nullptr,
             std::vector<Bytes> certs = {}) const {
    OcspSpec spec;
    spec.produced_at = produced_at;
    spec.singles = {std::move(s)};
    spec.certs = std::move(certs);
    return dravik_test::build_ocsp(signer ? *signer : root, spec);
  }
  // producedAt equals thisUpdate here, so the rule about the gap between the two plays no part.
  // Cases about that gap call ocsp() with separate times.
  Bytes good_ocsp(std::int64_t this_update, std::optional<std::int64_t> next_update) const {
    return ocsp(single(OcspStatus::Good, this_update, next_update), this_update);
  }
  // The status stays current for one day. The revocation time is independent of this_update and
  // may even be later, as in the case one second after the POE.
  Bytes revoked_ocsp(std::int64_t this_update, std::int64_t at, std::optional<std::uint8_t> reason) const {
    auto s = single(OcspStatus::Revoked, this_update, this_update + kDay);
    s.revocation_time = at;
    s.reason = reason;
    return ocsp(s, this_update);
  }
};

// Built on first use and kept for the rest of the run, so the references and pointers the cases
// hold into it stay valid and the keys and certificates are made only once.
const Pki& pki() {
  static const Pki p;
  return p;
}

// IssuingDistributionPoint values.
Bytes idp(std::initializer_list<Bytes> fields) {
  std::vector<Bytes> v(fields);
  return der::sequence(v);
}
// Complete elements, tag and length included, ready to be handed to idp(), which only wraps them
// in a SEQUENCE.
const Bytes kOnlyUser = {0x81, 0x01, 0xff};
const Bytes kOnlyCa = {0x82, 0x01, 0xff};
const Bytes kSomeReasons = {0x83, 0x02, 0x06, 0x40};
const Bytes kIndirect = {0x84, 0x01, 0xff};
// Three layers from the inside out: the URI as a general name, the fullName choice around it, and
// the distributionPoint field around that. Both outer layers are context tag 0, hence the repeated
// 0xA0.
Bytes idp_uri(const std::string& uri) { return der::tlv(0xA0, der::tlv(0xA0, der::tlv(0x86, uri))); }

// One row of the table. Rows are filled by position, so the order of fields must not change: a
// tail of "0, 0, false, true" sets both uncounted numbers, suspended_after_poe and then
// key_compromise. Material is given as functions, so it is built only when a test asks for it.
// path defaults to the leaf and its root.
struct Case {
  std::string name;
  std::function<std::vector<Bytes>()> crls;
  std::function<std::vector<Bytes>()> ocsps;
  std::int64_t poe = P;
  bool relaxed = false;
  RevocationOutcome outcome;
  std::optional<UncheckedHint> hint;
  std::uint64_t crl_uncounted = 0;
  std::uint64_t ocsp_uncounted = 0;
  bool suspended_after_poe = false;
  bool key_compromise = false;
  std::function<std::vector<Bytes>()> path = [] { return pki().path(); };
};

std::vector<Bytes> none() { return {}; }

std::vector<Case> cases() {
  // The closures below run after this function has returned. They may use k and R because both are
  // static; an ordinary local variable captured by reference would be gone by then.
  static const Pki& k = pki();
  static const std::int64_t R = P;  // a revocation time equal to the POE
  std::vector<Case> c;
  // Without any evidence the outcome is NotChecked and carries no hint; a hint comes with Unknown.
  c.push_back({"no material", none, none, P, false, RevocationOutcome::NotChecked, std::nullopt});
  // A revocation in the very second of the POE counts as before it. The CRL itself is dated 60 s
  // after the POE, which does not stop it from proving the revocation.
  c.push_back({"key compromise at the POE", [&] { return std::vector<Bytes>{k.listing_crl(P + 60, R, 1)}; }, none, R, false,
               RevocationOutcome::RevokedBeforePoe, std::nullopt, 0, 0, false, true});
  // The POE moves back to P - 1 while the revocation stays at P, which is enough for
  // RevokedAfterPoe. The key compromise mark stays, as it follows the reason and not the order of
  // times.
  c.push_back({"key compromise one second after the POE", [&] { return std::vector<Bytes>{k.listing_crl(P + 60, R, 1)}; },
               none, R - 1, false, RevocationOutcome::RevokedAfterPoe, std::nullopt, 0, 0, false, true});
  c.push_back({"CA compromise marks key compromise", [&] { return std::vector<Bytes>{k.listing_crl(P + 60, P - 10, 2)}; },
               none, P, false, RevocationOutcome::RevokedBeforePoe, std::nullopt, 0, 0, false, true});
  // Differs from the case before only in the reason, 4 instead of 2, so the missing key compromise
  // mark comes from the reason alone.
  c.push_back({"superseded is no key compromise", [&] { return std::vector<Bytes>{k.listing_crl(P + 60, P - 10, 4)}; }, none,
               P, false, RevocationOutcome::RevokedBeforePoe, std::nullopt});
  // The same boundary as for CRLs: revocation time P against POE P is before. With no reason
  // given, no key compromise is marked.
  c.push_back({"OCSP revoked at the POE", none, [&] { return std::vector<Bytes>{k.revoked_ocsp(P - 10, P, std::nullopt)}; },
               P, false, RevocationOutcome::RevokedBeforePoe, std::nullopt});
  c.push_back({"OCSP revoked one second after the POE", none,
               [&] { return std::vector<Bytes>{k.revoked_ocsp(P - 10, P + 1, std::nullopt)}; }, P, false,
               RevocationOutcome::RevokedAfterPoe, std::nullopt});
  // Reason 6 is a hold. It began at P - 100 and the CRL of P - 50 still shows it, so the
  // certificate was suspended at the POE, which is reported apart from a revocation.
  c.push_back({"hold in force at the POE", [&] { return std::vector<Bytes>{k.listing_crl(P - 50, P - 100, 6)}; }, none, P,
               false, RevocationOutcome::OnHold, std::nullopt});
  // The good answer of P - 10 is newer than the hold seen at P - 1000 and not later than the POE,
  // so the hold was over by then.
  c.push_back({"hold lifted by a newer good answer before the POE",
               [&] { return std::vector<Bytes>{k.listing_crl(P - 1000, P - 2000, 6)}; },
               [&] { return std::vector<Bytes>{k.good_ocsp(P - 10, P + kDay)}; }, P, false, RevocationOutcome::Good,
               std::nullopt});
  // The good CRL is dated P + 20. It shows that the hold was lifted by then, not that it was
  // already lifted at P, so the older hold still decides.
  c.push_back({"OCSP hold with a good CRL dated after the POE stays on hold",
               [&] { return std::vector<Bytes>{k.good_crl(P + 20, P + kDay)}; },
               [&] { return std::vector<Bytes>{k.revoked_ocsp(P - 1000, P - 2000, 6)}; }, P, false, RevocationOutcome::OnHold,
               std::nullopt});
  // The hold began at P + 5, so it does not apply at the POE, yet an answer that says "revoked" is
  // no statement that the certificate was good at P either. That leaves Unknown, with the later
  // suspension marked.
  c.push_back({"hold that began after the POE, OCSP alone", none,
               [&] { return std::vector<Bytes>{k.revoked_ocsp(P + 10, P + 5, 6)}; }, P, false, RevocationOutcome::Unknown,
               UncheckedHint::NotCovering, 0, 0, true});
  // Unlike the OCSP answer before it, a full CRL dated P - 10 does speak for the POE: its only
  // entry for the leaf starts at P + 5, so the outcome is Good with the suspension marked.
  c.push_back({"full CRL with a hold after the POE is good but suspended",
               [&] { return std::vector<Bytes>{k.listing_crl(P - 10, P + 5, 6)}; }, none, P, false, RevocationOutcome::Good,
               std::nullopt, 0, 0, true});
  // The responder's certificate starts at P + 50 and the answer was produced at P - 10, a gap of
  // 60 s. That is beyond the tolerance, so the answer cannot support Good.
  c.push_back({"responder valid from 60 s after production", none,
               [&] {
                 auto d = k.delegate(k.root, P - 10 + 60, kTo);
                 return std::vector<Bytes>{k.ocsp(k.single(OcspStatus::Good, P - 10, P + kDay), P - 10, &d, {d.der})};
               },
               P, false, RevocationOutcome::Unknown, UncheckedHint::Unverified});
  // The same setup with a gap of 30 s is accepted, so clocks may differ a little. The two cases
  // place the limit somewhere from 30 to 59 s.
  c.push_back({"responder valid from 30 s after production", none,
               [&] {
                 auto d = k.delegate(k.root, P - 10 + 30, kTo);
                 return std::vector<Bytes>{k.ocsp(k.single(OcspStatus::Good, P - 10, P + kDay), P - 10, &d, {d.der})};
               },
               P, false, RevocationOutcome::Good, std::nullopt});
  // thisUpdate P - 69 lies 31 s after producedAt P - 100: one second too many. The next case uses
  // P - 70, exactly 30 s, and is accepted.
  c.push_back({"thisUpdate 31 s after producedAt", none,
               [&] { return std::vector<Bytes>{k.ocsp(k.single(OcspStatus::Good, P - 69, P + kDay), P - 100)}; }, P, false,
               RevocationOutcome::Unknown, UncheckedHint::Unverified});
  c.push_back({"thisUpdate 30 s after producedAt", none,
               [&] { return std::vector<Bytes>{k.ocsp(k.single(OcspStatus::Good, P - 70, P + kDay), P - 100)}; }, P, false,
               RevocationOutcome::Good, std::nullopt});
  // Without nextUpdate the CRL's age at the POE decides. Exactly one day, 86400 s, is still
  // enough; the next case is one second older and no longer covers the POE.
  c.push_back({"CRL without nextUpdate 86400 s old", [&] { return std::vector<Bytes>{k.good_crl(P - kDay, std::nullopt)}; },
               none, P, false, RevocationOutcome::Good, std::nullopt});
  c.push_back({"CRL without nextUpdate 86401 s old",
               [&] { return std::vector<Bytes>{k.good_crl(P - kDay - 1, std::nullopt)}; }, none, P, false,
               RevocationOutcome::Unknown, UncheckedHint::NotCovering});
  // The relaxed flag waives the one-day limit: this answer gives Good, while the same answer
  // without the flag, in the next case, gives NotCovering.
  c.push_back({"OCSP without nextUpdate 86401 s old, relaxed", none,
               [&] { return std::vector<Bytes>{k.good_ocsp(P - kDay - 1, std::nullopt)}; }, P, true, RevocationOutcome::Good,
               std::nullopt});
  c.push_back({"OCSP without nextUpdate 86401 s old", none,
               [&] { return std::vector<Bytes>{k.good_ocsp(P - kDay - 1, std::nullopt)}; }, P, false,
               RevocationOutcome::Unknown, UncheckedHint::NotCovering});
  // A CRL issued before the leaf existed says nothing about it, however fresh it is at the POE.
  c.push_back({"CRL issued one second before the leaf's notBefore",
               [&] { return std::vector<Bytes>{k.good_crl(kFrom - 1, kFrom + kDay)}; }, none, kFrom + 10, false,
               RevocationOutcome::Unknown, UncheckedHint::NotCovering});
  // A CRL dated in the same second as notBefore is accepted, so only a strictly earlier one is
  // refused.
  c.push_back({"CRL issued in the leaf's notBefore second",
               [&] { return std::vector<Bytes>{k.good_crl(kFrom, kFrom + kDay)}; }, none, kFrom + 10, false,
               RevocationOutcome::Good, std::nullopt});
  // The relaxed flag also waives the rule that the CRL must not predate the certificate.
  c.push_back({"CRL issued one second before the leaf's notBefore, relaxed",
               [&] { return std::vector<Bytes>{k.good_crl(kFrom - 1, kFrom + kDay)}; }, none, kFrom + 10, true,
               RevocationOutcome::Good, std::nullopt});
  // A CRL dated slightly after the POE still covers it, here by 29 s and without a nextUpdate.
  c.push_back({"CRL 29 s after the POE covers it", [&] { return std::vector<Bytes>{k.good_crl(P + 29, std::nullopt)}; }, none,
               P, false, RevocationOutcome::Good, std::nullopt});
  // The relaxed flag does not help here. A CA may leave expired certificates off its later CRLs,
  // so the leaf's absence from one dated after kTo proves nothing.
  c.push_back({"CRL dated after the leaf expired", [&] { return std::vector<Bytes>{k.good_crl(kTo + 10, kTo + kDay)}; }, none,
               kTo + 20, true, RevocationOutcome::Unknown, UncheckedHint::NotCovering});
  // The good answer covers the POE, but the revocation at P + 50 is not hidden by it: a proven
  // later revocation is reported in preference to Good.
  c.push_back({"good OCSP and a CRL revoking after the POE",
               [&] { return std::vector<Bytes>{k.listing_crl(P + 100, P + 50, std::nullopt)}; },
               [&] { return std::vector<Bytes>{k.good_ocsp(P - 10, P + kDay)}; }, P, false, RevocationOutcome::RevokedAfterPoe,
               std::nullopt});
  // The responder's certificate starts an hour after the POE, so its "revoked" cannot be relied
  // on. It is not ignored either: it keeps the otherwise sufficient good CRL from giving Good, and
  // the outcome is Unknown.
  c.push_back({"contested OCSP revocation and a good CRL", [&] { return std::vector<Bytes>{k.good_crl(P - 10, P + kDay)}; },
               [&] {
                 auto d = k.delegate(k.root, P + 3600, kTo);
                 auto s = k.single(OcspStatus::Revoked, P - 10, P + kDay);
                 s.revocation_time = P - 100;
                 return std::vector<Bytes>{k.ocsp(s, P - 10, &d, {d.der})};
               },
               P, false, RevocationOutcome::Unknown, UncheckedHint::Unverified});
  // Reason 8, removeFromCRL, belongs to delta CRLs and makes no sense in an OCSP answer. Such an
  // answer is taken neither as a revocation nor as absent.
  c.push_back({"OCSP removeFromCRL is contested", none, [&] { return std::vector<Bytes>{k.revoked_ocsp(P - 10, P - 100, 8)}; },
               P, false, RevocationOutcome::Unknown, UncheckedHint::Unverified});
  c.push_back({"responder says unknown", none,
               [&] { return std::vector<Bytes>{k.ocsp(k.single(OcspStatus::Unknown, P - 10, P + kDay), P - 10)}; }, P, false,
               RevocationOutcome::Unknown, UncheckedHint::ResponderUnknown});
  // Two sources fail for different reasons: the responder does not know the certificate, and the
  // CRL covers only part of the reasons. The hint names the unusable CRL, so Unusable takes
  // precedence over ResponderUnknown.
  c.push_back({"responder unknown and a CRL for some reasons",
               [&] {
                 return std::vector<Bytes>{k.crl(CrlSpec{P - 10, P + kDay, {}, {{"2.5.29.28", true, idp({kSomeReasons})}}})};
               },
               [&] { return std::vector<Bytes>{k.ocsp(k.single(OcspStatus::Unknown, P - 10, P + kDay), P - 10)}; }, P, false,
               RevocationOutcome::Unknown, UncheckedHint::Unusable});
  // A delta CRL is no full list, so its entry does not prove a revocation here, but an entry for
  // the leaf is too serious to drop. Hence Unknown, not NotChecked.
  c.push_back({"delta CRL listing the leaf as compromised is contested",
               [&] { return std::vector<Bytes>{k.listing_crl(P - 10, P - 100, 1, {}, {{"2.5.29.27", true, {0x02, 0x01, 0x05}}})}; },
               none, P, false, RevocationOutcome::Unknown, UncheckedHint::Unverified});
  // When the delta CRL does not mention the leaf it has nothing to say, so it is only added to the
  // uncounted number. The extension is recognized here although it is not marked critical.
  c.push_back({"delta CRL not listing the leaf is not counted",
               [&] { return std::vector<Bytes>{k.crl(CrlSpec{P - 10, P + kDay, {}, {{"2.5.29.27", false, {0x02, 0x01, 0x05}}}})}; },
               none, P, false, RevocationOutcome::NotChecked, std::nullopt, 1});
  // An unknown critical extension means the CRL may not be relied on, so the leaf's absence does
  // not give Good. The CRL is not counted as absent either, hence a hint and an uncounted number
  // of 0.
  c.push_back({"unknown critical CRL extension, not listing",
               [&] { return std::vector<Bytes>{k.crl(CrlSpec{P - 10, P + kDay, {}, {{"1.2.3.4", true, {0x05, 0x00}}}})}; },
               none, P, false, RevocationOutcome::Unknown, UncheckedHint::Unusable});
  // Same extension, but now the leaf is listed: the hint changes from Unusable to Unverified,
  // since an entry speaks against the certificate.
  c.push_back({"unknown critical CRL extension, listing",
               [&] { return std::vector<Bytes>{k.listing_crl(P - 10, P - 100, 1, {}, {{"1.2.3.4", true, {0x05, 0x00}}})}; },
               none, P, false, RevocationOutcome::Unknown, UncheckedHint::Unverified});
  // The extension sits on the entry of another serial, the leaf's plus 1000, and still makes the
  // whole CRL unusable for the leaf.
  c.push_back({"unknown critical entry extension on another entry",
               [&] {
                 return std::vector<Bytes>{k.crl(CrlSpec{P - 10, P + kDay, {CrlEntrySpec{k.serial + 1000, P - 100, 1, {{"1.2.3.5", true, {0x05, 0x00}}}}}, {}})};
               },
               none, P, false, RevocationOutcome::Unknown, UncheckedHint::Unusable});
  // The CRL carries no extension declaring it indirect, but an entry that names another issuer
  // shows that it is. Without the declaration it cannot be used for the leaf.
  c.push_back({"certificateIssuer entry makes the CRL indirect",
               [&] {
                 return std::vector<Bytes>{k.crl(CrlSpec{P - 10, P + kDay, {CrlEntrySpec{k.serial + 1000, P - 100, 1, {{"2.5.29.29", true, der::sequence({der::tlv(0x82, std::string("x.test"))})}}}}, {}})};
               },
               none, P, false, RevocationOutcome::Unknown, UncheckedHint::Unusable});
  // The CRL does not cover end-entity certificates, so its silence about the leaf means nothing
  // and it is left uncounted.
  c.push_back({"CRL for CA certificates only, end-entity leaf",
               [&] { return std::vector<Bytes>{k.crl(CrlSpec{P - 10, P + kDay, {}, {{"2.5.29.28", true, idp({kOnlyCa})}}})}; },
               none, P, false, RevocationOutcome::NotChecked, std::nullopt, 1});
  // A list that should not contain the leaf does contain it. The contradiction gives Unknown
  // rather than a revocation or a list simply passed over.
  c.push_back({"CRL for CA certificates only, listing the end-entity leaf",
               [&] { return std::vector<Bytes>{k.listing_crl(P - 10, P - 100, 1, {}, {{"2.5.29.28", true, idp({kOnlyCa})}})}; },
               none, P, false, RevocationOutcome::Unknown, UncheckedHint::Unverified});
  // The counterpart of the restriction to CA certificates: the leaf is an end-entity certificate,
  // so this CRL covers it in full.
  c.push_back({"CRL for user certificates only",
               [&] { return std::vector<Bytes>{k.crl(CrlSpec{P - 10, P + kDay, {}, {{"2.5.29.28", true, idp({kOnlyUser})}}})}; },
               none, P, false, RevocationOutcome::Good, std::nullopt});
  // An indirect CRL answers for its own issuer's certificates too: the entries that name no other issuer.
  c.push_back({"indirect CRL flag", [&] {
                 return std::vector<Bytes>{k.crl(CrlSpec{P - 10, P + kDay, {}, {{"2.5.29.28", true, idp({kIndirect})}}})};
               },
               none, P, false, RevocationOutcome::Good, std::nullopt});
  c.push_back({"indirect CRL listing the serial under another issuer's name",
               [&] {
                 // Tag 0xA4 is the directoryName form of a general name. It makes the entry belong
                 // to the other root's certificate with the same serial; serials are unique only
                 // within one issuer.
                 const Bytes other = der::sequence({der::tlv(0xA4, dravik_test::subject_der(k.other_root.der))});
                 return std::vector<Bytes>{
                     k.listing_crl(P - 10, P - 100, 1, {{"2.5.29.29", true, other}}, {{"2.5.29.28", true, idp({kIndirect})}})};
               },
               none, P, false, RevocationOutcome::Good, std::nullopt});
  // The entry names no other issuer, so it belongs to the CRL's own issuer and revokes the leaf.
  c.push_back({"indirect CRL listing the serial under its own issuer",
               [&] { return std::vector<Bytes>{k.listing_crl(P - 10, P - 100, 1, {}, {{"2.5.29.28", true, idp({kIndirect})}})}; },
               none, P, false, RevocationOutcome::RevokedBeforePoe, std::nullopt, 0, 0, false, true});
  // Scheme and host are compared without regard to case, so this address still matches the leaf's
  // distribution point.
  c.push_back({"distribution point named by the leaf, other case in scheme and host",
               [&] {
                 return std::vector<Bytes>{k.crl(CrlSpec{P - 10, P + kDay, {}, {{"2.5.29.28", true, idp({idp_uri("HTTP://CRL.Deneme.TEST/kok.crl")})}}})};
               },
               none, P, false, RevocationOutcome::Good, std::nullopt});
  // The path part of an address is case-sensitive, so "KOK.crl" is a different distribution point
  // and the CRL does not count for the leaf.
  c.push_back({"distribution point whose path differs in case",
               [&] {
                 return std::vector<Bytes>{k.crl(CrlSpec{P - 10, P + kDay, {}, {{"2.5.29.28", true, idp({idp_uri("http://crl.deneme.test/KOK.crl")})}}})};
               },
               none, P, false, RevocationOutcome::NotChecked, std::nullopt, 1});
  c.push_back({"CRL of an issuer without cRLSign, not listing",
               [&] { return std::vector<Bytes>{dravik_test::build_crl(k.no_crl_sign_ca, CrlSpec{P - 10, P + kDay, {}, {}})}; },
               none, P, false, RevocationOutcome::NotChecked, std::nullopt, 1, 0, false, false,
               [&] { return std::vector<Bytes>{k.leaf_of_no_crl_sign.der, k.no_crl_sign_ca.der}; }});
  // The serial comes from the leaf of this CA, not from k.serial, since the path ends at the other
  // CA too. Being listed turns an uncounted CRL into a contested one.
  c.push_back({"CRL of an issuer without cRLSign, listing",
               [&] {
                 return std::vector<Bytes>{dravik_test::build_crl(
                     k.no_crl_sign_ca,
                     CrlSpec{P - 10, P + kDay, {CrlEntrySpec{dravik_test::serial_of(k.leaf_of_no_crl_sign.der), P - 100, 1, {}}}, {}})};
               },
               none, P, false, RevocationOutcome::Unknown, UncheckedHint::Unverified, 0, 0, false, false,
               [&] { return std::vector<Bytes>{k.leaf_of_no_crl_sign.der, k.no_crl_sign_ca.der}; }});
  // The CRL bears the root's name but another key signed it, so only the signature check can tell
  // it apart. In the next case the name already differs. Both are left uncounted.
  c.push_back({"CRL signed by another key", [&] { return std::vector<Bytes>{dravik_test::build_crl(k.other_root, CrlSpec{P - 10, P + kDay, {}, {}}, dravik_test::subject_der(k.root.der))}; },
               none, P, false, RevocationOutcome::NotChecked, std::nullopt, 1});
  c.push_back({"CRL of another issuer", [&] { return std::vector<Bytes>{dravik_test::build_crl(k.other_root, CrlSpec{P - 10, P + kDay, {}, {}})}; },
               none, P, false, RevocationOutcome::NotChecked, std::nullopt, 1});
  // The leaf appears twice, on hold since P - 500 and revoked at P - 100. The final revocation
  // prevails although the hold is older.
  c.push_back({"a hold and a revocation in one CRL", [&] {
                 return std::vector<Bytes>{k.crl(CrlSpec{P - 10, P + kDay, {CrlEntrySpec{k.serial, P - 500, 6, {}}, CrlEntrySpec{k.serial, P - 100, 9, {}}}, {}})};
               },
               none, P, false, RevocationOutcome::RevokedBeforePoe, std::nullopt});
  // The issuer's certificate is needed to verify the answer. With a path of one entry the response
  // is left uncounted, and the outcome is NotChecked, not Unknown.
  c.push_back({"OCSP material with only the leaf in the path", none,
               [&] { return std::vector<Bytes>{k.good_ocsp(P - 10, P + kDay)}; }, P, false, RevocationOutcome::NotChecked,
               std::nullopt, 0, 1, false, false, [&] { return std::vector<Bytes>{k.leaf.der}; }});
  // Uncounted material is counted by response, not by single answer. The first response holds two
  // answers for the leaf and is counted; the one for serial + 7 is the single uncounted one.
  c.push_back({"two singles for the leaf count once, a response for another serial not at all", none,
               [&] {
                 OcspSpec two;
                 two.produced_at = P - 10;
                 two.singles = {k.single(OcspStatus::Good, P - 10, P + kDay), k.single(OcspStatus::Good, P - 10, P + kDay)};
                 auto other = k.single(OcspStatus::Good, P - 10, P + kDay);
                 other.serial = k.serial + 7;
                 return std::vector<Bytes>{dravik_test::build_ocsp(k.root, two), k.ocsp(other, P - 10)};
               },
               P, false, RevocationOutcome::Good, std::nullopt, 0, 1});
  // A delegate's own revocation is weighed from the same evidence: its CA's CRL listing it (too old to speak
  // for the leaf) makes its good answer unbelievable, unless it carries the no-check extension. Without any
  // evidence about it, it is believed.
  static const Issued revoked_delegate = k.delegate(k.root, kFrom, kTo);
  // Both delegates are static because the closures made below keep only their addresses and run
  // after this function has returned.
  static const Issued no_check_delegate = k.delegate(k.root, kFrom, kTo, true, true);
  // The CRL ran out at P - 2 days, so it cannot speak for the leaf at P, but it does show the
  // delegate revoked at P - 5 days, before its answer of P - 10.
  const auto delegate_listed = [](const Issued& d) {
    return [d = &d] {
      return std::vector<Bytes>{
          k.crl(CrlSpec{P - 3 * kDay, P - 2 * kDay, {CrlEntrySpec{dravik_test::serial_of(d->der), P - 5 * kDay, 1, {}}}, {}})};
    };
  };
  // Signs the good answer with the delegate whose address was kept and sends its certificate
  // along, so delegate and CRL entry refer to one certificate.
  const auto good_by = [](const Issued& d) {
    return [d = &d] {
      return std::vector<Bytes>{k.ocsp(k.single(OcspStatus::Good, P - 10, P + kDay), P - 10, d, {d->der})};
    };
  };
  c.push_back({"delegate revoked by its CA is not believed", delegate_listed(revoked_delegate), good_by(revoked_delegate),
               P, false, RevocationOutcome::Unknown, UncheckedHint::Unverified});
  // A hold on the delegate weighs as much as a revocation: it began before the answer was produced
  // and nothing shows it lifted.
  c.push_back({"delegate on hold at its answer is not believed",
               [&] {
                 return std::vector<Bytes>{k.crl(CrlSpec{P - 3 * kDay, P - 2 * kDay,
                                                         {CrlEntrySpec{dravik_test::serial_of(revoked_delegate.der), P - 5 * kDay, 6, {}}}, {}})};
               },
               good_by(revoked_delegate), P, false, RevocationOutcome::Unknown, UncheckedHint::Unverified});
  // The delegate's revocation at P + 60 is compared with its answer of P - 10, not with the time
  // of the check. An answer given before the revocation keeps its worth.
  c.push_back({"delegate revoked only after its answer is believed",
               [&] {
                 return std::vector<Bytes>{k.crl(CrlSpec{P + kDay, P + 2 * kDay,
                                                         {CrlEntrySpec{dravik_test::serial_of(revoked_delegate.der), P + 60, 4, {}}}, {}})};
               },
               good_by(revoked_delegate), P, false, RevocationOutcome::Good, std::nullopt});
  // The CRL lists this delegate just as in the first of these cases; only the no-check extension
  // differs, and it turns Unknown into Good.
  c.push_back({"delegate with no-check revoked by its CA is believed", delegate_listed(no_check_delegate),
               good_by(no_check_delegate), P, false, RevocationOutcome::Good, std::nullopt});
  c.push_back({"delegate whose own status no evidence gives is believed", none, good_by(revoked_delegate), P, false,
               RevocationOutcome::Good, std::nullopt});
  // Here the path is the delegate's own, so it would be vouching for itself. Such an answer is
  // left uncounted instead of giving Good.
  c.push_back({"a delegate's answer about itself says nothing", none,
               [&] {
                 auto s = k.single(OcspStatus::Good, P - 10, P + kDay);
                 s.serial = dravik_test::serial_of(revoked_delegate.der);
                 return std::vector<Bytes>{k.ocsp(s, P - 10, &revoked_delegate, {revoked_delegate.der})};
               },
               P, false, RevocationOutcome::NotChecked, std::nullopt, 0, 1, false, false,
               [&] { return std::vector<Bytes>{revoked_delegate.der, k.root.der}; }});
  c.push_back({"delegate without OCSPSigning", none,
               [&] {
                 auto d = k.delegate(k.root, kFrom, kTo, false);
                 return std::vector<Bytes>{k.ocsp(k.single(OcspStatus::Good, P - 10, P + kDay), P - 10, &d, {d.der})};
               },
               P, false, RevocationOutcome::NotChecked, std::nullopt, 0, 1});
  // The right to answer must come from the leaf's own issuer. A delegate with the proper key usage
  // but issued by the other root is not accepted.
  c.push_back({"delegate of another CA", none,
               [&] {
                 auto d = k.delegate(k.other_root, kFrom, kTo);
                 return std::vector<Bytes>{k.ocsp(k.single(OcspStatus::Good, P - 10, P + kDay), P - 10, &d, {d.der})};
               },
               P, false, RevocationOutcome::NotChecked, std::nullopt, 0, 1});
  // A BasicOCSPResponse without the outer OCSPResponse is read all the same and gives Good. The
  // second input does not yield an answer and makes up the one uncounted.
  c.push_back({"bare BasicOCSPResponse and garbage", none,
               [&] {
                 OcspSpec s;
                 s.produced_at = P - 10;
                 s.singles = {k.single(OcspStatus::Good, P - 10, P + kDay)};
                 s.bare = true;
                 return std::vector<Bytes>{dravik_test::build_ocsp(k.root, s), Bytes{0x30, 0x03, 0x0a, 0x01, 0x03}};
               },
               P, false, RevocationOutcome::Good, std::nullopt, 0, 1});
  return c;
}

TEST(CheckRevocation, OutcomeRulesTable) {
  // Outcomes and hints are compared by name, so a failure prints words instead of numbers, and the
  // trace adds the name of the case.
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const auto crls = c.crls();
    const auto ocsps = c.ocsps();
    const auto r = tr::check_revocation(c.path(), crls, ocsps, c.poe, c.relaxed);
    EXPECT_EQ(tr::revocation_outcome_name(r.outcome), tr::revocation_outcome_name(c.outcome));
    EXPECT_EQ(r.unchecked_hint.has_value(), c.hint.has_value());
    // Reached with both present only; if one is missing, the has_value() comparison above has
    // already reported it, and dereferencing an empty optional would be undefined.
    if (r.unchecked_hint && c.hint) {
      EXPECT_EQ(tr::unchecked_hint_name(*r.unchecked_hint), tr::unchecked_hint_name(*c.hint));
    }
    EXPECT_EQ(r.crl_uncounted, c.crl_uncounted);
    EXPECT_EQ(r.ocsp_uncounted, c.ocsp_uncounted);
    EXPECT_EQ(r.suspended_after_poe, c.suspended_after_poe);
    EXPECT_EQ(r.key_compromise, c.key_compromise);
  }
}

// Every case of the table answered inside one verification's memo, forwards and then backwards, must give what
// it gives alone: no CRL, response or signature check kept for one case may answer for another.
TEST(CheckRevocation, OneVerificationKeepsEveryCasesOwnAnswer) {
  const std::vector<Case> all = cases();
  // Everything two runs of a case are compared by. It includes the earliest revocation time, which
  // the table itself does not state.
  struct Answer {
    std::string outcome;
    std::optional<std::string> hint;
    std::uint64_t crl_uncounted, ocsp_uncounted;
    bool suspended, key_compromise;
    std::optional<std::int64_t> earliest;
    bool operator==(const Answer&) const = default;
  };
  // The material is built once and kept, so the runs with and without the memo are asked about
  // identical bytes and a difference can only come from the memo.
  std::vector<std::vector<Bytes>> crls, ocsps, paths;
  for (const Case& c : all) {
    crls.push_back(c.crls());
    ocsps.push_back(c.ocsps());
    paths.push_back(c.path());
  }
  auto answer = [&](std::size_t i) {
    const auto r = tr::check_revocation(paths[i], crls[i], ocsps[i], all[i].poe, all[i].relaxed);
    std::optional<std::string> hint;
    if (r.unchecked_hint) hint = std::string(tr::unchecked_hint_name(*r.unchecked_hint));
    return Answer{std::string(tr::revocation_outcome_name(r.outcome)), hint, r.crl_uncounted, r.ocsp_uncounted,
                  r.suspended_after_poe, r.key_compromise, r.earliest_revocation};
  };
  // These reference answers must be collected before the memo below exists; otherwise they could
  // already be influenced by what it keeps.
  std::vector<Answer> alone;
  for (std::size_t i = 0; i < all.size(); ++i) alone.push_back(answer(i));
  // The memo is in force from here to the end of the test, so both passes share it. Moving it into
  // a loop would give each case a fresh one and the test would prove nothing.
  const dravik_qes_core::x509::VerificationMemoScope memo;
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE("forwards: " + all[i].name);
    EXPECT_EQ(answer(i), alone[i]);
  }
  // The index is unsigned, so it is tested before it is lowered: for three cases it runs through
  // 2, 1, 0 and stops without wrapping. In this direction each case follows a different neighbour
  // and finds a memo that is already filled.
  for (std::size_t i = all.size(); i-- > 0;) {
    SCOPED_TRACE("backwards: " + all[i].name);
    EXPECT_EQ(answer(i), alone[i]);
  }
}

// One issuer's two CRLs, another key's CRL under the same name and a response whose signature was altered,
// asked about within one verification as a document's signatures would ask, in turn and again.
TEST(CheckRevocation, OneVerificationTellsListsOfOneIssuerApart) {
  const Pki& k = pki();
  // Same subject name as the shared root but a key of its own, so anything looked up by issuer
  // name alone would confuse the two.
  const Issued same_name = dravik_test::make_root("Deneme Kok", kFrom, kTo);
  const Bytes good = k.good_crl(P - 10, P + kDay);
  const Bytes listing = k.listing_crl(P - 10, P - 100, std::nullopt);
  // Lists the leaf as revoked at P - 100. If it were accepted by name, the outcome would be
  // RevokedBeforePoe instead of NotChecked, so a mix-up becomes visible.
  const Bytes foreign = dravik_test::build_crl(same_name, CrlSpec{P - 10, P + kDay, {CrlEntrySpec{k.serial, P - 100,
                                                                                             std::nullopt, {}}}, {}});
  Bytes altered = k.good_ocsp(P - 10, P + kDay);
  altered[altered.size() - 5] ^= 0x01;  // inside the signature value at the end of the response
  const Bytes sound = k.good_ocsp(P - 10, P + kDay);
  // The same certificate under the other key's root: what the issuer's key signed must not count for it.
  const std::vector<Bytes> under_same_name = {k.leaf.der, same_name.der};
  struct Ask {
    const char* name;
    std::vector<Bytes> crls, ocsps;
    RevocationOutcome outcome;
    std::uint64_t crl_uncounted, ocsp_uncounted;
    std::vector<Bytes> path = pki().path();
  };
  // The rows are ordered so that related material follows one another: a good list before a
  // listing one, an altered response before a sound one. The last two swap the roles of the keys:
  // foreign, uncounted for the normal path, decides the outcome under the other root.
  // check_revocation thus takes the issuer from the path, even though that root did not issue the
  // leaf.
  const std::vector<Ask> asks = {
      {"the issuer's empty CRL", {good}, {}, RevocationOutcome::Good, 0, 0},
      {"the issuer's CRL listing the certificate", {listing}, {}, RevocationOutcome::RevokedBeforePoe, 0, 0},
      {"another key's CRL under the issuer's name", {foreign}, {}, RevocationOutcome::NotChecked, 1, 0},
      {"both of the issuer's CRLs", {good, listing}, {}, RevocationOutcome::RevokedBeforePoe, 0, 0},
      {"the altered response", {}, {altered}, RevocationOutcome::NotChecked, 0, 1},
      {"the sound response", {}, {sound}, RevocationOutcome::Good, 0, 0},
      {"the altered response beside the foreign CRL", {foreign}, {altered}, RevocationOutcome::NotChecked, 1, 1},
      {"the issuer's lists for a path through the other key", {listing}, {sound}, RevocationOutcome::NotChecked, 1, 1,
       under_same_name},
      {"the other key's CRL for that path", {foreign}, {}, RevocationOutcome::RevokedBeforePoe, 0, 0, under_same_name},
  };
  const dravik_qes_core::x509::VerificationMemoScope memo;
  // The first round fills the memo and the second is answered with it already filled. Both must
  // give the same results.
  for (int round = 0; round < 2; ++round) {
    for (const Ask& a : asks) {
      SCOPED_TRACE(std::string(a.name) + (round == 0 ? " (first time)" : " (again)"));
      const auto r = tr::check_revocation(a.path, a.crls, a.ocsps, P, false);
      EXPECT_EQ(tr::revocation_outcome_name(r.outcome), tr::revocation_outcome_name(a.outcome));
      EXPECT_EQ(r.crl_uncounted, a.crl_uncounted);
      EXPECT_EQ(r.ocsp_uncounted, a.ocsp_uncounted);
    }
  }
}

TEST(CheckRevocation, RevocationTimesAndInvalidityDates) {
  const Pki& k = pki();
  // Fractional seconds in an invalidityDate: "20270601100000.5Z".
  const Bytes fractional = der::tlv(0x18, std::string("20270601100000.5Z"));
  // The invalidity date each row should give, and whether it was present but could not be read. An
  // absent date is not an unreadable one, so the last two rows differ only in that flag.
  struct Row {
    std::string name;
    std::vector<RawExt> exts;
    std::optional<std::int64_t> invalidity;
    bool unreadable;
  };
  // P is 12:00, so P - 7200 is 10:00. The fractional row names the same hour plus half a second,
  // and the fraction is dropped. A time without seconds is refused, giving no date and the
  // unreadable flag.
  const std::vector<Row> rows = {
      {"plain", {dravik_test::invalidity_ext(P - 7200)}, P - 7200, false},
      {"fractional", {{"2.5.29.24", false, fractional}}, utc(2027, 6, 1, 10), false},
      {"without seconds", {{"2.5.29.24", false, der::tlv(0x18, std::string("202706011000Z"))}}, std::nullopt, true},
      {"none", {}, std::nullopt, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // One revocation in a CRL, one earlier in an OCSP answer carrying the same extensions.
    auto s = k.single(OcspStatus::Revoked, P - 10, P + kDay);
    // Earlier than the CRL's P - 100, so the two sources supply the earliest and the latest
    // revocation and neither can stand in for the other. Both are dated P - 10, which is the
    // expected evidence_at.
    s.revocation_time = P - 300;
    s.extensions = row.exts;
    const auto r = tr::check_revocation(k.path(), {k.listing_crl(P - 10, P - 100, 1, row.exts)}, {k.ocsp(s, P - 10)}, P,
                                        false);
    EXPECT_EQ(r.outcome, RevocationOutcome::RevokedBeforePoe);
    EXPECT_EQ(r.earliest_revocation, P - 300);
    EXPECT_EQ(r.latest_revocation, P - 100);
    EXPECT_EQ(r.evidence_at, P - 10);
    EXPECT_EQ(r.earliest_invalidity, row.invalidity);
    EXPECT_EQ(r.invalidity_unreadable, row.unreadable);
  }
}

// A delegate's own status is asked once per check, however many of its answers the evidence holds, and never for a
// delegate none of whose answers is about the certificate: a file full of answers costs one nested check each.
TEST(CheckRevocation, ADelegatesOwnStatusIsAskedOncePerCheck) {
  const Pki& k = pki();
  const Issued listed = k.delegate(k.root, kFrom, kTo);
  const Issued elsewhere = k.delegate(k.root, kFrom, kTo);
  // Too old to speak for the leaf, but it shows the listed delegate revoked, so the check has to
  // look into that delegate's status and ends in Unknown.
  const std::vector<Bytes> crls = {k.crl(CrlSpec{P - 3 * kDay, P - 2 * kDay,
                                                  {CrlEntrySpec{dravik_test::serial_of(listed.der), P - 5 * kDay, 1, {}}}, {}})};
  std::vector<Bytes> ocsps;
  for (int i = 0; i < 40; ++i) {
    // thisUpdate differs by a second from one answer to the next, from P - 10 down to P - 49, so
    // these are forty distinct responses by one delegate.
    ocsps.push_back(k.ocsp(k.single(OcspStatus::Good, P - 10 - i, P + kDay), P - 10, &listed, {listed.der}));
  }
  auto other = k.single(OcspStatus::Good, P - 10, P + kDay);
  other.serial = k.serial + 7;
  // Signed by the second delegate and about serial + 7 only. Asking for that delegate's status
  // would raise the count to 2.
  ocsps.push_back(k.ocsp(other, P - 10, &elsewhere, {elsewhere.der}));
  // The capture runs in a child: the outcome is checked there (a wrong one ends it with a status of its own).
  const std::string log = dravik_test::capture_log("dravik_qes_core::verify::revocation=debug", [&] {
    if (tr::check_revocation(k.path(), crls, ocsps, P, false).outcome != RevocationOutcome::Unknown) std::_Exit(3);
  });
  const std::string line = "evidence_signers: delegate ";
  std::size_t asked = 0;
  // Counts the log lines by their fixed beginning, moving on one character after each hit so that
  // the same line is not found twice.
  for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++asked;
  EXPECT_EQ(asked, 1u) << log;
}

TEST(CheckRevocation, WarningLinesWordForWord) {
  const Pki& k = pki();
  const std::string log = dravik_test::capture_log("dravik_qes_core::verify::revocation=debug", [&] {
    // Each of the three calls brings out its own lines: a path without an issuer, then a CRL one
    // second too old, then an unreadable CRL together with an answer whose thisUpdate lies 31 s
    // after producedAt.
    tr::check_revocation({k.leaf.der}, {}, {k.good_ocsp(P - 10, P + kDay)}, P, false);
    tr::check_revocation(k.path(), {k.good_crl(P - kDay - 1, std::nullopt)}, {}, P, false);
    tr::check_revocation(k.path(), {Bytes{1, 2, 3}}, {k.ocsp(k.single(OcspStatus::Good, P - 69, P + kDay), P - 100)}, P,
                         false);
  });
  // Each text only has to appear somewhere in the log, in any order. The times are worked out from
  // the same constants as the material, so both move together.
  for (const std::string& line : {
           std::string("check_leaf_ocsp: path[1] (issuer) missing — chain.path had 1 entry -> NotChecked"),
           "check_leaf_crl: crl[0] matched + authenticated but does NOT cover POE (thisUpdate=" +
               std::to_string(P - kDay - 1) + " nextUpdate=None poe=" + std::to_string(P) +
               ") — does not count toward Good",
           std::string("check_leaf_crl: crl[0] (3 bytes) did not parse as CertificateList"),
           "check_leaf_ocsp: response[0].responses[0] Good but unusable (covers_poe=true "
           "responder_valid_at_production=false thisUpdate=" +
               std::to_string(P - 69) + " nextUpdate=Some(" + std::to_string(P + kDay) +
               ") producedAt=" + std::to_string(P - 100) + " poe=" + std::to_string(P) + ") — does not count",
           std::string("check_leaf_crl: FINAL — none of the 1 supplied CRL(s) authenticated as the leaf issuer's full "
                       "CRL -> treated as absent (NotChecked)"),
           std::string("revocation::check_leaf: ocsp=Unknown crl=NotChecked -> Unknown"),
       }) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n--- log:\n" << log;
  }
}

// What check_revocation counts, openssl accepts: "verify OK" for the CRL, "Response verify OK" and the same
// status for the OCSP answer (issuer-signed and delegate-signed).
TEST(CheckRevocation, CountedMaterialVerifiesWithOpenssl) {
  const Pki& k = pki();
  dravik_test::TempDir dir;
  dravik_test::write_file(dir / "root.pem", dravik_test::to_pem(k.root.der));
  dravik_test::write_file(dir / "leaf.pem", dravik_test::to_pem(k.leaf.der));
  // openssl judges validity by the real clock, so this test uses the current time instead of P,
  // and that time has to lie between kFrom and kTo.
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  auto d = k.delegate(k.root, kFrom, kTo);
  const std::vector<std::pair<Bytes, std::string>> ocsps = {
      {k.good_ocsp(now - 60, now + kDay), ": good"},
      {k.revoked_ocsp(now - 60, now - 3600, 1), ": revoked"},
      {k.ocsp(k.single(OcspStatus::Good, now - 60, now + kDay), now - 60, &d, {d.der}), ": good"},
  };
  for (std::size_t i = 0; i < ocsps.size(); ++i) {
    const auto& [resp, status] = ocsps[i];
    SCOPED_TRACE(i);
    const auto r = tr::check_revocation(k.path(), {}, {resp}, now, false);
    // Comparing with openssl makes sense only for material that check_revocation counted, so the
    // test stops here if the response was left out.
    ASSERT_EQ(r.ocsp_uncounted, 0u);
    const auto file = dir / ("r" + std::to_string(i) + ".der");
    dravik_test::write_file(file, std::string(resp.begin(), resp.end()));
    // openssl writes its verdict to standard error.
    auto out = dravik_test::run_command({"sh", "-c", "openssl ocsp -respin " + file.string() + " -issuer " +
                                                         (dir / "root.pem").string() + " -CAfile " +
                                                         (dir / "root.pem").string() + " -cert " +
                                                         (dir / "leaf.pem").string() + " 2>&1"});
    // The signature verdict and the status are looked for separately: a response can verify and
    // still state another status than expected.
    EXPECT_NE(out.out.find("Response verify OK"), std::string::npos) << out.out;
    EXPECT_NE(out.out.find(status), std::string::npos) << out.out;
  }
  // openssl checks only the CRL's signature here and is not told about the leaf, so the CRL that
  // revokes the leaf must give "verify OK" just like the empty one.
  const std::vector<Bytes> crls = {k.good_crl(now - 60, now + kDay), k.listing_crl(now - 60, now - 3600, 1)};
  for (std::size_t i = 0; i < crls.size(); ++i) {
    SCOPED_TRACE(i);
    const auto r = tr::check_revocation(k.path(), {crls[i]}, {}, now, false);
    ASSERT_EQ(r.crl_uncounted, 0u);
    const auto file = dir / ("c" + std::to_string(i) + ".der");
    dravik_test::write_file(file, std::string(crls[i].begin(), crls[i].end()));
    auto out = dravik_test::run_command({"sh", "-c", "openssl crl -inform DER -in " + file.string() + " -CAfile " +
                                                         (dir / "root.pem").string() + " -noout 2>&1"});
    EXPECT_NE(out.out.find("verify OK"), std::string::npos) << out.out;
  }
}

}  // namespace

namespace {

// How callers turn the hint of an Unknown outcome into the reason a report gives, and the serialized names.
TEST(CheckRevocation, HintTranslationAndNames) {
  using R = tr::RevocationUncheckedReason;
  struct Row {
    std::optional<UncheckedHint> hint;
    bool expired;
    R reason;
    std::string name;
  };
  // Expiry changes the reason only for NotCovering, which becomes CERT_EXPIRED; Unverified stays
  // the same for an expired certificate. A missing hint is reported as UNVERIFIED_RESPONSE.
  for (const Row& r : std::vector<Row>{
           {std::nullopt, false, R::UNVERIFIED_RESPONSE, "UNVERIFIED_RESPONSE"},
           {UncheckedHint::Unverified, true, R::UNVERIFIED_RESPONSE, "UNVERIFIED_RESPONSE"},
           {UncheckedHint::NotCovering, false, R::RESPONSE_NOT_COVERING, "RESPONSE_NOT_COVERING"},
           {UncheckedHint::NotCovering, true, R::CERT_EXPIRED, "CERT_EXPIRED"},
           {UncheckedHint::ResponderUnknown, false, R::CERT_UNKNOWN, "CERT_UNKNOWN"},
           {UncheckedHint::Unusable, false, R::RESPONSE_UNUSABLE, "RESPONSE_UNUSABLE"},
       }) {
    const R got = tr::unchecked_reason_for_hint(r.hint, r.expired);
    EXPECT_EQ(got, r.reason);
    EXPECT_EQ(tr::revocation_unchecked_reason_name(got), r.name);
  }
  // Fixes the numeric value as well as the names, so adding an enumerator ahead of CANCELLED or
  // reordering those before it shows up here.
  EXPECT_EQ(static_cast<int>(R::CANCELLED), 11);
  EXPECT_EQ(tr::revocation_unchecked_reason_name(R::TIME_LIMIT), "TIME_LIMIT");
  EXPECT_EQ(tr::revocation_source_name(tr::RevocationSource::EMBEDDED), "EMBEDDED");
  EXPECT_EQ(tr::revocation_source_name(tr::RevocationSource::ONLINE), "ONLINE");
}

}  // namespace
