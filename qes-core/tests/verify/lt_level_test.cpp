// Long-term evidence of chains and timestamp authorities, the signature-timestamp token of a CMS signature,
// over PKIs and tokens made with the openssl command and in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <openssl/cms.h>

#include "cms/openssl_cms.h"
#include "kit/cert_factory.h"
#include "support/temp_dir.h"
#include "support/revocation_pki.h"
#include "verify/lt_level.h"
#include "verify/timestamp_token.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace t = dravik_test;
using t::Bytes;
using t::CertSpec;
using t::CrlEntrySpec;
using t::CrlSpec;
using t::Issued;
using t::OcspSingleSpec;
using t::OcspSpec;
using t::OcspStatus;

// Checks how revocation evidence is counted for a certificate path and for the signer of a
// timestamp token, and how such tokens are checked and read out of CMS signatures. Chain issues a
// root, an intermediate and a leaf and makes CRLs and OCSP answers for them; TsaSetup gives that
// leaf the extensions of a timestamp authority and has openssl sign tokens with it. The tokens go
// straight to the checks, or as unsigned attributes into a CMS with two signers. Certificates,
// evidence and evaluation share this one clock reading, so their windows always fit together.
const std::int64_t kNow = static_cast<std::int64_t>(std::time(nullptr));
const std::int64_t kDay = 86400;

// The root's initializer runs before the constructor body, which needs it to issue the
// intermediate and then the leaf. The validity windows nest: 30 days back to 365 ahead for the
// root, 20 to 300 for the intermediate, 10 to 200 for the leaf, so all three are valid at kNow.
struct Chain {
  Issued root = t::make_root("LT Kok", kNow - 30 * kDay, kNow + 365 * kDay);
  Issued inter;
  Issued leaf;
  Chain(std::vector<std::pair<std::string, std::string>> leaf_exts = t::leaf_extensions()) {
    CertSpec c;
    c.subject = {{"O", "Deneme"}, {"CN", "LT Ara"}};
    c.not_before = kNow - 20 * kDay;
    c.not_after = kNow + 300 * kDay;
    c.extensions = t::ca_extensions();
    inter = t::issue(root, c);
    CertSpec l;
    l.subject = {{"C", "TR"}, {"CN", "LT Yaprak"}};
    l.not_before = kNow - 10 * kDay;
    l.not_after = kNow + 200 * kDay;
    l.extensions = std::move(leaf_exts);
    leaf = t::issue(inter, l);
  }
  // The window runs from a minute ago to a day ahead, so kNow falls inside it. Status is left at
  // the default of OcspSingleSpec, and the spec keeps only a pointer to the issuer, which outlives
  // the build call here.
  Bytes good_ocsp(const Issued& cert, const Issued& issuer) const {
    OcspSingleSpec s;
    s.serial = t::serial_of(cert.der);
    s.issuer = &issuer;
    s.this_update = kNow - 60;
    s.next_update = kNow + kDay;
    OcspSpec spec;
    spec.produced_at = kNow - 60;
    spec.singles = {s};
    return t::build_ocsp(issuer, spec);
  }
  // Differs from revoked_crl only in the reason code, 6 (certificateHold) instead of 1. A hold can
  // be lifted again, so the rows below expect it to leave the evidence incomplete, while a final
  // revocation counts as evidence.
  Bytes hold_crl(const Issued& issuer, const Issued& cert) const {
    return t::build_crl(issuer, CrlSpec{kNow - 60, kNow + kDay, {CrlEntrySpec{t::serial_of(cert.der), kNow - 3600, 6, {}}}, {}});
  }
  Bytes revoked_crl(const Issued& issuer, const Issued& cert) const {
    return t::build_crl(issuer, CrlSpec{kNow - 60, kNow + kDay, {CrlEntrySpec{t::serial_of(cert.der), kNow - 3600, 1, {}}}, {}});
  }
  // No entries at all: a certificate that is absent from its issuer's current CRL counts as
  // covered.
  Bytes good_crl(const Issued& issuer) const { return t::build_crl(issuer, CrlSpec{kNow - 60, kNow + kDay, {}, {}}); }
};

TEST(LtLevel, RevocationForChainCases) {
  const Chain c;
  const Issued self = t::make_root("Kendinden", kNow - kDay, kNow + kDay);
  struct Row {
    std::string name;
    // Leaf first, then each issuer in turn, so an anchor stands last.
    std::vector<Bytes> path;
    bool trusted;
    // Filled in the order certificates, CRLs, OCSP answers.
    v::SignerEvidence evidence;
    v::LtResult expected;
  };
  // An expected pair is the number of certificates that need evidence and whether all of them have
  // it. A trusted path leaves out its anchor, so three certificates give 2 and a lone anchor gives
  // 0, which is complete. An untrusted path leaves out its last certificate only when that is
  // self-issued: leaf, intermediate and root give 2, but leaf and intermediate also give 2, and
  // there the root's CRL does not help because the root is not in the path.
  const std::vector<Row> rows = {
      {"empty path", {}, true, {}, {0, true}},
      {"a trusted self-signed anchor alone", {self.der}, true, {}, {0, true}},
      {"trusted chain, both covered", {c.leaf.der, c.inter.der, c.root.der}, true,
       {{}, {c.good_crl(c.root)}, {c.good_ocsp(c.leaf, c.inter)}}, {2, true}},
      {"trusted chain, the intermediate on hold", {c.leaf.der, c.inter.der, c.root.der}, true,
       {{}, {c.hold_crl(c.root, c.inter)}, {c.good_ocsp(c.leaf, c.inter)}}, {2, false}},
      {"trusted chain, the leaf revoked", {c.leaf.der, c.inter.der, c.root.der}, true,
       {{}, {c.good_crl(c.root), c.revoked_crl(c.inter, c.leaf)}, {}}, {2, true}},
      {"trusted chain, nothing for the intermediate", {c.leaf.der, c.inter.der, c.root.der}, true,
       {{}, {}, {c.good_ocsp(c.leaf, c.inter)}}, {2, false}},
      {"untrusted, ends in a self-issued certificate", {c.leaf.der, c.inter.der, c.root.der}, false,
       {{}, {c.good_crl(c.root)}, {c.good_ocsp(c.leaf, c.inter)}}, {2, true}},
      {"untrusted, ends below its issuer: every certificate needs evidence", {c.leaf.der, c.inter.der}, false,
       {{}, {c.good_crl(c.root)}, {c.good_ocsp(c.leaf, c.inter)}}, {2, false}},
      {"untrusted, ends in an unreadable certificate", {c.leaf.der, Bytes{1, 2, 3}}, false,
       {{}, {}, {c.good_ocsp(c.leaf, c.inter)}}, {2, false}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const v::LtResult got = v::lt_revocation_for_chain(r.path, r.trusted, r.evidence, kNow);
    EXPECT_EQ(got.count, r.expected.count);
    EXPECT_EQ(got.complete, r.expected.complete);
  }
}

// A token from `openssl ts -reply` by a TSA under an intermediate.
struct TsaSetup {
  t::TempDir dir;
  // openssl signs timestamps only with a certificate whose extended key usage is critical and
  // holds timeStamping alone, so the ordinary leaf extensions would not do.
  Chain chain{{{"basicConstraints", "critical,CA:FALSE"},
               {"keyUsage", "critical,digitalSignature"},
               {"extendedKeyUsage", "critical,timeStamping"}}};
  // Returns the bare token rather than the response around it, or empty bytes when the query
  // fails. Each call overwrites tok.der, so the file matches only the latest token.
  Bytes token(bool with_cert) {
    t::write_file(dir / "tsa.pem", t::to_pem(chain.leaf.der));
    t::write_file(dir / "tsa.key", t::key_pem(chain.leaf.key));
    // The query names no policy, so the default one is used, and its sha256 digest has to be
    // listed under digests or openssl rejects the request.
    t::write_file(dir / "tsa.cnf",
                  "[ tsa ]\ndefault_tsa = t1\n[ t1 ]\nserial = " + (dir / "serial").string() +
                      "\nsigner_digest = sha256\ndefault_policy = 1.2.3.4.1\ndigests = sha256\n"
                      "ess_cert_id_alg = sha256\n");
    // openssl raises the number in this file with each reply; writing it anew makes every call
    // start from the same serial.
    t::write_file(dir / "serial", "01\n");
    t::write_file(dir / "data.txt", "uzun vadeli");
    std::vector<std::string> query = {"openssl", "ts", "-query", "-data", dir / "data.txt", "-sha256", "-out", dir / "q.tsq"};
    // Inserted before the last two arguments, so that -out stays next to its path. The option asks
    // for the signer's certificate inside the token; without it the token carries none.
    if (with_cert) query.insert(query.end() - 2, "-cert");
    if (t::run_command(query).exit_code != 0) return {};
    return t::openssl_output({"openssl", "ts", "-reply", "-config", dir / "tsa.cnf", "-queryfile", dir / "q.tsq",
                              "-inkey", dir / "tsa.key", "-signer", dir / "tsa.pem", "-token_out", "-out",
                              dir / "tok.der"},
                             dir / "tok.der");
  }
};

TEST(LtLevel, TimestampAuthorityUnderAnIntermediate) {
  TsaSetup s;
  const Chain& c = s.chain;
  const Bytes tok = s.token(true);
  ASSERT_FALSE(tok.empty());
  const std::vector<Bytes> anchors = {c.root.der};
  const v::SignerEvidence full{{c.inter.der}, {c.good_crl(c.root)}, {c.good_ocsp(c.leaf, c.inter)}};
  // The token embeds only the leaf, so the intermediate has to come from the evidence and the root
  // from the anchors.
  auto chain = v::evaluate_tsa_chain(tok, full.certificates, {}, anchors, kNow);
  ASSERT_TRUE(chain);
  EXPECT_TRUE(chain->trusted);
  EXPECT_EQ(chain->path, (std::vector<Bytes>{c.leaf.der, c.inter.der, c.root.der}));
  EXPECT_EQ(v::evaluate_tsa_validation(tok, full, {}, anchors, kNow), (v::LtResult{2, true}));
  // The intermediate also reachable through the extra certificates instead of the evidence.
  const v::SignerEvidence no_certs{{}, full.crls, full.ocsps};
  EXPECT_EQ(v::evaluate_tsa_validation(tok, no_certs, {c.inter.der}, anchors, kNow), (v::LtResult{2, true}));
  // The leaf still has its OCSP answer, but nothing speaks for the intermediate: the count stays 2
  // and only completeness is lost.
  const v::SignerEvidence no_crl{{c.inter.der}, {}, full.ocsps};
  EXPECT_EQ(v::evaluate_tsa_validation(tok, no_crl, {}, anchors, kNow), (v::LtResult{2, false}));
  // A token without its certificate, and nothing to find it in: one certificate without evidence.
  const Bytes bare = s.token(false);
  ASSERT_FALSE(bare.empty());
  EXPECT_FALSE(v::evaluate_tsa_chain(bare, {}, {}, anchors, kNow));
  // An unidentified signer counts as one uncovered certificate. A result of 0 would read as
  // complete, as it does for an empty path.
  EXPECT_EQ(v::evaluate_tsa_validation(bare, {}, {}, anchors, kNow), (v::LtResult{1, false}));
  EXPECT_EQ(v::evaluate_tsa_validation(Bytes{0x30, 0x00}, full, {}, anchors, kNow), (v::LtResult{1, false}));
}

TEST(TimestampToken, SignatureCheckCodesAndCertificates) {
  TsaSetup s;
  const Bytes tok = s.token(true);
  ASSERT_FALSE(tok.empty());
  EXPECT_EQ(v::cms_collect_certificates(tok), (std::vector<Bytes>{s.chain.leaf.der}));
  // The cases here fix the codes: 0 for a signature that holds, 1 for a readable token whose
  // content no longer matches, 2 for bytes that are no token. The certificate comes back with 0
  // and 1, not with 2.
  auto sound = v::verify_timestamp_signature(tok, {});
  EXPECT_EQ(sound.code, 0);
  EXPECT_EQ(sound.tsa_cert, s.chain.leaf.der);
  // The TSTInfo is the eContent: altering one byte of it breaks the digest but keeps the certificate.
  auto tst = v::tst_info_from_token(tok);
  ASSERT_TRUE(tst);
  Bytes broken = tok;
  auto at = std::search(broken.begin(), broken.end(), tst->begin(), tst->end());
  // Must stop the test here, since the next statement writes through this position. It flips the
  // lowest bit of the last TSTInfo byte, which leaves the enclosing lengths intact, so the token
  // still parses.
  ASSERT_NE(at, broken.end());
  *(at + static_cast<std::ptrdiff_t>(tst->size()) - 1) ^= 0x01;
  auto bad = v::verify_timestamp_signature(broken, {});
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.tsa_cert, s.chain.leaf.der);
  auto none = v::verify_timestamp_signature(Bytes{0x30, 0x00}, {});
  EXPECT_EQ(none.code, 2);
  EXPECT_FALSE(none.tsa_cert);
  EXPECT_TRUE(v::cms_collect_certificates(Bytes{1, 2}).empty());
}

// Adds tokens[i] to the signer at position i of the input and encodes the result again. An empty
// optional skips that signer, tokens beyond the last signer are ignored, and unreadable input
// gives empty bytes. Unsigned attributes lie outside what a signer signs.
Bytes with_tokens(const Bytes& cms_der, const std::vector<std::optional<Bytes>>& tokens) {
  // d2i moves this pointer past what it has read, so it cannot be the vector's own.
  const unsigned char* p = cms_der.data();
  std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
      d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(cms_der.size())), CMS_ContentInfo_free);
  if (!cms) return {};
  STACK_OF(CMS_SignerInfo)* sis = CMS_get0_SignerInfos(cms.get());
  for (std::size_t i = 0; i < tokens.size() && static_cast<int>(i) < sk_CMS_SignerInfo_num(sis); ++i) {
    if (!tokens[i]) continue;
    // For V_ASN1_SEQUENCE openssl stores the complete encoding, tag and length included, so the
    // token goes in as it is.
    CMS_unsigned_add1_attr_by_txt(sk_CMS_SignerInfo_value(sis, static_cast<int>(i)), "1.2.840.113549.1.9.16.2.14",
                                  V_ASN1_SEQUENCE, tokens[i]->data(), static_cast<int>(tokens[i]->size()));
  }
  unsigned char* out = nullptr;
  const int len = i2d_CMS_ContentInfo(cms.get(), &out);
  Bytes der(out, out + len);
  OPENSSL_free(out);
  return der;
}

// The token on the SignerInfo that comes first in the encoding, as openssl reads it (SET OF SignerInfo is
// written sorted, so the order of adding says nothing).
std::optional<Bytes> first_signer_token(const Bytes& cms_der) {
  const unsigned char* p = cms_der.data();
  std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
      d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(cms_der.size())), CMS_ContentInfo_free);
  if (!cms) return std::nullopt;
  CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
  std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> oid(OBJ_txt2obj("1.2.840.113549.1.9.16.2.14", 1),
                                                                ASN1_OBJECT_free);
  // Searching from -1 starts at the first attribute; a negative result means the signer has none
  // of this type.
  const int at = CMS_unsigned_get_attr_by_OBJ(si, oid.get(), -1);
  if (at < 0) return std::nullopt;
  ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(si, at), 0);
  unsigned char* out = nullptr;
  // Writes the value with its own tag and no wrapper, so the result can be compared with the
  // token's bytes.
  const int len = i2d_ASN1_TYPE(value, &out);
  Bytes der(out, out + len);
  OPENSSL_free(out);
  return der;
}

TEST(TimestampToken, SignatureTimestampTokenOfTheFirstSigner) {
  TsaSetup s;
  const Bytes tok = s.token(true);
  ASSERT_FALSE(tok.empty());
  // -token_out wrote the token itself: the attribute value must come back byte for byte.
  const std::string file_token = t::read_file(s.dir / "tok.der");
  ASSERT_EQ(Bytes(file_token.begin(), file_token.end()), tok);
  // Has to come after the file comparison, because this call overwrites tok.der.
  const Bytes other = s.token(false);
  auto a = t::openssl_pki(s.dir.path(), "a", "ec:P-256");
  auto b = t::openssl_pki(s.dir.path(), "b", "ec:P-256");
  t::write_file(s.dir / "content.txt", "iki imzaci");
  const Bytes two = t::openssl_output({"openssl", "cms", "-sign", "-binary", "-in", s.dir / "content.txt", "-signer",
                                       a.leaf_pem, "-inkey", a.leaf_key, "-signer", b.leaf_pem, "-inkey", b.leaf_key,
                                       "-outform", "DER", "-nodetach", "-out", s.dir / "two.p7s"},
                                      s.dir / "two.p7s");
  ASSERT_FALSE(two.empty());
  const Bytes both = with_tokens(two, {tok, other});
  const auto expected = first_signer_token(both);
  ASSERT_TRUE(expected);
  // Makes sure the helper returned one of the two tokens whole before its answer serves as the
  // expected value.
  ASSERT_TRUE(*expected == tok || *expected == other);
  EXPECT_EQ(v::signature_timestamp_token(both), *expected);
  // Only the SignerInfo that comes second carries a token: nothing is found.
  bool checked = false;
  // Which signer ends up first is known only after encoding, so the token is tried on each in
  // turn, and a turn that puts it on the first signer is skipped.
  for (std::size_t i = 0; i < 2; ++i) {
    std::vector<std::optional<Bytes>> tokens(2);
    tokens[i] = tok;
    const Bytes one = with_tokens(two, tokens);
    if (first_signer_token(one)) continue;
    EXPECT_FALSE(v::signature_timestamp_token(one));
    checked = true;
  }
  // Fails if both turns were skipped, as the loop would then have tested nothing.
  EXPECT_TRUE(checked);
  EXPECT_FALSE(v::signature_timestamp_token(two));
  EXPECT_FALSE(v::signature_timestamp_token(Bytes{0x30, 0x00}));
}

}  // namespace
