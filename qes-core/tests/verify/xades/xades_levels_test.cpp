// XAdES levels from the unsigned properties of a signature signed by xmlsec1: a signature timestamp over the
// canonical SignatureValue (its input made by xmllint, independently of our canonical XML, and accepted by
// `openssl ts -verify -data`), the certificate and revocation values that lift it to B-LT, an archive timestamp
// over the input rebuilt the same way that lifts it to B-LTA, and the cases that keep a signature lower: a fifth
// timestamp, a timestamp made after the certificate expired, a broken token. Also the timestamping authority
// revoked after its token was made, and revocation items that nothing at hand authenticates. The X forms: the
// certificate and revocation references with a SigAndRefs or RefsOnly timestamp over them give XAdES-X-L, and
// XAdES-A with an archive timestamp; an archive timestamp that cannot be checked lifts nothing.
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

// The complete references of the X forms, as a producer writes them: digests of the CA certificates and of the
// CRLs the values will carry.
std::string certificate_refs(const std::vector<Bytes>& certs, bool v2) {
  const std::string ns = v2 ? "xades141" : "xades";
  std::string out = v2 ? "<xades141:CompleteCertificateRefsV2 xmlns:xades141=\"http://uri.etsi.org/01903/v1.4.1#\">"
                       : "<xades:CompleteCertificateRefs>";
  out += "<" + ns + ":CertRefs>";
  for (const Bytes& c : certs) {
    out += "<" + ns + ":Cert><xades:CertDigest><ds:DigestMethod Algorithm=\"" + x::kSha256 + "\"/><ds:DigestValue>" +
           x::sha256_b64(c) + "</ds:DigestValue></xades:CertDigest>";
    if (!v2) {
      out += "<xades:IssuerSerial><ds:X509IssuerName>CN=Deneme Kok L</ds:X509IssuerName><ds:X509SerialNumber>" +
             std::to_string(t::serial_of(c)) + "</ds:X509SerialNumber></xades:IssuerSerial>";
    }
    out += "</" + ns + ":Cert>";
  }
  out += "</" + ns + ":CertRefs>";
  return out + (v2 ? "</xades141:CompleteCertificateRefsV2>" : "</xades:CompleteCertificateRefs>");
}

std::string revocation_refs(const std::vector<Bytes>& crls) {
  std::string out = "<xades:CompleteRevocationRefs><xades:CRLRefs>";
  for (const Bytes& c : crls) {
    out += "<xades:CRLRef><xades:DigestAlgAndValue><ds:DigestMethod Algorithm=\"" + x::kSha256 +
           "\"/><ds:DigestValue>" + x::sha256_b64(c) + "</ds:DigestValue></xades:DigestAlgAndValue></xades:CRLRef>";
  }
  return out + "</xades:CRLRefs></xades:CompleteRevocationRefs>";
}

// A timestamp element of `name` in the namespace the element belongs to, naming `c14n`.
std::string property_timestamp(const std::string& name, const Bytes& token, const std::string& c14n = x::kExc) {
  const bool v141 = name.ends_with("V2") || name == "ArchiveTimeStamp";
  const std::string open = v141 ? "<xades141:" + name + " xmlns:xades141=\"http://uri.etsi.org/01903/v1.4.1#\">"
                                : "<xades:" + name + ">";
  const std::string close = v141 ? "</xades141:" + name + ">" : "</xades:" + name + ">";
  return open + "<ds:CanonicalizationMethod Algorithm=\"" + c14n + "\"/><xades:EncapsulatedTimeStamp>" + b64(token) +
         "</xades:EncapsulatedTimeStamp>" + close;
}

// A signature timestamp whose authority may be revoked later, references over the CA certificate and the CRLs,
// timestamps over them from a second authority (SigAndRefs: the signature value and the properties it names;
// RefsOnly: the references alone) and archive timestamps: the level each arrangement reaches, whether the
// signature timestamp's authority is vouched for, and what an archive timestamp that cannot be checked gives.
TEST(XadesLevels, RefsTimestampsGiveTheXFormsAndUncheckableArchivesLiftNothing) {
  const std::int64_t day = 86400;
  Fixture f(now() + 30 * day, now() - 10 * day);
  ASSERT_FALSE(f.signed_xml.empty());
  const t::TsaPki refs_tsa = t::make_tsa_pki(f.dir.path(), "M");
  const t::TsaPki stranger_tsa = t::make_tsa_pki(f.dir.path(), "N");
  const std::int64_t signed_at = f.t0 - 3 * day;
  const std::int64_t revoked_at = f.t0 - 2 * day;
  const std::int64_t before_revocation = revoked_at - 3600;
  const Bytes sig_token = token_at(f.dir.path(), f.tsa, f.canonical_value, signed_at);
  ASSERT_FALSE(sig_token.empty());
  const std::string ts = timestamp_element("SignatureTimeStamp", sig_token);

  const auto crl_of = [&](const t::Issued& issuer, std::vector<t::CrlEntrySpec> entries) {
    return t::build_crl(issuer,
                        {.this_update = f.t0 - 3600, .next_update = f.t0 + 7 * day, .entries = std::move(entries)});
  };
  const std::vector<Bytes> good_crls = {f.signer_crl(), crl_of(f.tsa.root, {}), crl_of(refs_tsa.root, {})};
  const std::vector<Bytes> revoking_crls = {f.signer_crl(),
                                            crl_of(f.tsa.root, {{t::serial_of(f.tsa.tsa.der), revoked_at, 1, {}}}),
                                            crl_of(refs_tsa.root, {})};
  const std::string certs = certificate_values({f.signer.leaf.der, f.signer.root.der, f.tsa.tsa.der, f.tsa.root.der,
                                                refs_tsa.tsa.der, refs_tsa.root.der});
  const std::string good_revs = revocation_values_of(good_crls, {});
  const std::string revoking_revs = revocation_values_of(revoking_crls, {});
  const std::string cert_refs = certificate_refs({f.signer.root.der}, false);
  const std::string cert_refs_v2 = certificate_refs({f.signer.root.der}, true);
  const std::string good_rev_refs = revocation_refs({good_crls[0]});
  const std::string revoking_rev_refs = revocation_refs({revoking_crls[0]});

  // The canonical forms xmllint writes for the signature value and each covered property, one after another.
  const auto covered = [&](bool with_value, const std::vector<std::string>& items) {
    std::string out = with_value ? f.canonical_value : std::string();
    for (const std::string& item : items) out += xmllint_exc(f.dir.path(), with_ns(item));
    return out;
  };
  const auto refs_ts = [&](const std::string& name, const std::string& input, std::int64_t when) {
    const Bytes token = token_at(f.dir.path(), refs_tsa, input, when);
    EXPECT_FALSE(token.empty());
    return property_timestamp(name, token);
  };
  const std::string sar_good = refs_ts("SigAndRefsTimeStamp", covered(true, {ts, cert_refs, good_rev_refs}), f.t0 - 3600);
  const std::string sar_v2 =
      refs_ts("SigAndRefsTimeStampV2", covered(true, {ts, cert_refs_v2, good_rev_refs}), f.t0 - 3600);
  const std::string refs_only = refs_ts("RefsOnlyTimeStamp", covered(false, {cert_refs, good_rev_refs}), f.t0 - 3600);
  const std::string sar_in_time =
      refs_ts("SigAndRefsTimeStamp", covered(true, {ts, cert_refs, revoking_rev_refs}), before_revocation);
  const std::string sar_elsewhere =
      refs_ts("SigAndRefsTimeStamp", covered(true, {cert_refs, revoking_rev_refs}), before_revocation);
  const std::string refs_only_in_time =
      refs_ts("RefsOnlyTimeStamp", covered(false, {cert_refs, revoking_rev_refs}), before_revocation);
  const std::string sar_without_revocation_refs =
      refs_ts("SigAndRefsTimeStamp", covered(true, {ts, cert_refs}), f.t0 - 3600);

  const std::vector<std::string> x_items = {ts, cert_refs, good_rev_refs, sar_good, certs, good_revs};
  const std::string x_archive = property_timestamp("ArchiveTimeStamp", f.archive_token(x_items));
  const std::vector<std::string> lt_items = {ts, certs, good_revs};
  const Bytes lt_archive_token = f.archive_token(lt_items);
  // Over the form an archive timestamp without a method would have: only the name of the method stops it.
  const Bytes inclusive_archive_token = f.archive_token(lt_items, false);
  t::write_file(f.dir / "ats-n.in", f.archive_input(lt_items, true));
  const Bytes stranger_token = t::openssl_ts_token(f.dir.path(), stranger_tsa, f.dir / "ats-n.in");
  ASSERT_TRUE(t::openssl_ts_verifies(f.dir.path(), stranger_token, f.dir / "ats-n.in", stranger_tsa.root_pem));
  const std::string join_lt = ts + certs + good_revs;
  const std::string second_key_info = "</ds:KeyInfo><o:KeyInfo xmlns:o=\"urn:baska\"/>";

  const std::string rescue =
      "Daha sonraki bir zaman damgası, bu zaman damgasının iptalden önce var olduğunu gösterdiği için zaman damgası "
      "dikkate alındı.";
  struct Case {
    const char* name;
    std::string items;
    bool second_key_info = false;
    v::SignatureLevel level;
    v::TimestampStatus status = v::TimestampStatus::Trusted;
    bool rescued = false;
  };
  const Case cases[] = {
      {"SigAndRefs over the value, its timestamp and the references", ts + cert_refs + good_rev_refs + sar_good +
       certs + good_revs, false, v::SignatureLevel::XadesXL},
      {"the same, with an archive timestamp after the values",
       ts + cert_refs + good_rev_refs + sar_good + certs + good_revs + x_archive, false, v::SignatureLevel::XadesA},
      {"SigAndRefsV2 over the V2 certificate references",
       ts + cert_refs_v2 + good_rev_refs + sar_v2 + certs + good_revs, false, v::SignatureLevel::XadesXL},
      {"RefsOnly over the references", ts + cert_refs + good_rev_refs + refs_only + certs + good_revs, false,
       v::SignatureLevel::XadesXL},
      {"references without a timestamp over them", ts + cert_refs + good_rev_refs + certs + good_revs, false,
       v::SignatureLevel::BT},
      {"SigAndRefs without revocation references", ts + cert_refs + sar_without_revocation_refs + certs + good_revs,
       false, v::SignatureLevel::BT},
      {"SigAndRefs made before the authority was revoked vouches for it",
       ts + cert_refs + revoking_rev_refs + sar_in_time + certs + revoking_revs, false, v::SignatureLevel::XadesXL,
       v::TimestampStatus::Trusted, true},
      {"SigAndRefs in time but over other data vouches for nothing",
       ts + cert_refs + revoking_rev_refs + sar_elsewhere + certs + revoking_revs, false, v::SignatureLevel::XadesXL,
       v::TimestampStatus::AuthorityRevoked},
      {"RefsOnly in time is never evaluated and vouches for nothing",
       ts + cert_refs + revoking_rev_refs + refs_only_in_time + certs + revoking_revs, false,
       v::SignatureLevel::XadesXL, v::TimestampStatus::AuthorityRevoked},
      {"archive timestamp over the values", join_lt + property_timestamp("ArchiveTimeStamp", lt_archive_token), false,
       v::SignatureLevel::BLTA},
      {"a token over the inclusive input naming C14N 1.1",
       join_lt + property_timestamp("ArchiveTimeStamp", inclusive_archive_token, "http://www.w3.org/2006/12/xml-c14n11"),
       false, v::SignatureLevel::BLT},
      {"the same input stamped by an authority not trusted",
       join_lt + property_timestamp("ArchiveTimeStamp", stranger_token), false, v::SignatureLevel::BLT},
      {"the same token beside a second KeyInfo", join_lt + property_timestamp("ArchiveTimeStamp", lt_archive_token),
       true, v::SignatureLevel::BLT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string xml = with_unsigned(f.signed_xml, c.items);
    if (c.second_key_info) xml.replace(xml.find("</ds:KeyInfo>"), std::string("</ds:KeyInfo>").size(), second_key_info);
    // The references and timestamps are unsigned: the peer still accepts the signature itself (it refuses a
    // second KeyInfo of any kind).
    if (!c.second_key_info) {
      ASSERT_TRUE(x::xmlsec_verifies(f.dir.path(), f.signer.files, xml));
    }
    const v::VerifyReport r = v::verify_file_dispatch(x::as_bytes(xml), std::nullopt,
                                                      {f.signer.root.der, f.tsa.root.der, refs_tsa.root.der}, now());
    ASSERT_EQ(r.signatures.size(), 1u);
    const v::SignatureReport& s = r.signatures[0];
    const std::string note = s.note.value_or("");
    EXPECT_EQ(s.verdict, v::VerdictTr::Gecerli) << note;
    EXPECT_EQ(s.level, c.level) << note;
    ASSERT_TRUE(s.timestamp.has_value()) << note;
    EXPECT_EQ(s.timestamp->status, c.status) << note;
    EXPECT_EQ(s.timestamp->poe_unix, signed_at);
    EXPECT_EQ(note.find(rescue) != std::string::npos, c.rescued) << note;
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
