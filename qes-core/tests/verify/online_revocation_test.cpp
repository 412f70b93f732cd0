// The signer's and the intermediate certificates' revocation as the per-signature evaluation asks for it:
// the status, the report's leading revocation block and the online flags, over CRLs made in the test for a
// root, an issuing CA and a signer; with an online context on the thread the answer stays the embedded one.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kit/cert_factory.h"
#include "support/revocation_pki.h"
#include "verify/online/online_context.h"
#include "verify/online/revocation_check.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace o = dravik_qes_core::verify::online;
namespace t = dravik_test;
using t::Bytes;

// Checks two functions that judge revocation from embedded CRLs alone: online_revocation_check for
// the signer and chain_revocation_check for the intermediates between signer and root. One PKI,
// built on first use, serves both tests, and each table row pairs a set of freshly built CRLs with
// the answer expected at the fixed time P. The signer table runs twice, first with no online
// context and then with one installed on the thread, and must give the same answers. The context
// has to be restored after each pass because it is a local of the test.
const std::int64_t kFrom = t::utc(2024, 1, 1);
const std::int64_t kTo = t::utc(2034, 1, 1);
const std::int64_t P = t::utc(2027, 6, 1, 12);  // the time revocation is judged at
const std::int64_t kDay = 86400;

// Holds the certificates with their keys, since crl() signs as whichever of them is passed as
// issuer.
struct Pki {
  t::Issued root, ca, leaf;
  Pki() {
    t::ThreeLevelChain c = t::three_level_chain(kFrom, kTo, kTo);
    root = std::move(c.root);
    ca = std::move(c.ca);
    leaf = std::move(c.leaf);
  }
  // Signer first and root last; the checks find issuer and intermediates by this order.
  std::vector<Bytes> path() const { return {leaf.der, ca.der, root.der}; }
  // A CRL of `issuer` listing `subject` from `date` (nothing when no date), issued just after P.
  static Bytes crl(const t::Issued& issuer, const t::Issued* subject, std::optional<std::int64_t> date,
                   std::optional<std::uint8_t> reason) {
    // The CRL dates from 60 seconds after P, which leaves room for an entry at P + 30: later than
    // the judged time, yet already known to the CRL.
    t::CrlSpec spec{P + 60, P + 7 * kDay, {}, {}};
    // Both a subject and a date are needed for an entry. The reason is the standard CRL code: 1
    // key compromise, 2 CA compromise, 4 superseded, 6 on hold.
    if (subject && date) spec.entries.push_back(t::CrlEntrySpec{t::serial_of(subject->der), *date, reason, {}});
    return t::build_crl(issuer, spec);
  }
};

// Built once, so every CRL and path in both tests comes from the same keys and serial numbers.
const Pki& pki() {
  static const Pki p;
  return p;
}

// Rows are filled by position. The members after the defaulted flags have no defaults of their
// own, so a row must spell out all three flags; just the trailing qualified may be left out.
struct SignerCase {
  const char* name;
  std::vector<Bytes> crls;
  bool chain_failed = false;
  bool in_validity = true;
  bool two_cert_path = true;  // false: the signer alone
  v::RevocationStatus status;
  v::RevocationSource source;
  // Expected only where an online answer could still help: status not settled by the CRLs, chain
  // intact, signer within its validity and its issuer present in the path.
  bool eligible;
  bool qualified = false;
};

TEST(OnlineRevocationCheck, SignerStatusSourceAndFlags) {
  const Pki& k = pki();
  // The stranger's CRL does list the signer, but the root signed it while the signer's issuer is
  // the CA, so the result equals that of no material. The two rows dated P + 30 differ in reason
  // alone: 1 sets qualified, 4 does not.
  const SignerCase cases[] = {
      {"no material", {}, false, true, true, v::RevocationStatus::NotChecked, v::RevocationSource::None, true},
      {"a good CRL", {Pki::crl(k.ca, nullptr, {}, {})}, false, true, true, v::RevocationStatus::Good,
       v::RevocationSource::Embedded, false},
      {"revoked before the time", {Pki::crl(k.ca, &k.leaf, P - kDay, 1)}, false, true, true,
       v::RevocationStatus::Revoked, v::RevocationSource::Embedded, false},
      {"revoked after the time for key compromise", {Pki::crl(k.ca, &k.leaf, P + 30, 1)}, false, true, true,
       v::RevocationStatus::RevokedAfterPoe, v::RevocationSource::Embedded, false, true},
      {"revoked after the time, superseded", {Pki::crl(k.ca, &k.leaf, P + 30, 4)}, false, true, true,
       v::RevocationStatus::RevokedAfterPoe, v::RevocationSource::Embedded, false, false},
      {"on hold", {Pki::crl(k.ca, &k.leaf, P - kDay, 6)}, false, true, true, v::RevocationStatus::OnHold,
       v::RevocationSource::Embedded, false},
      {"a CRL of a stranger counts for nothing", {Pki::crl(k.root, &k.leaf, P - kDay, 1)}, false, true, true,
       v::RevocationStatus::NotChecked, v::RevocationSource::None, true},
      {"a failed chain is never eligible", {}, true, true, true, v::RevocationStatus::NotChecked,
       v::RevocationSource::None, false},
      {"a signer outside its validity is never eligible", {}, false, false, true, v::RevocationStatus::NotChecked,
       v::RevocationSource::None, false},
      {"a signer alone is never eligible", {}, false, true, false, v::RevocationStatus::NotChecked,
       v::RevocationSource::None, false},
  };
  o::OnlineContext context;
  // Switched on so that tsa_online_eligible staying false below is not merely due to this option
  // being off.
  context.check_timestamp_authorities = true;
  for (const bool online : {false, true}) {
    // An installed context may not change an answer while no query can be made.
    o::OnlineContext* before = o::online_context_install(online ? &context : nullptr);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (online ? " (online context)" : ""));
      const std::vector<Bytes> path = c.two_cert_path ? k.path() : std::vector<Bytes>{k.leaf.der};
      const auto r = o::online_revocation_check({path, c.chain_failed, c.in_validity}, c.crls, {}, P);
      EXPECT_EQ(r.entry.status, c.status);
      EXPECT_EQ(r.source, c.source);
      EXPECT_EQ(r.online_eligible, c.eligible);
      EXPECT_EQ(r.qualified, c.qualified);
      EXPECT_FALSE(r.checked_at);
      EXPECT_FALSE(r.response_at);
      EXPECT_FALSE(r.unchecked_reason);
      EXPECT_FALSE(r.ca_online_eligible);
      EXPECT_FALSE(r.tsa_online_eligible);
      EXPECT_FALSE(r.revocation_time_conflict);
      EXPECT_FALSE(r.queried_online);
      EXPECT_EQ(r.entry.subject_cn, "Deneme Imzaci");
      // The on-hold row is left out here; its date and compromise flag are not pinned by this
      // test.
      if (c.status == v::RevocationStatus::Revoked || c.status == v::RevocationStatus::RevokedAfterPoe) {
        ASSERT_TRUE(r.entry.revocation_time);
        EXPECT_EQ(r.entry.first_date, r.entry.revocation_time);
        // The Revoked row uses reason 1, so the flag is expected there too although qualified is
        // false; the superseded row is the one that expects false.
        EXPECT_EQ(r.entry.key_compromise, c.qualified || c.status == v::RevocationStatus::Revoked);
      }
    }
    // Puts back what was installed before this pass, so the thread keeps no pointer to the local
    // context.
    o::online_context_restore(before);
  }
  EXPECT_EQ(o::online_context_current(), nullptr);

  // An empty path is not checked at all.
  const std::vector<Bytes> empty;
  const auto r = o::online_revocation_check({empty, false, true}, {}, {}, P);
  EXPECT_EQ(r.entry.status, v::RevocationStatus::NotChecked);
  EXPECT_FALSE(r.online_eligible);
}

TEST(ChainRevocationCheck, OneEntryPerIntermediateCertificate) {
  const Pki& k = pki();
  // The root's CRL revokes the CA one day before P with reason 2. The CA's own CRL is empty and
  // speaks for the signer, not for the CA.
  const std::vector<Bytes> crls_revoked = {Pki::crl(k.root, &k.ca, P - kDay, 2), Pki::crl(k.ca, nullptr, {}, {})};
  const std::vector<Bytes> crls_good = {Pki::crl(k.root, nullptr, {}, {})};
  struct Case {
    const char* name;
    std::vector<Bytes> path;
    std::vector<Bytes> crls;
    // One status per intermediate, in path order; empty when the path has none, even if the CRLs
    // list the CA.
    std::vector<v::RevocationStatus> statuses;
  };
  const Case cases[] = {
      {"revoked CA", k.path(), crls_revoked, {v::RevocationStatus::Revoked}},
      {"good CA", k.path(), crls_good, {v::RevocationStatus::Good}},
      {"nothing for the CA", k.path(), {Pki::crl(k.ca, nullptr, {}, {})}, {v::RevocationStatus::NotChecked}},
      {"signer and root only", {k.leaf.der, k.root.der}, crls_revoked, {}},
      {"signer alone", {k.leaf.der}, crls_revoked, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = o::chain_revocation_check(c.path, c.crls, {}, P);
    // Sizes must match before the loop below indexes entries by the expected statuses.
    ASSERT_EQ(r.entries.size(), c.statuses.size());
    EXPECT_EQ(r.resolved_online.size(), c.statuses.size());
    EXPECT_FALSE(r.established_online());
    for (std::size_t i = 0; i < c.statuses.size(); ++i) {
      EXPECT_EQ(r.entries[i].status, c.statuses[i]);
      EXPECT_EQ(r.entries[i].subject_cn, "Deneme Ara CA");
    }
  }
  // The CA compromise reason is carried for the chain note.
  const auto revoked = o::chain_revocation_check(k.path(), crls_revoked, {}, P);
  ASSERT_EQ(revoked.entries.size(), 1u);
  EXPECT_TRUE(revoked.entries[0].key_compromise);
  EXPECT_EQ(revoked.entries[0].revocation_time, P - kDay);
}

}  // namespace
