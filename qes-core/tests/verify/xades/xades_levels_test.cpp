// XAdES levels from the unsigned properties of a signature signed by xmlsec1: a signature timestamp over the
// canonical SignatureValue (its input made by xmllint, independently of our canonical XML, and accepted by
// `openssl ts -verify -data`), the certificate and revocation values that lift it to B-LT, an archive timestamp
// over the input rebuilt the same way that lifts it to B-LTA, and the cases that keep a signature lower: a fifth
// timestamp, a timestamp made after the certificate expired, a broken token. Also the timestamping authority
// revoked after its token was made, and revocation items that nothing at hand authenticates.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "verify/tst_info.h"
#include "verify/xades/xades_evidence_fixture.h"

namespace {

using namespace dravik_test::xades_evidence;
using Fixture = EvidenceFixture;

TEST(XadesLevels, SignatureTimestampGivesBt) {
  Fixture f;
  ASSERT_FALSE(f.signed_xml.empty());
  ASSERT_FALSE(f.token.empty());
  // The peer accepts the token over the input we expect the verifier to rebuild.
  ASSERT_TRUE(t::openssl_ts_verifies(f.dir.path(), f.token, f.dir / "sv.c14n", f.tsa.root_pem));
  const std::string xml = with_unsigned(f.signed_xml, timestamp_element("SignatureTimeStamp", f.token));
  ASSERT_TRUE(x::xmlsec_verifies(f.dir.path(), f.signer.files, xml));
  const v::VerifyReport r = f.verify(xml);
  ASSERT_EQ(r.signatures.size(), 1u);
  const v::SignatureReport& s = r.signatures[0];
  EXPECT_EQ(s.verdict, v::VerdictTr::Gecerli) << s.note.value_or("");
  EXPECT_EQ(s.level, v::SignatureLevel::BT);
  ASSERT_TRUE(s.timestamp.has_value());
  EXPECT_EQ(s.timestamp->status, v::TimestampStatus::Trusted);
  EXPECT_TRUE(s.timestamp->imprint_binds_signature);
  EXPECT_EQ(s.timestamp->poe_unix, v::timestamp_gentime_of(f.token));
  EXPECT_NEAR(static_cast<double>(s.timestamp->poe_unix.value_or(0)), static_cast<double>(f.t0), 600.0);

  // A token over anything else does not bind: the level stays B-B.
  t::write_file(f.dir / "other", "başka veri");
  const Bytes other = t::openssl_ts_token(f.dir.path(), f.tsa, f.dir / "other");
  const v::VerifyReport nb = f.verify(with_unsigned(f.signed_xml, timestamp_element("SignatureTimeStamp", other)));
  ASSERT_EQ(nb.signatures.size(), 1u);
  EXPECT_EQ(nb.signatures[0].level, v::SignatureLevel::BB);
  ASSERT_TRUE(nb.signatures[0].timestamp.has_value());
  EXPECT_EQ(nb.signatures[0].timestamp->status, v::TimestampStatus::NotBinding);
}

TEST(XadesLevels, ValuesGiveBlt) {
  Fixture f;
  ASSERT_FALSE(f.token.empty());
  const std::string ts = timestamp_element("SignatureTimeStamp", f.token);
  const std::string lt_xml = with_unsigned(f.signed_xml, ts + f.values());
  const v::VerifyReport lt = f.verify(lt_xml);
  ASSERT_EQ(lt.signatures.size(), 1u);
  const v::SignatureReport& s = lt.signatures[0];
  EXPECT_EQ(s.verdict, v::VerdictTr::Gecerli) << s.note.value_or("");
  EXPECT_EQ(s.level, v::SignatureLevel::BLT) << s.note.value_or("");
  EXPECT_EQ(s.revocation_status, v::RevocationStatus::Good);
  EXPECT_EQ(s.revocation_source, v::RevocationSource::Embedded);
  ASSERT_TRUE(s.timestamp.has_value());
  EXPECT_EQ(s.timestamp->status, v::TimestampStatus::Trusted);

  // A fifth signature timestamp is past the limit: the values no longer count and the level stays B-T.
  std::string five;
  for (int i = 0; i < 5; ++i) five += ts;
  const v::VerifyReport over = f.verify(with_unsigned(f.signed_xml, five + f.values()));
  ASSERT_EQ(over.signatures.size(), 1u);
  EXPECT_EQ(over.signatures[0].level, v::SignatureLevel::BT);
}

TEST(XadesLevels, BrokenTokenBesideATrustedOneIsReported) {
  Fixture f;
  ASSERT_FALSE(f.token.empty());
  Bytes broken = f.token;
  broken[broken.size() - 10] ^= 0x01;  // inside the token's signature value
  const std::string xml = with_unsigned(f.signed_xml, timestamp_element("SignatureTimeStamp", f.token) +
                                                          timestamp_element("SignatureTimeStamp", broken));
  const v::VerifyReport r = f.verify(xml);
  ASSERT_EQ(r.signatures.size(), 1u);
  ASSERT_TRUE(r.signatures[0].timestamp.has_value());
  EXPECT_EQ(r.signatures[0].timestamp->status, v::TimestampStatus::Broken);
  EXPECT_EQ(r.signatures[0].level, v::SignatureLevel::BB);
}

TEST(XadesLevels, TimestampAfterTheCertificateExpiredStaysBb) {
  Fixture f(now() + 86400);
  ASSERT_FALSE(f.signed_xml.empty());
  // A token made two days later, when the signer's certificate had already expired.
  const Bytes late = token_at(f.dir.path(), f.tsa, f.canonical_value, now() + 2 * 86400);
  ASSERT_FALSE(late.empty());
  const v::VerifyReport r = f.verify(with_unsigned(f.signed_xml, timestamp_element("SignatureTimeStamp", late) + f.values()));
  ASSERT_EQ(r.signatures.size(), 1u);
  EXPECT_EQ(r.signatures[0].level, v::SignatureLevel::BB);
}

// An archive timestamp over the whole signature and the properties before it lifts B-LT to B-LTA only when it
// covers exactly that input and follows the values it protects.
TEST(XadesLevels, ArchiveTimestampGivesBlta) {
  Fixture f;
  ASSERT_FALSE(f.token.empty());
  const std::string ts = timestamp_element("SignatureTimeStamp", f.token);
  const std::string certs = f.certificates();
  const std::string revs = f.revocations();
  struct Case {
    const char* name;
    std::vector<std::string> covered;  // what the token's input takes from the unsigned properties
    bool after_values;                 // the archive timestamp follows the values, else it sits between
    bool exclusive;                    // the token's input form, as its CanonicalizationMethod says
    bool exclusive_claimed;            // the form the element names
    v::SignatureLevel level;
  };
  const std::vector<Case> cases = {
      {"whole input", {ts, certs, revs}, true, true, true, v::SignatureLevel::BLTA},
      {"whole input, inclusive", {ts, certs, revs}, true, false, false, v::SignatureLevel::BLTA},
      {"inclusive input, exclusive named", {ts, certs, revs}, true, false, true, v::SignatureLevel::BLT},
      {"revocation values left out", {ts, certs}, true, true, true, v::SignatureLevel::BLT},
      {"properties left out", {}, true, true, true, v::SignatureLevel::BLT},
      {"before the revocation values", {ts, certs}, false, true, true, v::SignatureLevel::BLT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes ats = f.archive_token(c.covered, c.exclusive);
    ASSERT_FALSE(ats.empty());
    const std::string element = archive_element(ats, c.exclusive_claimed);
    const std::string items = c.after_values ? ts + certs + revs + element : ts + certs + element + revs;
    const std::string xml = with_unsigned(f.signed_xml, items);
    ASSERT_TRUE(x::xmlsec_verifies(f.dir.path(), f.signer.files, xml));
    const v::VerifyReport r = f.verify(xml);
    ASSERT_EQ(r.signatures.size(), 1u);
    const v::SignatureReport& s = r.signatures[0];
    EXPECT_EQ(s.verdict, v::VerdictTr::Gecerli) << s.note.value_or("");
    EXPECT_EQ(s.level, c.level) << s.note.value_or("");
  }
}

// The same with the authority naming its certificate by the v1 signingCertificate (RFC 3161): its signature and
// archive timestamps count alike, and an archive timestamp over less than it should stays at B-LT.
TEST(XadesLevels, TokensBoundByEssV1CountAlike) {
  Fixture f;
  f.tsa.ess_cert_id_alg = "sha1";
  f.sign({.shape = x::Shape::Enveloped});
  ASSERT_FALSE(f.token.empty());
  const std::string ts = timestamp_element("SignatureTimeStamp", f.token);
  const std::string certs = f.certificates();
  const std::string revs = f.revocations();
  for (const auto& [covered, level] : {std::pair{std::vector<std::string>{ts, certs, revs}, v::SignatureLevel::BLTA},
                                       std::pair{std::vector<std::string>{ts, certs}, v::SignatureLevel::BLT}}) {
    SCOPED_TRACE(covered.size());
    const std::string xml = with_unsigned(f.signed_xml, ts + certs + revs + archive_element(f.archive_token(covered), true));
    const v::VerifyReport r = f.verify(xml);
    ASSERT_EQ(r.signatures.size(), 1u);
    const v::SignatureReport& s = r.signatures[0];
    EXPECT_EQ(s.verdict, v::VerdictTr::Gecerli) << s.note.value_or("");
    EXPECT_EQ(s.level, level) << s.note.value_or("");
    ASSERT_TRUE(s.timestamp.has_value());
    EXPECT_EQ(s.timestamp->status, v::TimestampStatus::Trusted);
  }
}

// The signature timestamp's authority was revoked after the timestamp was made. A later archive timestamp from
// a sound authority, itself made before that revocation, shows the timestamp existed in time: it still gives the
// proof of existence and the note says why. Made after the revocation, or absent, it rescues nothing.
TEST(XadesLevels, RevokedAuthorityRescuedByAnEarlierArchiveTimestamp) {
  const std::int64_t day = 86400;
  Fixture f(now() + 30 * day, now() - 10 * day);
  ASSERT_FALSE(f.signed_xml.empty());
  const t::TsaPki archive_tsa = t::make_tsa_pki(f.dir.path(), "M");
  const std::int64_t signed_at = f.t0 - 3 * day;
  const std::int64_t revoked_at = f.t0 - 2 * day;
  const Bytes sig_token = token_at(f.dir.path(), f.tsa, f.canonical_value, signed_at);
  ASSERT_FALSE(sig_token.empty());

  const auto crl_of = [&](const t::Issued& issuer, std::vector<t::CrlEntrySpec> entries) {
    return t::build_crl(issuer,
                        {.this_update = f.t0 - 3600, .next_update = f.t0 + 7 * day, .entries = std::move(entries)});
  };
  const std::vector<Bytes> crls = {f.signer_crl(),
                                   crl_of(f.tsa.root, {{t::serial_of(f.tsa.tsa.der), revoked_at, 1, {}}}),
                                   crl_of(archive_tsa.root, {})};
  const std::string revs = revocation_values_of(crls, {});
  const std::string ts = timestamp_element("SignatureTimeStamp", sig_token);
  const std::string certs = certificate_values({f.signer.leaf.der, f.signer.root.der, f.tsa.tsa.der, f.tsa.root.der,
                                                archive_tsa.tsa.der, archive_tsa.root.der});
  const std::string input = f.archive_input({ts, certs, revs}, true);
  const std::string rescue =
      "Daha sonraki bir zaman damgası, bu zaman damgasının iptalden önce var olduğunu gösterdiği için zaman damgası "
      "dikkate alındı.";

  struct Case {
    const char* name;
    std::optional<std::int64_t> archived_at;
    bool rescued;
    v::SignatureLevel level;  // a revoked authority keeps the values usable; the archive timestamp still counts
  };
  const Case cases[] = {
      {"archived before the revocation", f.t0 - 2 * day - 3600, true, v::SignatureLevel::BLTA},
      {"archived after the revocation", f.t0 - day, false, v::SignatureLevel::BLTA},
      {"no archive timestamp", std::nullopt, false, v::SignatureLevel::BLT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string items = ts + certs + revs;
    if (c.archived_at) {
      const Bytes ats = token_at(f.dir.path(), archive_tsa, input, *c.archived_at);
      ASSERT_FALSE(ats.empty());
      items += archive_element(ats);
    }
    const v::VerifyReport r = v::verify_file_dispatch(x::as_bytes(with_unsigned(f.signed_xml, items)), std::nullopt,
                                                      {f.signer.root.der, f.tsa.root.der, archive_tsa.root.der}, now());
    ASSERT_EQ(r.signatures.size(), 1u);
    const v::SignatureReport& s = r.signatures[0];
    const std::string note = s.note.value_or("");
    ASSERT_TRUE(s.timestamp.has_value()) << note;
    EXPECT_EQ(s.timestamp->poe_unix, signed_at);
    EXPECT_EQ(s.timestamp->status, c.rescued ? v::TimestampStatus::Trusted : v::TimestampStatus::AuthorityRevoked)
        << note;
    EXPECT_EQ(note.find(rescue) != std::string::npos, c.rescued) << note;
    EXPECT_EQ(s.verdict, v::VerdictTr::Gecerli) << note;
    EXPECT_EQ(s.level, c.level);
  }
}

// Revocation items that no certificate at hand (the signature's, the anchors, the built-in authorities, those
// inside its timestamps, the chain) authenticates are counted as ignored; with nothing else for the signer, the
// note says so.
TEST(XadesSigner, UnauthenticatedRevocationItemsAreIgnored) {
  Fixture f;
  ASSERT_FALSE(f.token.empty());
  const t::Issued stranger = t::make_root("Yabanci Kok", t::utc(2020, 1, 1), t::utc(2040, 1, 1));
  const Bytes stranger_crl = t::build_crl(stranger, {.this_update = f.t0 - 3600, .next_update = f.t0 + 7 * 86400});
  t::OcspSpec spec;
  spec.produced_at = f.t0 - 60;
  spec.singles.push_back({.serial = 7, .issuer = &stranger, .this_update = f.t0 - 60, .next_update = f.t0 + 86400});
  const Bytes stranger_ocsp = t::build_ocsp(stranger, spec);
  const std::vector<Bytes> own_certs = {f.signer.leaf.der, f.signer.root.der, f.tsa.tsa.der, f.tsa.root.der};
  std::vector<Bytes> with_stranger = own_certs;
  with_stranger.push_back(stranger.der);

  struct Case {
    const char* name;
    std::vector<Bytes> certs, crls, ocsps;
    std::uint64_t crl_ignored, ocsp_ignored;
    v::RevocationStatus status;
  };
  const Case cases[] = {
      {"the signer's and the authority's own", own_certs, {f.signer_crl()}, {f.tsa_ocsp()}, 0, 0,
       v::RevocationStatus::Good},
      {"a stranger's beside them", own_certs, {f.signer_crl(), stranger_crl}, {f.tsa_ocsp(), stranger_ocsp}, 1, 1,
       v::RevocationStatus::Good},
      {"the stranger's certificate carried too", with_stranger, {f.signer_crl(), stranger_crl},
       {f.tsa_ocsp(), stranger_ocsp}, 0, 0, v::RevocationStatus::Good},
      {"only a stranger's CRL", own_certs, {stranger_crl}, {}, 1, 0, v::RevocationStatus::NotChecked},
  };
  const std::string ts = timestamp_element("SignatureTimeStamp", f.token);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const v::VerifyReport r =
        f.verify(with_unsigned(f.signed_xml, ts + certificate_values(c.certs) + revocation_values_of(c.crls, c.ocsps)));
    ASSERT_EQ(r.signatures.size(), 1u);
    const v::SignatureReport& s = r.signatures[0];
    const std::string note = s.note.value_or("");
    EXPECT_EQ(s.revocation_ignored.crl, c.crl_ignored) << note;
    EXPECT_EQ(s.revocation_ignored.ocsp, c.ocsp_ignored) << note;
    EXPECT_EQ(s.revocation_status, c.status) << note;
    EXPECT_EQ(note.find("Belgede doğrulanamayan iptal verisi var") != std::string::npos,
              c.status == v::RevocationStatus::NotChecked)
        << note;
  }
}

}  // namespace
