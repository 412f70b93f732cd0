// The timestamp authority's chain judged for revocation from CRLs and OCSP responses made in the test.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/revocation_pki.h"
#include "verify/tsa_revocation.h"
#include "verify/tsa_token_builder.h"
#include "x509/sig_alg.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace t = dravik_test;
using Bytes = std::vector<std::uint8_t>;

// Checks how tsa_revocation_check judges a chain of root, issuing CA and timestamp authority. One
// token is signed up front, and each table row then supplies its own revocation data, anchors and
// current time. The loop compares the tag and the fields of the returned variant with what the row
// wants. The rows share kGen as the proof time, which matches the default gen_time of TstSpec.
const std::int64_t kGen = t::utc(2025, 6, 1, 12);
const std::int64_t kNow = t::utc(2026, 1, 1);

// time and ca_only are compared only for a TsaRevokedAt result, query_eligible and status_unknown
// only for TsaUnchecked, so a row can leave the others at their defaults.
struct Want {
  std::uint8_t tag;
  std::optional<std::int64_t> time;
  bool ca_only = false;
  bool query_eligible = false;
  bool status_unknown = false;
};

TEST(TsaRevocation, Table) {
  t::TempDir dir;
  const t::TsaChainPki pki = t::make_tsa_chain_pki(dir.path(), "r");
  t::TstSpec spec;
  spec.hashed = Bytes(32, 9);
  const Bytes token = t::sign_tst(dir.path(), pki.signer, t::tst_info_der(spec));
  // sign_tst returns empty bytes on failure, and input that is no token yields tag 3, so a failed
  // signing must stop here before it can pass for an unchecked result.
  ASSERT_FALSE(token.empty());
  const std::uint64_t tsa_serial = t::serial_of(pki.tsa.der);
  const std::uint64_t ca_serial = t::serial_of(pki.ca.der);
  auto crl = [](const t::Issued& issuer, std::vector<t::CrlEntrySpec> entries) {
    t::CrlSpec c;
    // The CRLs are issued a month after kGen and run out before kNow, yet the clean row expects
    // tag 2: being out of date at kNow does not disqualify them.
    c.this_update = t::utc(2025, 7, 1);
    c.next_update = t::utc(2025, 8, 1);
    c.entries = std::move(entries);
    return t::build_crl(issuer, c);
  };
  const Bytes root_clean = crl(pki.root, {});
  const Bytes ca_clean = crl(pki.ca, {});
  const std::int64_t ca_revoked_at = t::utc(2025, 6, 20);
  const Bytes root_revokes_ca = crl(pki.root, {{ca_serial, ca_revoked_at, 1, {}}});
  // Revoked on 25 June but invalid since 10 June, and the earlier date is the expected time. With
  // the CA revoked on 20 June as well, 10 June is still the earliest, and ca_only is false because
  // the authority itself is revoked.
  t::CrlEntrySpec tsa_entry{tsa_serial, t::utc(2025, 6, 25), 1, {t::invalidity_ext(t::utc(2025, 6, 10))}};
  const Bytes ca_revokes_tsa = crl(pki.ca, {tsa_entry});
  const Bytes ca_holds_tsa = crl(pki.ca, {{tsa_serial, t::utc(2025, 5, 1), 6, {}}});
  // Put on hold after the token's genTime, in a CRL and in an OCSP response of the issuing CA.
  const Bytes ca_holds_tsa_later = crl(pki.ca, {{tsa_serial, t::utc(2025, 6, 15), 6, {}}});
  t::OcspSpec hold_spec;
  hold_spec.produced_at = t::utc(2025, 7, 1);
  t::OcspSingleSpec hold;
  hold.serial = tsa_serial;
  hold.issuer = &pki.ca;
  hold.status = t::OcspStatus::Revoked;
  hold.revocation_time = t::utc(2025, 6, 15);
  hold.reason = 6;
  hold.this_update = t::utc(2025, 7, 1);
  hold.next_update = t::utc(2025, 8, 1);
  hold_spec.singles = {hold};
  const Bytes ocsp_holds_tsa_later = t::build_ocsp(pki.ca, hold_spec);

  struct Case {
    const char* name;
    std::vector<Bytes> crls;
    std::vector<Bytes> anchors;
    std::int64_t now;
    Want want;
    std::vector<Bytes> ocsps = {};
  };
  // In 2036 the authority (until 2030) and the CA (until 2035) have expired, so query_eligible
  // turns false. An authority that is itself the anchor needs no revocation data, whereas clean
  // CRLs do not help when the chain ends at a foreign anchor.
  const Case cases[] = {
      {"no data, valid today", {}, {pki.root.der}, kNow, {3, std::nullopt, false, true}},
      {"no data, every certificate expired today", {}, {pki.root.der}, t::utc(2036, 1, 1), {3}},
      {"clean CRLs", {root_clean, ca_clean}, {pki.root.der}, kNow, {2}},
      {"issuing CA revoked", {root_revokes_ca, ca_clean}, {pki.root.der}, kNow, {1, ca_revoked_at, true}},
      {"authority revoked, earlier invalidity date", {root_clean, ca_revokes_tsa}, {pki.root.der}, kNow,
       {1, t::utc(2025, 6, 10), false}},
      {"both revoked: the earliest", {root_revokes_ca, ca_revokes_tsa}, {pki.root.der}, kNow, {1, t::utc(2025, 6, 10)}},
      {"authority on hold", {root_clean, ca_holds_tsa}, {pki.root.der}, kNow, {5}},
      {"authority put on hold after the proof time (CRL)", {root_clean, ca_holds_tsa_later}, {pki.root.der}, kNow, {5}},
      {"authority put on hold after the proof time (OCSP)", {root_clean}, {pki.root.der}, kNow, {5},
       {ocsp_holds_tsa_later}},
      {"authority is the anchor", {}, {pki.tsa.der}, kNow, {2}},
      {"foreign anchor", {root_clean, ca_clean}, {t::make_root("Baska", t::utc(2020, 1, 1), t::utc(2040, 1, 1)).der},
       kNow, {3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    v::SignerEvidence pools;
    // sign_tst hands openssl no extra certificates, so the issuing CA has to come from the pool to
    // link the authority to the root.
    pools.certificates = {pki.ca.der};
    pools.crls = c.crls;
    pools.ocsps = c.ocsps;
    const auto out = v::tsa_revocation_check(token, pools, {}, c.anchors, kGen, c.now);
    ASSERT_EQ(v::tsa_revocation_tag(out), c.want.tag);
    if (auto* at = std::get_if<v::TsaRevokedAt>(&out)) {
      EXPECT_EQ(at->time, c.want.time);
      EXPECT_EQ(at->ca_only, c.want.ca_only);
    }
    if (auto* u = std::get_if<v::TsaUnchecked>(&out)) {
      EXPECT_FALSE(u->online_unusable);
      EXPECT_EQ(u->query_eligible, c.want.query_eligible);
      EXPECT_EQ(u->status_unknown, c.want.status_unknown);
    }
  }
  // Not a token: nothing to judge.
  EXPECT_EQ(v::tsa_revocation_tag(v::tsa_revocation_check(Bytes{1, 2, 3}, {}, {}, {pki.root.der}, kGen, kNow)), 3);
}

}  // namespace
