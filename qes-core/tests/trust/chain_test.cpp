// Certificate path search over chains made in the test: success paths, every refusal code and the search bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "chain_certs.h"
#include "kit/cert_factory.h"
#include "kit/log_capture.h"
#include "support/temp_dir.h"
#include "trust/anchors.h"
#include "trust/chain.h"

namespace {

namespace v = dravik_qes_core::trust;

namespace x509 = dravik_qes_core::x509;
using dravik_test::Bytes;
using dravik_test::CertSpec;
using dravik_test::Issued;
using dravik_test::utc;
using v::chain::ChainCode;
using v::chain::ChainWarning;
using v::chain::LeafValidity;

using namespace dravik_test::chain_certs;

// Builds certificate hierarchies in memory and checks which path the search accepts, or which code
// it gives when it refuses one. A typical test issues a root, intermediates and a leaf, passes the
// leaf, a pool and the anchors to run, and compares the outcome's code, path and warnings. Where
// the outcome alone cannot show how the search went, tests read its captured log or the difference
// in the decode counter. The last tests go below the search, to the code names, the anchor-source
// wrapper and the x509 readers it relies on.
std::string name(const std::optional<ChainCode>& code) {
  // An absent code stands for success, so expected and actual results can be compared as text and
  // a mismatch prints readable names.
  return code ? std::string(v::chain_code_name(*code)) : std::string("trusted");
}

// A root, one intermediate below it and a leaf below that, EC P-256 throughout.
struct SmallChain {
  // The member order matters: members are initialised in declaration order, and inter is issued
  // from root, leaf from inter. Moving one above its issuer would read an object that is not yet
  // constructed.
  Issued root = dravik_test::make_root("Deneme Kök", kFrom, kTo);
  Issued inter = dravik_test::issue(root, ca_spec("Deneme Ara"));
  Issued leaf = dravik_test::issue(inter, leaf_spec("Ayşe Yılmaz"));
};

TEST(ChainEvaluate, TrustedPathEndsInTheStoredAnchorBytes) {
  SmallChain c;
  auto out = run(c.leaf.der, {c.inter.der}, {c.root.der});
  ASSERT_TRUE(out.trusted) << name(out.code);
  EXPECT_FALSE(out.code);
  // The length counts certificates, not links: leaf, intermediate and root make 3. The path runs
  // from the leaf up to the anchor.
  ASSERT_EQ(out.path_len, 3u);
  ASSERT_EQ(out.path.size(), 3u);
  EXPECT_EQ(out.path[0], c.leaf.der);
  EXPECT_EQ(out.path[1], c.inter.der);
  EXPECT_EQ(out.path[2], c.root.der);
  ASSERT_TRUE(out.anchor_der);
  EXPECT_EQ(*out.anchor_der, c.root.der);
  EXPECT_EQ(out.anchor_cn, "Deneme Kök");
  EXPECT_TRUE(out.warnings.empty());
  EXPECT_EQ(out.leaf_validity, LeafValidity::Valid);

  // The same path is accepted by the OpenSSL verifier.
  dravik_test::TempDir dir;
  dravik_test::write_file(dir / "root.pem", dravik_test::to_pem(c.root.der));
  dravik_test::write_file(dir / "inter.pem", dravik_test::to_pem(c.inter.der));
  dravik_test::write_file(dir / "leaf.pem", dravik_test::to_pem(c.leaf.der));
  // The time is passed as epoch seconds so that the verdict does not depend on the day the test
  // runs. The tool's exit status is 0 when it accepts the certificate.
  auto r = dravik_test::run_command({"/usr/bin/openssl", "verify", "-partial_chain", "-attime", std::to_string(kNow),
                                     "-CAfile", (dir / "root.pem").string(), "-untrusted",
                                     (dir / "inter.pem").string(), (dir / "leaf.pem").string()});
  EXPECT_EQ(r.exit_code, 0) << r.out;
}

TEST(ChainEvaluate, KeyKindsAndSignatureAlgorithms) {
  struct Case {
    std::string label;
    // A function and not a finished key, so that a key is generated only when its case is reached.
    std::function<dravik_test::Key()> key;
    const EVP_MD* md;
    bool pss;
    std::optional<ChainCode> expect;
  };
  const std::vector<Case> cases = {
      {"P-256 / SHA-256", [] { return dravik_test::make_ec_key("P-256"); }, EVP_sha256(), false, std::nullopt},
      {"P-384 / SHA-384", [] { return dravik_test::make_ec_key("P-384"); }, EVP_sha384(), false, std::nullopt},
      {"P-521 / SHA-512", [] { return dravik_test::make_ec_key("P-521"); }, EVP_sha512(), false, std::nullopt},
      {"P-256 / SHA-384 (curve need not match the hash)", [] { return dravik_test::make_ec_key("P-256"); },
       EVP_sha384(), false, std::nullopt},
      {"RSA / SHA-256", [] { return dravik_test::make_rsa_key(2048); }, EVP_sha256(), false, std::nullopt},
      {"RSA / SHA-512", [] { return dravik_test::make_rsa_key(2048); }, EVP_sha512(), false, std::nullopt},
      {"RSA-PSS / SHA-256", [] { return dravik_test::make_rsa_key(2048); }, EVP_sha256(), true, std::nullopt},
      {"RSA / SHA-1 is not accepted", [] { return dravik_test::make_rsa_key(2048); }, EVP_sha1(), false,
       ChainCode::LinkUnverifiable},
      {"ECDSA / SHA-1 is not accepted", [] { return dravik_test::make_ec_key("P-256"); }, EVP_sha1(), false,
       ChainCode::LinkUnverifiable},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.label);
    // The key under test belongs to the root, and the digest is set on the leaf's spec below.
    // Together they decide the algorithm of the signature on the leaf, which is the link being
    // judged.
    Issued root = dravik_test::make_root("Kök " + tc.label, kFrom, kTo, tc.key());
    CertSpec spec = leaf_spec("Yaprak");
    spec.md = tc.md;
    if (tc.pss) {
      // The hook adjusts the signing context before the leaf is signed. The salt length of 32
      // bytes equals the size of a SHA-256 digest, the hash this case uses.
      spec.tune_signing = [](EVP_PKEY_CTX* ctx) {
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING);
        EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, 32);
      };
    }
    Issued leaf = dravik_test::issue(root, spec);
    auto out = run(leaf.der, {}, {root.der});
    // The SHA-1 cases expect the code for a link that cannot be verified, not the one for a
    // disproven link: the signature is correct, but its algorithm is not accepted.
    EXPECT_EQ(name(out.code), name(tc.expect));
    EXPECT_EQ(out.trusted, !tc.expect.has_value());
  }
}

TEST(ChainEvaluate, LeafThatIsAnAnchorIsTrustedWithoutLeafChecks) {
  // keyCertSign only, an unknown critical extension: each would refuse an ordinary leaf.
  CertSpec spec = leaf_spec("Kendi Kökü");
  spec.extensions = {{"basicConstraints", "critical,CA:TRUE"},
                     {"keyUsage", "critical,keyCertSign"},
                     {"1.3.6.1.4.1.99999.1", "critical,DER:0500"}};
  auto key = dravik_test::make_ec_key();
  Bytes self = dravik_test::make_cert(spec, key);
  // The same bytes serve as leaf and as anchor, and the pool is empty. The path therefore has a
  // single entry that is both its start and its end.
  auto out = run(self, {}, {self});
  ASSERT_TRUE(out.trusted) << name(out.code);
  EXPECT_EQ(out.path_len, 1u);
  EXPECT_EQ(out.path[0], self);
  EXPECT_EQ(out.anchor_der, self);
}

TEST(ChainEvaluate, SelfSignedLeafThatIsNotAnAnchor) {
  struct Case {
    std::string label;
    std::vector<std::pair<std::string, std::string>> ext;
    ChainCode expect;
  };
  // Each case is self-signed and not an anchor, yet only the plain one gets that code. The others
  // show that the leaf's key usage, extended key usage and critical extensions are judged before
  // the missing issuer is reported.
  const std::vector<Case> cases = {
      {"plain", dravik_test::leaf_extensions(), ChainCode::SelfSignedNotAnchor},
      {"keyUsage without signing bits",
       {{"basicConstraints", "critical,CA:FALSE"}, {"keyUsage", "critical,keyEncipherment"}},
       ChainCode::LeafKeyUsageNotSigning},
      {"timestamping only", {{"extendedKeyUsage", "timeStamping"}}, ChainCode::LeafExtKeyUsageNotPermitted},
      {"unhandled critical extension",
       {{"keyUsage", "critical,digitalSignature"}, {"1.3.6.1.4.1.99999.2", "critical,DER:0500"}},
       ChainCode::UnhandledCriticalExtension},
      {"critical policy constraints are not processed",
       {{"keyUsage", "critical,digitalSignature"}, {"policyConstraints", "critical,requireExplicitPolicy:0"}},
       ChainCode::UnhandledCriticalExtension},
  };
  // An unrelated chain keeps the pool and the anchor list filled, so the refusal cannot come from
  // empty inputs.
  SmallChain other;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.label);
    CertSpec spec = leaf_spec("Kendinden İmzalı");
    spec.extensions = tc.ext;
    Bytes self = dravik_test::make_cert(spec, dravik_test::make_ec_key());
    auto out = run(self, {other.inter.der}, {other.root.der});
    EXPECT_FALSE(out.trusted);
    EXPECT_EQ(name(out.code), name(tc.expect));
    EXPECT_EQ(out.path_len, 1u);
    // A refusal leaves the anchor fields empty, while the path still holds the leaf.
    EXPECT_FALSE(out.anchor_der);
    EXPECT_FALSE(out.anchor_cn);
  }
}

TEST(ChainEvaluate, ExtendedKeyUsageByMode) {
  struct Case {
    std::optional<std::string> eku;  // extendedKeyUsage value, none for absent
    bool timestamp_mode;
    std::optional<ChainCode> expect;
    bool warning;
  };
  // Signing mode accepts a leaf without the extension or with a known signing purpose, and accepts
  // an unrelated purpose such as clientAuth with a warning. It refuses timeStamping alone or
  // together with OCSPSigning, but clientAuth next to timeStamping brings it back to a warning.
  // Timestamp mode is stricter: the extension must be present, critical and hold timeStamping
  // alone, so dropping any one of these refuses the leaf.
  const std::vector<Case> cases = {
      {std::nullopt, false, std::nullopt, false},
      // A timestamping authority states its purpose, critical and alone.
      {std::nullopt, true, ChainCode::LeafExtKeyUsageNotPermitted, false},
      {"timeStamping", true, ChainCode::LeafExtKeyUsageNotPermitted, false},
      {"critical,timeStamping,clientAuth", true, ChainCode::LeafExtKeyUsageNotPermitted, false},
      {"critical,codeSigning,timeStamping", true, ChainCode::LeafExtKeyUsageNotPermitted, false},
      {"emailProtection", false, std::nullopt, false},
      {"1.3.6.1.5.5.7.3.36", false, std::nullopt, false},
      {"1.3.6.1.4.1.311.10.3.12", false, std::nullopt, false},
      {"1.2.840.113583.1.1.5", false, std::nullopt, false},
      {"anyExtendedKeyUsage", false, std::nullopt, false},
      {"clientAuth", false, std::nullopt, true},
      {"clientAuth,timeStamping", false, std::nullopt, true},
      {"timeStamping", false, ChainCode::LeafExtKeyUsageNotPermitted, false},
      {"timeStamping,OCSPSigning", false, ChainCode::LeafExtKeyUsageNotPermitted, false},
      {"critical,timeStamping", true, std::nullopt, false},
      {"emailProtection", true, ChainCode::LeafExtKeyUsageNotPermitted, false},
      {"clientAuth", true, ChainCode::LeafExtKeyUsageNotPermitted, false},
  };
  SmallChain c;
  for (const auto& tc : cases) {
    SCOPED_TRACE((tc.eku ? *tc.eku : std::string("no extKeyUsage")) + (tc.timestamp_mode ? " / timestamp" : " / signing"));
    std::vector<std::pair<std::string, std::string>> extra;
    if (tc.eku) extra.emplace_back("extendedKeyUsage", *tc.eku);
    Issued leaf = dravik_test::issue(c.inter, leaf_spec("Yaprak", extra));
    auto out = run(leaf.der, {c.inter.der}, {c.root.der}, kNow, tc.timestamp_mode);
    EXPECT_EQ(name(out.code), name(tc.expect));
    // The warning count is checked on refusals too: a refused leaf must carry no warning.
    EXPECT_EQ(out.warnings.size(), tc.warning ? 1u : 0u);
    if (tc.warning && !out.warnings.empty()) {
      EXPECT_EQ(out.warnings[0], ChainWarning::LeafExtKeyUsageNotSigning);
    }
  }
}

TEST(ChainEvaluate, UndecodableLeafExtensions) {
  SmallChain c;
  // A keyUsage that is not a BIT STRING, and an extKeyUsage that is not a SEQUENCE OF OID.
  Issued bad_ku = dravik_test::issue(c.inter, [] {
    CertSpec s = leaf_spec("Bozuk KU");
    // Assigning the list removes the ordinary keyUsage, so the malformed one is the only one
    // present. An extension that cannot be read counts as not permitting signatures; treating it
    // as absent would let the leaf through.
    s.extensions = {{"2.5.29.15", "critical,DER:0500"}};
    return s;
  }());
  EXPECT_EQ(name(run(bad_ku.der, {c.inter.der}, {c.root.der}).code), "LEAF_KEY_USAGE_NOT_SIGNING");
  // Here the malformed extension is added to the ordinary ones. The leaf's keyUsage is still good,
  // and the refusal comes from the extended key usage alone.
  Issued bad_eku = dravik_test::issue(c.inter, leaf_spec("Bozuk EKU", {{"2.5.29.37", "DER:300302017f"}}));
  EXPECT_EQ(name(run(bad_eku.der, {c.inter.der}, {c.root.der}).code), "LEAF_EXT_KEY_USAGE_NOT_PERMITTED");
}

TEST(ChainEvaluate, WarningIsDroppedWhenTheSearchFails) {
  SmallChain c;
  Issued leaf = dravik_test::issue(c.inter, leaf_spec("Yaprak", {{"extendedKeyUsage", "clientAuth"}}));
  // With its intermediate this leaf would be trusted with one warning. Without it, the outcome
  // must carry the failure code and the leaf as the whole path, and no leftover warning.
  auto out = run(leaf.der, {}, {c.root.der});  // the intermediate is missing
  EXPECT_EQ(name(out.code), "CHAIN_NO_ISSUER_FOUND");
  EXPECT_TRUE(out.warnings.empty());
  ASSERT_EQ(out.path.size(), 1u);
  EXPECT_EQ(out.path[0], leaf.der);
}

TEST(ChainEvaluate, CriticalExtKeyUsageOnlyOnTheLeaf) {
  Issued root = dravik_test::make_root("Kök", kFrom, kTo);
  CertSpec inter_spec = ca_spec("Ara EKU");
  // The same critical extension is on the intermediate and on the leaf. It is understood on the
  // leaf only, so on an issuer it counts as an unhandled critical extension and refuses the path.
  inter_spec.extensions.emplace_back("extendedKeyUsage", "critical,emailProtection");
  Issued inter = dravik_test::issue(root, inter_spec);
  Issued leaf = dravik_test::issue(inter, leaf_spec("Yaprak", {{"extendedKeyUsage", "critical,emailProtection"}}));
  EXPECT_EQ(name(run(leaf.der, {inter.der}, {root.der}).code), "CHAIN_UNHANDLED_CRITICAL_EXTENSION");

  // The counterpart: the extension on a leaf right below the root, with no intermediate that
  // carries it, is accepted.
  Issued leaf2 = dravik_test::issue(root, leaf_spec("Yaprak", {{"extendedKeyUsage", "critical,emailProtection"}}));
  EXPECT_TRUE(run(leaf2.der, {}, {root.der}).trusted);
}

TEST(ChainEvaluate, IssuerMustBeACertificationAuthority) {
  Issued root = dravik_test::make_root("Kök", kFrom, kTo);
  struct Case {
    std::string label;
    std::vector<std::pair<std::string, std::string>> ext;
    std::optional<ChainCode> expect;
  };
  // Both basicConstraints with cA true and permission to sign certificates are needed. The two
  // rules treat absence differently: a missing basicConstraints refuses the issuer, while a
  // missing keyUsage restricts nothing, and a keyUsage that is present must include keyCertSign.
  const std::vector<Case> cases = {
      {"no basicConstraints", {{"keyUsage", "critical,keyCertSign"}}, ChainCode::IssuerNotCa},
      {"cA false", {{"basicConstraints", "critical,CA:FALSE"}, {"keyUsage", "critical,keyCertSign"}},
       ChainCode::IssuerNotCa},
      {"keyUsage without keyCertSign", {{"basicConstraints", "critical,CA:TRUE"}, {"keyUsage", "critical,cRLSign"}},
       ChainCode::IssuerNotCa},
      {"no keyUsage", {{"basicConstraints", "critical,CA:TRUE"}}, std::nullopt},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.label);
    CertSpec spec = ca_spec("Ara " + tc.label);
    spec.extensions = tc.ext;
    Issued inter = dravik_test::issue(root, spec);
    Issued leaf = dravik_test::issue(inter, leaf_spec("Yaprak"));
    EXPECT_EQ(name(run(leaf.der, {inter.der}, {root.der}).code), name(tc.expect));
  }
}

TEST(ChainEvaluate, PathLengthConstraint) {
  Issued root = dravik_test::make_root("Kök", kFrom, kTo);
  // The limit counts the CA certificates below this one on the path, without the leaf. Ara B
  // allows 0 but has Ara A beneath it, so 1 exceeds 0.
  Issued b = dravik_test::issue(root, ca_spec("Ara B", 0));
  Issued a = dravik_test::issue(b, ca_spec("Ara A", 0));
  Issued leaf = dravik_test::issue(a, leaf_spec("Yaprak"));
  EXPECT_EQ(name(run(leaf.der, {a.der, b.der}, {root.der}).code), "CHAIN_PATH_LEN_EXCEEDED");

  // With a limit of 1 the same shape passes: one CA lies below Ara B1, and none below Ara A1,
  // whose limit is 0.
  Issued b1 = dravik_test::issue(root, ca_spec("Ara B1", 1));
  Issued a1 = dravik_test::issue(b1, ca_spec("Ara A1", 0));
  Issued leaf1 = dravik_test::issue(a1, leaf_spec("Yaprak"));
  EXPECT_TRUE(run(leaf1.der, {a1.der, b1.der}, {root.der}).trusted);

  // A leaf right under a CA with limit 0 passes, because the leaf itself is not counted.
  Issued direct = dravik_test::issue(b, leaf_spec("Doğrudan"));
  EXPECT_TRUE(run(direct.der, {b.der}, {root.der}).trusted);
}

TEST(ChainEvaluate, ValidityOfIssuers) {
  const std::int64_t expired_at = utc(2026, 1, 1);
  Issued root = dravik_test::make_root("Kök", kFrom, kTo);
  Issued old_inter = dravik_test::issue(root, ca_spec("Eski Ara", -1, kFrom, expired_at));
  Issued leaf = dravik_test::issue(old_inter, leaf_spec("Yaprak"));
  // The default evaluation time is mid-2027, after this intermediate ended at the start of 2026.
  // The leaf and the root are both still valid, so the code can only come from the intermediate.
  EXPECT_EQ(name(run(leaf.der, {old_inter.der}, {root.der}).code), "CHAIN_ISSUER_OUT_OF_VALIDITY");
  // Both ends of the period are inside it.
  EXPECT_TRUE(run(leaf.der, {old_inter.der}, {root.der}, expired_at).trusted);
  EXPECT_TRUE(run(leaf.der, {old_inter.der}, {root.der}, kFrom).trusted);
  // One second past the end is enough to refuse, which fixes the comparison as inclusive at
  // exactly expired_at.
  EXPECT_EQ(name(run(leaf.der, {old_inter.der}, {root.der}, expired_at + 1).code), "CHAIN_ISSUER_OUT_OF_VALIDITY");

  // An expired self-signed anchor still anchors the path.
  Issued old_root = dravik_test::make_root("Eski Kök", kFrom, expired_at);
  // The intermediate outlives its root here, so at the default time the anchor is the only
  // certificate on the path that is past its period.
  Issued inter = dravik_test::issue(old_root, ca_spec("Ara"));
  Issued leaf2 = dravik_test::issue(inter, leaf_spec("Yaprak"));
  EXPECT_TRUE(run(leaf2.der, {inter.der}, {old_root.der}).trusted);
  // An expired root that is not itself an anchor entry does not.
  Issued old_root_copy = old_root;
  Issued anchor_elsewhere = dravik_test::make_root("Başka Kök", kFrom, kTo);
  // Being in the pool makes a certificate a candidate, not an anchor. The only anchor is an
  // unrelated root, so the exemption for an expired anchor does not apply to the copy.
  EXPECT_FALSE(run(leaf2.der, {inter.der, old_root_copy.der}, {anchor_elsewhere.der}).trusted);
}

TEST(ChainEvaluate, IssuerIsJudgedByTheAnchorsOwnCertificate) {
  auto root_key = dravik_test::make_ec_key();
  CertSpec good = ca_spec("Kök");
  CertSpec bad = good;
  bad.extensions = {{"basicConstraints", "critical,CA:FALSE"}};
  const Bytes good_root = dravik_test::make_cert(good, root_key);
  const Bytes bad_root = dravik_test::make_cert(bad, root_key);  // same subject and key
  // The two roots share subject and key, so a leaf issued with this key links to either of them by
  // name and signature. Only the basicConstraints differ, and the result shows which certificate
  // was consulted.
  Issued issuer{good_root, root_key, good.subject};
  Issued leaf = dravik_test::issue(issuer, leaf_spec("Yaprak"));

  // The pool copy says "not a CA"; the anchor with the same identity is a CA and decides.
  auto ok = run(leaf.der, {bad_root}, {good_root});
  // Trust here means that the pool copy with CA:FALSE was set aside for the anchor's own
  // certificate. Returning the pool copy in the path would hand the caller bytes that were not the
  // ones judged.
  ASSERT_TRUE(ok.trusted) << name(ok.code);
  ASSERT_EQ(ok.path.size(), 2u);
  EXPECT_EQ(ok.path[1], good_root);  // the last entry is the anchor's stored bytes

  // The other way round the good pool copy is refused because the anchor is not a CA.
  EXPECT_EQ(name(run(leaf.der, {good_root}, {bad_root}).code), "CHAIN_ISSUER_NOT_CA");
}

TEST(ChainEvaluate, RealFailureWinsOverAWrongCandidate) {
  Issued root = dravik_test::make_root("Kök", kFrom, kTo);
  CertSpec inter_spec = ca_spec("Ara", -1, kFrom, utc(2026, 1, 1));
  Issued expired_inter = dravik_test::issue(root, inter_spec);
  CertSpec impostor_spec = ca_spec("Ara");
  // Issued by the same root under the same name but with a fresh key, so the leaf's issuer name
  // matches while its signature does not.
  Issued impostor = dravik_test::issue(root, impostor_spec);  // same subject, another key
  Issued leaf = dravik_test::issue(expired_inter, leaf_spec("Yaprak"));
  // The impostor comes first in the pool and fails on the signature. The reported code must still
  // be that of the expired intermediate, whose key did sign the leaf, because that tells the
  // caller the actual reason.
  EXPECT_EQ(name(run(leaf.der, {impostor.der, expired_inter.der}, {root.der}).code), "CHAIN_ISSUER_OUT_OF_VALIDITY");
  // With only the wrong key on offer the signature simply does not verify.
  EXPECT_EQ(name(run(leaf.der, {impostor.der}, {root.der}).code), "CHAIN_LINK_DISPROVEN");
}

TEST(ChainEvaluate, BacktracksToTheNextCandidate) {
  Issued root = dravik_test::make_root("Kök", kFrom, kTo);
  Issued inter = dravik_test::issue(root, ca_spec("Ara"));
  // A second certificate for the same subject and key, issued by an unknown CA: a dead end.
  Issued stranger = dravik_test::make_root("Yabancı", kFrom, kTo);
  // Passing inter's key makes the leaf's signature verify under this certificate as well. The dead
  // end thus shows only one step higher, where the issuer is not on offer, and the search has to
  // return to the leaf and try the next candidate.
  Issued cross = dravik_test::issue(stranger, ca_spec("Ara"), inter.key);
  Issued leaf = dravik_test::issue(inter, leaf_spec("Yaprak"));
  auto out = run(leaf.der, {cross.der, inter.der}, {root.der});
  ASSERT_TRUE(out.trusted) << name(out.code);
  ASSERT_EQ(out.path.size(), 3u);
  // The path must hold the candidate that worked, with nothing left over from the abandoned
  // branch.
  EXPECT_EQ(out.path[1], inter.der);
}

TEST(ChainEvaluate, LinkBudgetStopsTheSearch) {
  SmallChain c;
  // 200 certificates with the intermediate's subject, none holding its key.
  auto other_key = dravik_test::make_ec_key();
  // All 200 carry a valid signature from the real root, so nothing is wrong with them except that
  // their key did not sign the leaf. Each costs one link attempt at the leaf's step, and 200 is
  // well above the limit of 128.
  std::vector<Bytes> pool;
  for (int i = 0; i < 200; ++i) {
    CertSpec s = ca_spec("Deneme Ara");
    pool.push_back(dravik_test::make_cert(s, other_key, c.root.subject, c.root.key));
  }
  std::string log = dravik_test::capture_log("dravik_qes_core::verify::chain=debug", [&] {
    auto out = run(c.leaf.der, pool, {c.root.der});
    // The result is written to the same stream that is being captured, so the outcome and the
    // search's log lines can be checked in one string.
    std::fprintf(stderr, "RESULT %s\n", name(out.code).c_str());
  });
  EXPECT_NE(log.find("RESULT CHAIN_LINK_DISPROVEN"), std::string::npos) << log.substr(0, 2000);
  // The checks depend on the exact log wording, so a change to these messages has to be made here
  // too.
  EXPECT_NE(log.find("chain::evaluate: link-attempt budget exhausted"), std::string::npos);
  EXPECT_NE(log.find("FINAL — Untrusted (CHAIN_LINK_DISPROVEN) after 128 link attempt(s)"), std::string::npos);
  // Each attempt is one rejected-candidate line; nothing after the budget ran out.
  std::size_t rejected = 0;
  // Counts by searching again from one past the last hit; without the increment of pos the loop
  // would find the same line forever.
  for (std::size_t pos = 0; (pos = log.find("rejected: CHAIN_LINK_DISPROVEN", pos)) != std::string::npos; ++pos) {
    ++rejected;
  }
  EXPECT_EQ(rejected, 128u);
}

TEST(ChainEvaluate, BudgetRunningOutBeforeAnyFailureOfAStep) {
  // The leaf step first tries impostors for its issuer's name, then the real issuer; the real issuer's
  // own step then finds the budget spent before any of its candidates failed.
  Issued root = dravik_test::make_root("Kök", kFrom, kTo);
  Issued inter = dravik_test::issue(root, ca_spec("Ara"));
  Issued leaf = dravik_test::issue(inter, leaf_spec("Yaprak"));
  auto stranger = dravik_test::make_ec_key();
  std::vector<Bytes> impostors;
  // One key is shared by all impostors, and it did not sign the leaf. Since they come before the
  // real intermediate in the pool, their number sets how much of the budget is gone when it is
  // reached.
  for (int i = 0; i < 127; ++i) impostors.push_back(dravik_test::make_cert(ca_spec("Ara"), stranger, root.subject, root.key));
  // Puts the real intermediate behind the first n impostors. With n = 126 its check is the 127th
  // and the root's the 128th; with n = 127 they would be the 128th and the 129th.
  auto pool_with = [&](std::size_t n) {
    std::vector<Bytes> pool(impostors.begin(), impostors.begin() + static_cast<std::ptrdiff_t>(n));
    pool.push_back(inter.der);
    return pool;
  };
  // 126 failures + the intermediate + the root: exactly 128 checks.
  EXPECT_TRUE(run(leaf.der, pool_with(126), {root.der}).trusted);
  // One more impostor: the root's check would be the 129th.
  EXPECT_EQ(name(run(leaf.der, pool_with(127), {root.der}).code), "CHAIN_PATH_TOO_LONG");
}

TEST(ChainEvaluate, CandidatesMatchingAnAnchorAreTriedFirst) {
  // 130 impostors for the root's name come first in the pool; the real root, an anchor, comes last.
  Issued root = dravik_test::make_root("Kök", kFrom, kTo);
  Issued leaf = dravik_test::issue(root, leaf_spec("Yaprak"));
  auto stranger = dravik_test::make_ec_key();
  CertSpec same_name = ca_spec("x");
  // The subject is taken from the root, so the placeholder name given to ca_spec does not matter;
  // matching candidates to the leaf's issuer goes by the whole name.
  same_name.subject = root.subject;
  std::vector<Bytes> pool;
  // 130 is more than the 128 attempts allowed. Going through the pool strictly in order would
  // spend the budget before reaching the root at the end.
  for (int i = 0; i < 130; ++i) pool.push_back(dravik_test::make_cert(same_name, stranger));
  pool.push_back(root.der);
  auto out = run(leaf.der, pool, {root.der});
  EXPECT_TRUE(out.trusted) << name(out.code);
  // Without the anchor the same pool exhausts the budget on the impostors.
  EXPECT_EQ(name(run(leaf.der, pool, {}).code), "CHAIN_LINK_DISPROVEN");
}

// The index of the first occurrence of `needle` in `hay`.
std::size_t find_bytes(const Bytes& hay, const Bytes& needle) {
  // Returns hay.size() when nothing matches, since the search then yields the end iterator.
  // Callers have to compare the result with the size before they index with it.
  return static_cast<std::size_t>(std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) - hay.begin());
}

TEST(ChainEvaluate, PoolEntriesAreDecodedOnlyWhenTried) {
  SmallChain c;
  auto stranger = dravik_test::make_ec_key();
  // 100 entries under other names, then the intermediate: only the intermediate is decoded (with the
  // anchor and the search's copy of the leaf).
  std::vector<Bytes> pool;
  // These names do not match the leaf's issuer name, so the entries are passed over on their raw
  // bytes without being decoded.
  for (int i = 0; i < 100; ++i) pool.push_back(dravik_test::make_cert(ca_spec("Başka " + std::to_string(i)), stranger));
  pool.push_back(c.inter.der);
  // The built-in certificates are decoded once per process, on first use (here for another leaf).
  (void)run(dravik_test::make_cert(leaf_spec("Isınma"), stranger), {}, {});
  std::uint64_t before = x509::certificate_decode_count();
  auto out = run(c.leaf.der, pool, {c.root.der});
  EXPECT_TRUE(out.trusted) << name(out.code);
  // The three decodes are the leaf, the intermediate and the anchor. All three come from freshly
  // generated keys, so none can already be kept from an earlier test; the 100 other entries add
  // nothing.
  EXPECT_EQ(x509::certificate_decode_count() - before, 3u);
  ASSERT_EQ(out.path.size(), 3u);
  EXPECT_EQ(out.path[1], c.inter.der);

  // The same evaluation again decodes nothing: the leaf, the intermediate and the anchor were kept by their
  // bytes.
  before = x509::certificate_decode_count();
  out = run(c.leaf.der, pool, {c.root.der});
  EXPECT_TRUE(out.trusted) << name(out.code);
  EXPECT_EQ(x509::certificate_decode_count() - before, 0u);

  // 200 entries carrying the intermediate's name under another key: the budget ends the search after 128
  // tries, each disproven from the entry's key bytes, so none of them is decoded (the leaf and the anchor
  // are kept from above).
  std::vector<Bytes> decoys;
  // They carry the right name, so unlike the entries above each is a real candidate and uses up a
  // link attempt.
  for (int i = 0; i < 200; ++i) decoys.push_back(dravik_test::make_cert(ca_spec("Deneme Ara"), stranger, c.root.subject, c.root.key));
  before = x509::certificate_decode_count();
  out = run(c.leaf.der, decoys, {c.root.der});
  EXPECT_EQ(name(out.code), "CHAIN_LINK_DISPROVEN");
  EXPECT_EQ(x509::certificate_decode_count() - before, 0u);
  // Under a leaf never seen before, the leaf alone is decoded.
  const Bytes other_leaf = dravik_test::issue(c.inter, leaf_spec("Başka Yaprak")).der;
  // The counter is read after the new leaf has been issued, so whatever issuing costs is not
  // counted.
  before = x509::certificate_decode_count();
  out = run(other_leaf, decoys, {c.root.der});
  EXPECT_EQ(name(out.code), "CHAIN_LINK_DISPROVEN");
  EXPECT_EQ(x509::certificate_decode_count() - before, 1u);
}

TEST(ChainEvaluate, CheckWithKeyBytesAgreesWithTheFullCheck) {
  // Children signed by ECDSA on three curves and by RSA; each checked against every issuer's key.
  struct Signer {
    std::string name;
    dravik_test::Key key;
  };
  std::vector<Signer> signers;
  signers.push_back({"P-256", dravik_test::make_ec_key("P-256")});
  signers.push_back({"P-384", dravik_test::make_ec_key("P-384")});
  signers.push_back({"P-521", dravik_test::make_ec_key("P-521")});
  signers.push_back({"RSA", dravik_test::make_rsa_key(2048)});
  std::vector<Bytes> issuers;
  for (const Signer& s : signers) issuers.push_back(dravik_test::make_cert(ca_spec("Veren " + s.name), s.key));
  // A second P-256 issuer whose key signed none of the children. It makes the short check answer
  // for a fitting curve with the wrong key, not just for matching pairs.
  issuers.push_back(dravik_test::make_cert(ca_spec("Başka P-256"), dravik_test::make_ec_key("P-256")));
  for (const Signer& s : signers) {
    // The issuer name x matches none of the issuers. Both checks look at the signature alone, so
    // the names play no part here.
    const Bytes child = dravik_test::make_cert(leaf_spec("Çocuk"), dravik_test::make_ec_key(), {{"CN", "x"}}, s.key);
    auto parsed_child = dravik_test::parse(child);
    for (const Bytes& issuer : issuers) {
      auto parsed_issuer = dravik_test::parse(issuer);
      const auto fields = x509::raw_cert_fields(issuer);
      ASSERT_TRUE(fields);
      // The answer is optional: an empty one means that the key bytes did not settle the question
      // and the full check must be used. It must not be read as a failed signature.
      const auto by_key = x509::verify_link_signature_by_key(parsed_child.get(), fields->spki);
      const auto full = x509::verify_link_signature(parsed_child.get(), parsed_issuer.get());
      SCOPED_TRACE(s.name);
      // An answer from the key bytes is the full check's answer; ECDSA children always get one from an EC key.
      if (by_key) {
        EXPECT_EQ(*by_key, full);
      }
      // A child with an RSA signature gets no answer from the key bytes, whichever issuer is
      // tried, and so always needs the full check.
      if (s.name == "RSA") {
        EXPECT_FALSE(by_key);
      }
      // An answer is demanded only where the full check can judge the pair. When that check itself
      // reports that it cannot verify, the short one may stay silent.
      if (s.name != "RSA" && full != x509::SignatureValueCheck::CannotVerify) {
        EXPECT_TRUE(by_key);
      }
    }
  }
  // Bytes that are no key: no answer.
  auto child = dravik_test::parse(dravik_test::make_cert(leaf_spec("Çocuk"), dravik_test::make_ec_key(), {{"CN", "x"}},
                                                         signers[0].key));
  // An empty SEQUENCE and an empty buffer must both come back without an answer, so a caller falls
  // through to decoding.
  EXPECT_FALSE(x509::verify_link_signature_by_key(child.get(), Bytes{0x30, 0x00}));
  EXPECT_FALSE(x509::verify_link_signature_by_key(child.get(), Bytes{}));
}

TEST(ChainEvaluate, EntryThatReadsButDoesNotDecodeIsNoCandidate) {
  SmallChain c;
  // The intermediate with its notBefore turned into a PrintableString: its names and key still read in
  // place, but the certificate no longer decodes.
  Bytes broken = c.inter.der;
  // The two bytes are the tag of a UTCTime and its length of 13 characters. The validity holds
  // notBefore first, so the first occurrence is the one to change.
  const std::size_t at = find_bytes(broken, Bytes{0x17, 0x0D});
  ASSERT_LT(at, broken.size());
  // Only the tag changes and the length stays, so everything after it keeps its offset and the
  // names and the key can still be located.
  broken[at] = 0x13;
  // These two assertions are the premise of the test: the raw reader accepts the bytes and the
  // decoder refuses them. If either changed, the results below would show something else.
  ASSERT_TRUE(x509::raw_cert_fields(broken));
  ASSERT_FALSE(x509::parse_certificate(broken));
  // Alone it leaves no issuer; before the real one it takes no link attempt.
  EXPECT_EQ(name(run(c.leaf.der, {broken}, {c.root.der}).code), "CHAIN_NO_ISSUER_FOUND");
  const std::string log = dravik_test::capture_log("dravik_qes_core::verify::chain=debug", [&] {
    auto out = run(c.leaf.der, {broken, c.inter.der}, {c.root.der});
    std::fprintf(stderr, "RESULT %s %zu\n", name(out.code).c_str(), out.path_len);
  });
  EXPECT_NE(log.find("RESULT trusted 3"), std::string::npos) << log;
  // An entry that was tried and failed would leave a rejection line. None may appear, since the
  // broken entry is dropped before a link attempt is made.
  EXPECT_EQ(log.find("rejected"), std::string::npos) << log;
}

TEST(ChainEvaluate, SixteenCertificatePaths) {
  // root, 14 intermediates, leaf: 16 certificates.
  Issued root = dravik_test::make_root("Kök", kFrom, kTo);
  // The root is at index 0, so cas[i] is the i-th intermediate, issued by cas[i - 1].
  std::vector<Issued> cas{root};
  std::vector<Bytes> pool;
  // Fifteen intermediates, one more than the longest accepted path needs. The extra one stays
  // unused in the first case and adds the seventeenth certificate in the last.
  for (int i = 1; i <= 15; ++i) {
    cas.push_back(dravik_test::issue(cas.back(), ca_spec("Ara " + std::to_string(i))));
    pool.push_back(cas.back().der);
  }
  // Leaf below the 14th intermediate: path of 16 with the root as anchor.
  Issued leaf16 = dravik_test::issue(cas[14], leaf_spec("Yaprak 16"));
  auto ok = run(leaf16.der, pool, {root.der});
  ASSERT_TRUE(ok.trusted) << name(ok.code);
  // Leaf, 14 intermediates and root add up to 1 + 14 + 1 = 16, which is still accepted.
  EXPECT_EQ(ok.path_len, 16u);
  EXPECT_EQ(ok.path.back(), root.der);

  // The same path with the root only in the pool: the sixteenth is not an anchor.
  std::vector<Bytes> pool_with_root = pool;
  // Now the root is an ordinary candidate. The path reaches 16 certificates without meeting an
  // anchor and may not grow further, so the code is about the length and not about a missing
  // issuer.
  pool_with_root.push_back(root.der);
  auto other = dravik_test::make_root("Başka", kFrom, kTo);
  EXPECT_EQ(name(run(leaf16.der, pool_with_root, {other.der}).code), "CHAIN_PATH_TOO_LONG");

  // One more level: the anchor would be the seventeenth.
  Issued leaf17 = dravik_test::issue(cas[15], leaf_spec("Yaprak 17"));
  EXPECT_EQ(name(run(leaf17.der, pool, {root.der}).code), "CHAIN_PATH_TOO_LONG");
}

TEST(ChainEvaluate, UnparsableAnchorsAreCountedAndSkipped) {
  SmallChain c;
  // A complete DER element that is not a certificate, so it is the certificate parser that turns
  // it down.
  const Bytes junk = {0x30, 0x03, 0x02, 0x01, 0x01};
  const std::string log = dravik_test::capture_log("dravik_qes_core::verify::chain=debug", [&] {
    // The junk stands after the good entry in the pool and before it in the anchors. A bad entry
    // must not stop the reading of its list, whichever side the good one is on.
    auto out = run(c.leaf.der, {c.inter.der, junk}, {junk, c.root.der});
    std::fprintf(stderr, "RESULT %s %zu\n", name(out.code).c_str(), out.path_len);
  });
  EXPECT_NE(log.find("RESULT trusted 3"), std::string::npos) << log;
  EXPECT_NE(log.find("1 of 2 trusted-root DER file(s) failed to parse"), std::string::npos) << log;
  // The expected numbers follow from the call: two entries were given on each side and one of each
  // parses. The first pair counts the pool passed in, the second the anchors.
  EXPECT_NE(log.find("embedded_ders=2 parsed_ok=1; trusted_ders=2 parsed_ok=1"), std::string::npos) << log;
  EXPECT_NE(log.find("IS a trusted anchor"), std::string::npos);
  EXPECT_NE(log.find("(signature verified)"), std::string::npos);
}

TEST(ChainEvaluate, NoIssuerLineNamesThePool) {
  SmallChain c;
  // Captured at warn level, so these lines have to be visible without debug logging.
  const std::string log = dravik_test::capture_log("dravik_qes_core::verify::chain=warn", [&] {
    (void)run(c.leaf.der, {c.root.der}, {});
  });
  EXPECT_NE(log.find("no issuer found for cert"), std::string::npos) << log;
  // The given certificate, then every built-in intermediate.
  const std::string pool_size = std::to_string(1 + v::embedded_sub_cas().size());
  EXPECT_NE(log.find("pool has " + pool_size + " certs with subject DNs: [\""), std::string::npos) << log;
  EXPECT_NE(log.find("FINAL — Untrusted (CHAIN_NO_ISSUER_FOUND) after 0 link attempt(s)"), std::string::npos) << log;
  // Names stay out of the log: only short identifiers.
  EXPECT_EQ(log.find("Deneme"), std::string::npos);
}

TEST(ChainEvaluate, LeafValidityIsReportedEvenOnFailure) {
  Issued root = dravik_test::make_root("Kök", kFrom, kTo);
  CertSpec spec = leaf_spec("Yaprak");
  spec.not_before = utc(2027, 1, 1);
  spec.not_after = utc(2028, 1, 1);
  Issued leaf = dravik_test::issue(root, spec);
  // No anchors and no pool are given, so the search fails in these three calls, and the leaf's
  // validity must be filled in all the same.
  EXPECT_EQ(run(leaf.der, {}, {}, utc(2026, 1, 1)).leaf_validity, LeafValidity::NotYetValid);
  // The moment of notAfter itself still counts as valid; the next line moves one second further
  // and gets Expired.
  EXPECT_EQ(run(leaf.der, {}, {}, utc(2028, 1, 1)).leaf_validity, LeafValidity::Valid);
  EXPECT_EQ(run(leaf.der, {}, {}, utc(2028, 1, 1) + 1).leaf_validity, LeafValidity::Expired);
  // The leaf ended in 2028 and the evaluation is in 2029, yet the path is trusted. A caller that
  // needs a currently valid leaf must look at leaf_validity as well as trusted.
  auto trusted = run(leaf.der, {}, {root.der}, utc(2029, 1, 1));
  EXPECT_TRUE(trusted.trusted);  // the leaf's own period does not stop the search
  EXPECT_EQ(trusted.leaf_validity, LeafValidity::Expired);

  // notAfter before notBefore: a time before notBefore is still NOT_YET_VALID.
  CertSpec odd = leaf_spec("Ters");
  odd.not_before = utc(2030, 1, 1);
  odd.not_after = utc(2025, 1, 1);
  Issued odd_leaf = dravik_test::issue(root, odd);
  // In 2027 this leaf is both before its notBefore of 2030 and after its notAfter of 2025. The
  // expected answer fixes the order of the comparisons: notBefore is looked at first.
  EXPECT_EQ(run(odd_leaf.der, {}, {}, utc(2027, 1, 1)).leaf_validity, LeafValidity::NotYetValid);
}

// The chain cases side by side with the OpenSSL verifier (default purpose, so only the path, its
// signatures, CA flags, path lengths, periods and critical extensions are judged on both sides).
TEST(ChainEvaluate, AgreesWithOpensslVerify) {
  struct Case {
    std::string label;
    Bytes leaf;
    std::vector<Bytes> pool;
    Bytes root;
    // The two expectations are kept apart because the verifiers are allowed to differ; an absent
    // code here means that the search trusts the chain.
    std::optional<ChainCode> ours;
    bool openssl_accepts;
  };
  Issued root = dravik_test::make_root("Kök", kFrom, kTo);
  Issued inter = dravik_test::issue(root, ca_spec("Ara"));
  Issued expired = dravik_test::issue(root, ca_spec("Eski Ara", -1, kFrom, utc(2026, 1, 1)));
  CertSpec not_ca_spec = ca_spec("CA Olmayan Ara");
  // An empty extension list leaves the intermediate without basicConstraints, although its name,
  // signature and period are in order.
  not_ca_spec.extensions = {};
  Issued not_ca = dravik_test::issue(root, not_ca_spec);
  CertSpec crl_only_spec = ca_spec("Yalnız CRL Ara");
  crl_only_spec.extensions = {{"basicConstraints", "critical,CA:TRUE"}, {"keyUsage", "critical,cRLSign"}};
  Issued crl_only = dravik_test::issue(root, crl_only_spec);
  Issued b = dravik_test::issue(root, ca_spec("Ara B", 0));
  Issued a = dravik_test::issue(b, ca_spec("Ara A", 0));
  Issued impostor_root = dravik_test::make_root("Kök", kFrom, kTo);  // same name, another key
  // Its issuer name equals the real root's subject, but the signature was made with the other
  // root's key. The link is found by name and then fails on the signature.
  Issued forged = dravik_test::issue(impostor_root, ca_spec("Sahte Ara"));
  CertSpec critical_spec = ca_spec("Kritik Ara");
  critical_spec.extensions.push_back({"1.3.6.1.4.1.99999.1", "critical,DER:0500"});
  Issued critical = dravik_test::issue(root, critical_spec);
  Issued self_signed = dravik_test::self_sign(leaf_spec("Kendinden İmzalı"));
  Issued old_root = dravik_test::make_root("Süresi Dolmuş Kök", kFrom, utc(2026, 1, 1));
  Issued under_old = dravik_test::issue(old_root, ca_spec("Eski Kökün Arası"));

  // Issues an ordinary leaf under the given CA and returns just its DER, so each case differs only
  // in the certificates above the leaf.
  auto leaf_under = [](const Issued& issuer) { return dravik_test::issue(issuer, leaf_spec("Yaprak")).der; };
  const std::vector<Case> cases = {
      {"leaf, intermediate, root", leaf_under(inter), {inter.der}, root.der, std::nullopt, true},
      {"intermediate out of its period", leaf_under(expired), {expired.der}, root.der,
       ChainCode::IssuerOutOfValidity, false},
      {"intermediate without basicConstraints", leaf_under(not_ca), {not_ca.der}, root.der, ChainCode::IssuerNotCa,
       false},
      {"intermediate keyUsage without keyCertSign", leaf_under(crl_only), {crl_only.der}, root.der,
       ChainCode::IssuerNotCa, false},
      {"pathLenConstraint 0 above another CA", leaf_under(a), {a.der, b.der}, root.der, ChainCode::PathLenExceeded,
       false},
      {"pathLenConstraint 0 right above the leaf", leaf_under(b), {b.der}, root.der, std::nullopt, true},
      {"intermediate signed by another key of the root's name", leaf_under(forged), {forged.der}, root.der,
       ChainCode::LinkDisproven, false},
      {"unknown critical extension on the intermediate", leaf_under(critical), {critical.der}, root.der,
       ChainCode::UnhandledCriticalExtension, false},
      {"intermediate missing", leaf_under(inter), {}, root.der, ChainCode::NoIssuerFound, false},
      {"self-signed leaf that is not the anchor", self_signed.der, {}, root.der, ChainCode::SelfSignedNotAnchor,
       false},
      // The one difference: a self-signed anchor's own period is not examined here, OpenSSL checks it.
      {"anchor past its period", leaf_under(under_old), {under_old.der}, old_root.der, std::nullopt, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.label);
    auto out = run(tc.leaf, tc.pool, {tc.root});
    EXPECT_EQ(name(out.code), name(tc.ours));

    // A new directory per case: the file names repeat, and a file left from one case must not
    // reach the next.
    dravik_test::TempDir dir;
    dravik_test::write_file(dir / "root.pem", dravik_test::to_pem(tc.root));
    dravik_test::write_file(dir / "leaf.pem", dravik_test::to_pem(tc.leaf));
    std::string pool_pem;
    for (const auto& p : tc.pool) pool_pem += dravik_test::to_pem(p);
    dravik_test::write_file(dir / "pool.pem", pool_pem);
    // Without a purpose argument the tool applies no check of the leaf's intended use. The fixed
    // time matches the default time of run, so both sides judge the same moment.
    std::vector<std::string> argv = {"/usr/bin/openssl", "verify", "-attime", std::to_string(kNow), "-CAfile",
                                     (dir / "root.pem").string()};
    // The intermediates are offered as untrusted certificates, usable for building the path but
    // not for ending it. This mirrors the role of the pool in the search.
    if (!tc.pool.empty()) {
      argv.push_back("-untrusted");
      argv.push_back((dir / "pool.pem").string());
    }
    argv.push_back((dir / "leaf.pem").string());
    auto r = dravik_test::run_command(argv);
    // Only acceptance is compared. The tool's reason for a refusal is printed when the check fails
    // but is not matched against our code.
    EXPECT_EQ(r.exit_code == 0, tc.openssl_accepts) << r.out;
  }
}

TEST(ChainCodeName, EveryCodeHasItsText) {
  const std::vector<std::string> expected = {
      "CHAIN_NO_ISSUER_FOUND",        "CHAIN_SELF_SIGNED_NOT_ANCHOR",       "CHAIN_LINK_UNVERIFIABLE",
      "CHAIN_LINK_DISPROVEN",         "CHAIN_ISSUER_NOT_CA",                "CHAIN_PATH_LEN_EXCEEDED",
      "CHAIN_ISSUER_OUT_OF_VALIDITY", "CHAIN_UNHANDLED_CRITICAL_EXTENSION", "LEAF_KEY_USAGE_NOT_SIGNING",
      "LEAF_EXT_KEY_USAGE_NOT_PERMITTED", "CHAIN_PATH_TOO_LONG",            "CHAIN_DISTRUSTED_CERTIFICATE"};
  // The index is cast to the enum, so the list has to follow the enumerators in order, starting at
  // 0. A code inserted in the middle shifts those after it and must be inserted at the same place
  // here.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(v::chain_code_name(static_cast<ChainCode>(i)), expected[i]);
  }
}

TEST(EvaluateCertChain, SourceOfTheAnchor) {
  SmallChain c;
  Issued user_root = dravik_test::make_root("Kullanıcı Kökü", kFrom, kTo);
  Issued user_leaf = dravik_test::issue(user_root, leaf_spec("Kullanıcı"));
  const std::vector<Bytes> embedded = {c.root.der};
  // The result says where the anchor came from: 0 for the embedded list, 1 for the user's list, 2
  // when the chain is not trusted.
  EXPECT_EQ(v::evaluate_cert_chain(c.leaf.der, {c.inter.der}, embedded, {user_root.der}, kNow), 0);
  EXPECT_EQ(v::evaluate_cert_chain(user_leaf.der, {}, embedded, {user_root.der}, kNow), 1);
  // In both lists: the embedded one decides.
  EXPECT_EQ(v::evaluate_cert_chain(c.leaf.der, {c.inter.der}, embedded, {c.root.der}, kNow), 0);
  // The same leaf gave 1 above; without the user's root no path is left, and the result turns to
  // 2.
  EXPECT_EQ(v::evaluate_cert_chain(user_leaf.der, {}, embedded, {}, kNow), 2);
  const Bytes junk = {0x01, 0x02, 0x03};
  // A leaf that does not parse is reported like an untrusted one, so a caller cannot tell the two
  // apart by this number.
  EXPECT_EQ(v::evaluate_cert_chain(junk, {}, embedded, {user_root.der}, kNow), 2);
  // Timestamp-only leaves are refused in the signing mode used here.
  Issued tsa = dravik_test::issue(c.inter, leaf_spec("TSA", {{"extendedKeyUsage", "critical,timeStamping"}}));
  EXPECT_EQ(v::evaluate_cert_chain(tsa.der, {c.inter.der}, embedded, {}, kNow), 2);
}

TEST(CertReaders, KeyUsageBits) {
  struct Case {
    Bytes value;
    std::optional<std::uint16_t> expect;
  };
  // Bit n of the named-bit list, counted from the most significant bit of the first content byte,
  // becomes 1 << n in the result. In the second case the content byte 0x06 has bits 5 and 6 set,
  // which gives 0x0020 + 0x0040 = 0x0060. A second content byte starts at bit 8, the highest one
  // kept, so 0xff there leaves 0x0100.
  const std::vector<Case> cases = {
      {{0x03, 0x02, 0x06, 0xc0}, 0x0003},              // digitalSignature, nonRepudiation
      {{0x03, 0x02, 0x01, 0x06}, 0x0060},              // keyCertSign, cRLSign
      {{0x03, 0x03, 0x07, 0x80, 0x80}, 0x0101},        // digitalSignature, decipherOnly
      {{0x03, 0x03, 0x00, 0x00, 0xff}, 0x0100},        // 16 bits: bits above 8 dropped
      {{0x03, 0x01, 0x00}, 0x0000},                    // empty
      {{0x03, 0x04, 0x00, 0x80, 0x00, 0x00}, std::nullopt},  // 24 bits
      {{0x03, 0x02, 0x08, 0x80}, std::nullopt},        // unused-bit count above 7
      {{0x03, 0x02, 0x07, 0x80, 0x00}, std::nullopt},  // bytes after it
      {{0x04, 0x02, 0x07, 0x80}, std::nullopt},        // OCTET STRING
      {{0x03, 0x01, 0x01}, std::nullopt},              // unused bits without content
  };
  // Comparing the optionals also separates an empty bit string, which reads as 0, from a value
  // that cannot be read.
  for (const auto& tc : cases) EXPECT_EQ(x509::key_usage_bits(tc.value), tc.expect);
}

TEST(CertReaders, NamesIdentitiesAndExtensions) {
  SmallChain c;
  auto leaf = dravik_test::parse(c.leaf.der);
  auto root = dravik_test::parse(c.root.der);
  EXPECT_EQ(x509::name_common_name(X509_get_subject_name(leaf.get())), "Ayşe Yılmaz");
  EXPECT_EQ(x509::cert_short_id(leaf.get()).size(), 8u);
  // Two separate parses of the same bytes must give the same identifier, so it can be used to
  // follow a certificate through the log.
  EXPECT_EQ(x509::cert_short_id(leaf.get()), x509::cert_short_id(dravik_test::parse(c.leaf.der).get()));
  EXPECT_NE(x509::cert_short_id(leaf.get()), x509::cert_short_id(root.get()));
  // The short form of a name must agree whether it is read as the issuer of the leaf or as the
  // subject of the intermediate, or the two could not be matched by it.
  EXPECT_EQ(x509::dn_short_id(X509_get_issuer_name(leaf.get())),
            x509::dn_short_id(X509_get_subject_name(dravik_test::parse(c.inter.der).get())));
  EXPECT_TRUE(x509::is_self_issued(root.get()));
  EXPECT_FALSE(x509::is_self_issued(leaf.get()));
  EXPECT_FALSE(x509::cert_identity_from_der(Bytes{1, 2, 3}));
  auto id = x509::cert_identity_from_der(c.root.der);
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, x509::cert_identity(root.get()));
  auto bc = x509::basic_constraints(root.get());
  ASSERT_TRUE(bc);
  EXPECT_TRUE(bc->ca);
  // The root carries no path-length limit, and that has to stay distinguishable from a limit of 0.
  EXPECT_FALSE(bc->path_len);
  EXPECT_FALSE(x509::find_extension(leaf.get(), "2.5.29.37"));
  EXPECT_TRUE(x509::find_extension(leaf.get(), "2.5.29.15"));
  // A parse that leaves bytes behind is refused.
  Bytes trailing = c.leaf.der;
  trailing.push_back(0);
  EXPECT_FALSE(x509::parse_certificate(trailing));

  // commonName: a BMPString is passed over for the next commonName.
  CertSpec spec = leaf_spec("x");
  spec.subject = {{"O", "Kurum"}};
  auto key = dravik_test::make_ec_key();
  Bytes cert = dravik_test::make_cert(spec, key);
  auto parsed = dravik_test::parse(cert);
  // The pointer belongs to the parsed certificate and must not be freed. Entries added through it
  // change the name in place, and the later lookup through the same pointer sees them.
  X509_NAME* n = X509_get_subject_name(parsed.get());
  EXPECT_FALSE(x509::name_common_name(n));
  // The length of 4 is given explicitly because the text contains zero bytes, at which a computed
  // length would stop. The position -1 appends, so this entry comes before the UTF-8 one added
  // next.
  X509_NAME_add_entry_by_txt(n, "CN", V_ASN1_BMPSTRING, reinterpret_cast<const unsigned char*>("\0A\0B"), 4, -1, 0);
  X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("İkinci"), -1, -1, 0);
  EXPECT_EQ(x509::name_common_name(n), "İkinci");
}

TEST(CertReaders, RawFieldsEqualTheDecodedOnes) {
  SmallChain c;
  CertSpec rsa_spec = leaf_spec("RSA imzacı");
  // An RSA key in a certificate signed by an EC key, and below a P-384 key: the raw reader has to
  // find the key whatever its type and size.
  const Bytes rsa = dravik_test::make_cert(rsa_spec, dravik_test::make_rsa_key(2048), c.inter.subject, c.inter.key);
  const Bytes p384 = dravik_test::make_cert(ca_spec("P-384"), dravik_test::make_ec_key("P-384"));
  for (const Bytes& der : {c.root.der, c.inter.der, c.leaf.der, rsa, p384}) {
    auto fields = x509::raw_cert_fields(der);
    ASSERT_TRUE(fields);
    auto parsed = dravik_test::parse(der);
    // The raw fields are views into the DER, so they are copied for the comparison and are valid
    // only while der exists.
    EXPECT_EQ(Bytes(fields->subject.begin(), fields->subject.end()), x509::name_der(X509_get_subject_name(parsed.get())));
    EXPECT_EQ(Bytes(fields->spki.begin(), fields->spki.end()), x509::spki_der(parsed.get()));
    EXPECT_EQ(x509::short_id_of(der), x509::cert_short_id(parsed.get()));
  }
  // Bytes that are not one strict certificate: read by decoding instead.
  Bytes trailing = c.leaf.der;
  trailing.push_back(0);
  Bytes truncated(c.leaf.der.begin(), c.leaf.der.end() - 1);
  Bytes long_form = c.leaf.der;  // the outer length written with one more length byte than needed
  // 0x82 means that two length bytes follow. The rewrite below relies on that form, so it is
  // checked first.
  ASSERT_EQ(long_form[1], 0x82);
  // A leading zero byte and a count of three leave the length value as it was. Only the encoding
  // is longer than necessary, which DER does not allow.
  long_form.insert(long_form.begin() + 2, 0x00);
  long_form[1] = 0x83;
  Bytes padded = c.leaf.der;  // a BIT STRING of the key with a nonzero unused bit
  auto fields = x509::raw_cert_fields(c.leaf.der);
  ASSERT_TRUE(fields);
  // The view points into the leaf's own bytes, so pointer subtraction gives its offset; adding its
  // size gives the first position after the key.
  const std::size_t spki_end =
      static_cast<std::size_t>(fields->spki.data() - c.leaf.der.data()) + fields->spki.size();
  // The search is cut off at the end of the key, so a match cannot come from the signature. The
  // pattern is a BIT STRING of 0x42 = 66 bytes: one count byte and a 65-byte uncompressed P-256
  // point.
  const std::size_t bits_at = find_bytes(Bytes(c.leaf.der.begin(), c.leaf.der.begin() + static_cast<std::ptrdiff_t>(spki_end)), Bytes{0x03, 0x42, 0x00});
  ASSERT_LT(bits_at, spki_end);
  // Declares one unused bit, and the next line sets exactly that bit. DER requires unused bits to
  // be zero, so the strict reader has to refuse the result.
  padded[bits_at + 2] = 0x01;
  padded[spki_end - 1] |= 0x01;
  for (const Bytes& bad : {trailing, truncated, long_form, padded, Bytes{}, Bytes{0x30, 0x00}}) {
    EXPECT_FALSE(x509::raw_cert_fields(bad));
  }
}

TEST(CertReaders, BasicConstraintsPathLength) {
  auto key = dravik_test::make_ec_key();
  struct Case {
    std::string value;
    // Two levels of absence: the outer one means that the extension cannot be read, the inner one
    // that it was read and holds no path length.
    std::optional<std::optional<int>> expect;  // outer absent: does not decode
  };
  // 255 is the largest length accepted and 256 the first one refused. The last case is an empty
  // SEQUENCE, which decodes with cA at its default of false and no length.
  const std::vector<Case> cases = {
      {"critical,CA:TRUE,pathlen:0", std::optional<int>(0)},
      {"critical,CA:TRUE,pathlen:255", std::optional<int>(255)},
      {"critical,CA:TRUE,pathlen:256", std::nullopt},
      {"critical,DER:3000", std::optional<int>()},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.value);
    CertSpec spec = ca_spec("Ara");
    spec.extensions = {{"basicConstraints", tc.value}};
    if (tc.value.starts_with("critical,DER")) spec.extensions = {{"2.5.29.19", tc.value}};
    auto cert = dravik_test::parse(dravik_test::make_cert(spec, key));
    auto bc = x509::basic_constraints(cert.get());
    // The certificate itself was parsed just before; only the reading of this extension fails when
    // the length is out of range.
    if (tc.value.ends_with("256")) {
      EXPECT_FALSE(bc);
      continue;
    }
    ASSERT_TRUE(bc);
    ASSERT_TRUE(tc.expect);
    if (*tc.expect) {
      // The optional is compared with a plain number, so an absent length fails here even when 0
      // is expected.
      EXPECT_EQ(bc->path_len, **tc.expect);
    } else {
      EXPECT_FALSE(bc->path_len);
      EXPECT_FALSE(bc->ca);
    }
  }
}

}  // namespace
