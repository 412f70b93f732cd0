// SignerInfo verification on crafted SignedData: each refusal text, the signer selection rules and the
// per-kind entry points.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <openssl/evp.h>

#include "asn1/der.h"
#include "cms/ess_read.h"
#include "cms/signed_data.h"
#include "cms/signer_check.h"
#include "kit/cert_factory.h"
#include "cms/cms_builder.h"

namespace {

namespace cms = dravik_qes_core::cms;
namespace der = dravik_qes_core::asn1::der;
namespace t = dravik_test;
using t::Bytes;
using Outcome = dravik_qes_core::x509::SignerInfoOutcome;
using Kind = Outcome::Kind;

const std::string kEcdsaSha256 = "1.2.840.10045.4.3.2";
const std::string kEcdsaSha384 = "1.2.840.10045.4.3.3";
const std::string kSha256Rsa = "1.2.840.113549.1.1.11";
const std::string kPss = "1.2.840.113549.1.1.10";
const std::string kMgf1 = "1.2.840.113549.1.1.8";

const Bytes kContent = {'b', 'e', 'l', 'g', 'e'};

// The root is made once and shared by all tests in the process. Leaves issued at different places
// therefore have the same issuer name and key, which the tests with equal serials depend on.
t::Issued root() {
  static const t::Issued r = t::make_root("Deneme Kok", t::utc(2025, 1, 1), t::utc(2035, 1, 1));
  return r;
}

// Without a key each call gives the certificate a new one. Two calls with the same non-zero serial
// thus yield certificates that one SignerIdentifier matches equally but that hold different keys;
// the selection tests are built on this.
t::Issued leaf(t::Key key = nullptr, std::uint64_t serial = 0, const char* cn = "Deneme Imzaci") {
  t::CertSpec spec{{{"CN", cn}}, t::utc(2025, 1, 1), t::utc(2035, 1, 1), t::leaf_extensions()};
  spec.serial = serial;
  return t::issue(root(), spec, key);
}

// The attributes of a PDF-style signature over kContent: content type, message digest and ESS.
std::vector<Bytes> attrs_for(const t::Issued& signer, const std::string& hash = t::kOidSha256) {
  // The order is relied on below: the cases replace entries by index (0 content type, 1 message
  // digest, 2 ESS) and drop the ESS attribute with pop_back. A new attribute added here would
  // shift them all.
  return {t::content_type_attr(t::kOidIdData), t::message_digest_attr(t::digest_of(hash, kContent)),
          t::ess_v2_attr(signer.der)};
}

// A sound ECDSA signer that the cases then bend in one respect. Its signature algorithm is fixed,
// so a signer with an RSA key has to replace it before encoding.
t::SignerSpec ec_spec(const t::Issued& signer) {
  t::SignerSpec s;
  s.cert_der = signer.der;
  s.key = signer.key;
  s.signature_alg = t::alg_id(kEcdsaSha256);
  s.signed_attrs = attrs_for(signer);
  return s;
}

struct Built {
  cms::ParsedSignedData sd;
};

// The crafted parts go through cms_parse_signed_data, so the checks work on a record decoded from
// bytes and not on one filled in by hand.
cms::ParsedSignedData parse(const std::vector<Bytes>& certs, const std::vector<Bytes>& infos) {
  t::SignedDataSpec spec;
  spec.certificates = certs;
  spec.signer_infos = infos;
  auto sd = cms::cms_parse_signed_data(t::signed_data_content_info(spec));
  if (!sd) ADD_FAILURE() << sd.error();
  return std::move(*sd);
}

// Checks the first SignerInfo over kContent. With use_matcher false a null pointer is passed even
// if the ESS attribute would give a matcher, which leaves the SignerIdentifier alone to choose the
// certificate.
cms::SignerCheckResult pdf(const cms::ParsedSignedData& sd, bool use_matcher = true) {
  const auto& si = sd.signer_infos[0];
  const auto holder = cms::ess_matcher_for(si);
  const auto matcher = holder.matcher();
  const Bytes digest = cms::digest_for_signer(si, kContent);
  return cms::ess_binding_pdf(sd, si, use_matcher && matcher ? &*matcher : nullptr, digest);
}

// Builds the PSS parameters: [0] hash, [1] MGF1 over the same hash, [2] salt length. An empty salt
// leaves [2] out, which by the standard means 20, whatever length the value was really made with.
// The salt is written as one content byte, so it must stay below 128 to read as positive.
Bytes pss_alg(std::optional<int> salt, bool with_mgf = true, const std::string& hash = t::kOidSha256) {
  std::vector<Bytes> fields = {der::tlv(0xA0, t::alg_id(hash))};
  if (with_mgf) fields.push_back(der::tlv(0xA1, t::alg_id(kMgf1, t::alg_id(hash))));
  if (salt) fields.push_back(der::tlv(0xA2, der::integer_from_content({static_cast<std::uint8_t>(*salt)})));
  return t::alg_id(kPss, der::sequence(fields));
}

TEST(SignerCheck, RefusalTexts) {
  // Static storage spares repeated key generation and lets lambdas without a capture, such as the
  // P-384 case, name these certificates.
  static const t::Issued rsa = leaf(t::make_rsa_key(2048), 0, "RSA Imzaci");
  static const t::Issued ec = leaf();
  static const t::Issued p384 = leaf(t::make_ec_key("P-384"), 0, "P384 Imzaci");
  // signer_kept tells whether the result must still name the certificate. Refusals made before a
  // candidate is settled on leave it empty; those about the attributes, and a failed signature,
  // keep it.
  struct Case {
    const char* name;
    t::Issued signer;
    std::function<void(t::SignerSpec&)> change;
    Outcome want;
    bool signer_kept;
    bool use_matcher = true;
  };
  auto rsa_spec = [&](t::SignerSpec& s) {
    s.cert_der = rsa.der;
    s.key = rsa.key;
    // This is the real difference from ec_spec, which has already filled in the certificate, key
    // and attributes of the signer it was given. PKCS#1 v1.5 algorithms carry an explicit NULL as
    // parameters.
    s.signature_alg = t::alg_id(kSha256Rsa, der::null_value());
    s.signed_attrs = attrs_for(rsa);
  };
  const std::vector<Case> cases = {
      {"sha1 digestAlgorithm", ec,
       [](t::SignerSpec& s) {
         // The message digest is changed to SHA-1 along with the algorithm. The two agree with
         // each other, so the refusal must come from the algorithm and not from a length that does
         // not fit.
         s.digest_oid = t::kOidSha1;
         (*s.signed_attrs)[1] = t::message_digest_attr(t::digest_of(t::kOidSha1, kContent));
       },
       Outcome::unsupported("digestAlgorithm 1.3.14.3.2.26 is not SHA-256/384/512"), false},
      {"20-byte message digest", ec,
       [](t::SignerSpec& s) { (*s.signed_attrs)[1] = t::message_digest_attr(Bytes(20, 1)); },
       Outcome::unsupported("message-digest length disagrees with the digestAlgorithm"), false},
      {"p256 with ecdsa-sha384 and sha256 digest", ec,
       [](t::SignerSpec& s) { s.signature_alg = t::alg_id(kEcdsaSha384); },
       Outcome::unsupported("ecdsa-with-SHA384 requires a SHA-384 digestAlgorithm (RFC 5753)"), false},
      {"p256 with ecdsa-sha384 and sha384 digest", ec,
       [](t::SignerSpec& s) {
         // Signature algorithm, digestAlgorithm and message digest all agree on SHA-384 here,
         // unlike in the case before. What is refused is their combination with a P-256 key; a
         // P-384 key with the same algorithms verifies further down.
         s.signature_alg = t::alg_id(kEcdsaSha384);
         s.digest_oid = t::kOidSha384;
         (*s.signed_attrs)[1] = t::message_digest_attr(t::digest_of(t::kOidSha384, kContent));
       },
       Outcome::unsupported("ECDSA on an unsupported curve (only P-256/P-384/P-521 offline)"), false},
      {"pss without mgf", rsa,
       [&](t::SignerSpec& s) {
         rsa_spec(s);
         // The parameters state a salt of 32 and the value is made with 32, so the missing MGF is
         // the one fault. Its default is MGF1 with SHA-1, which disagrees with the SHA-256 digest.
         s.signature_alg = pss_alg(32, false);
         s.pss_salt = 32;
       },
       Outcome::unsupported("RSASSA-PSS hash/MGF does not match the digestAlgorithm (or unsupported)"), false},
      {"pss omitted salt 48", rsa,
       [&](t::SignerSpec& s) {
         rsa_spec(s);
         s.signature_alg = pss_alg(std::nullopt);
         // With the length left out, the candidates for SHA-256 are 32, 20 and 0. A value made
         // with 48 fits none of them and must be reported as unsupported, since a failure to guess
         // the salt does not prove the signature wrong.
         s.pss_salt = 48;
       },
       Outcome::unsupported("RSASSA-PSS omitted saltLength; none verified"), false},
      {"ess with sha1 on a pdf signature", ec,
       [](t::SignerSpec& s) { (*s.signed_attrs)[2] = t::ess_v2_attr(s.cert_der, t::kOidSha1, false); },
       Outcome::unsupported("ESS signing-certificate hashAlgorithm is not SHA-256/384/512"), false},
      {"no ess on a pdf signature", ec, [](t::SignerSpec& s) { s.signed_attrs->pop_back(); },
       Outcome::unsupported("signer certificate not bound by ESS"), false},
      {"no content type", ec, [](t::SignerSpec& s) { s.signed_attrs->erase(s.signed_attrs->begin()); },
       Outcome::malformed("missing content-type signed attr"), true},
      {"other content type", ec,
       [](t::SignerSpec& s) { (*s.signed_attrs)[0] = t::content_type_attr("1.2.840.113549.1.9.16.1.4"); },
       Outcome::malformed("content-type mismatch"), true},
      {"first message digest without values", ec,
       [](t::SignerSpec& s) {
         // The attributes become content type, empty message digest, real message digest, ESS. The
         // first one of the type decides, so a good attribute after an empty one does not rescue
         // the signature.
         s.signed_attrs->insert(s.signed_attrs->begin() + 1, t::cms_attr("1.2.840.113549.1.9.4", {}));
       },
       Outcome::malformed("no message-digest attr"), true},
      {"ess hash of another certificate", ec,
       [](t::SignerSpec& s) { (*s.signed_attrs)[2] = t::ess_v2_attr(root().der); }, Outcome::signature_invalid(), true,
       false},
      {"unsorted attributes verify", ec,
       [](t::SignerSpec& s) { std::swap((*s.signed_attrs)[0], (*s.signed_attrs)[2]); }, Outcome::verified(), true},
      {"p384 key with ecdsa-sha384", p384,
       [](t::SignerSpec& s) {
         s.signature_alg = t::alg_id(kEcdsaSha384);
         s.digest_oid = t::kOidSha384;
         // The hash used for signing is set apart from the algorithm identifier. Both have to move
         // to SHA-384, or the value would not match what the SignerInfo announces.
         s.sign_md = EVP_sha384();
         s.signed_attrs = attrs_for(p384, t::kOidSha384);
       },
       Outcome::verified(), true},
      {"rsa pkcs1 sha256", rsa, rsa_spec, Outcome::verified(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The change comes before signer_info encodes the spec, so the signature covers the altered
    // attributes. A refusal then points to the rule under test and not to a value that went stale.
    t::SignerSpec s = ec_spec(c.signer);
    c.change(s);
    auto sd = parse({c.signer.der}, {t::signer_info(s)});
    // Without a usable ESS hash there is no matcher: the SignerIdentifier alone picks the candidate.
    auto r = pdf(sd, c.use_matcher);
    EXPECT_EQ(r.outcome, c.want) << r.outcome.text;
    EXPECT_EQ(r.signer.has_value(), c.signer_kept);
    if (r.signer) { EXPECT_EQ(r.signer->second, c.signer.der); }
  }
}

// The forms in which PDF signers bind (or do not bind) their certificate: ESS v2, ESS v1 by its SHA-1 hash, the
// SignerIdentifier alone, and no signed attributes at all, each with the value sound and broken.
TEST(SignerCheck, PdfBindingForms) {
  static const t::Issued ec = leaf();
  static const t::Issued rsa = leaf(t::make_rsa_key(2048), 0, "RSA Imzaci");
  struct Case {
    const char* name;
    const t::Issued* signer;
    std::function<void(t::SignerSpec&)> change;
    Outcome want;
    bool signer_kept;
    // Decides how an ESS v1 attribute naming another certificate is reported. As matcher it leaves
    // no candidate, so the signer counts as unbound; without one the SignerIdentifier picks the
    // certificate, the ESS check then fails, and the outcome is SignatureInvalid with the signer
    // kept.
    bool use_matcher = true;
  };
  auto broken = [](t::SignerSpec& s) {
    Bytes content;
    // The value covers the attributes joined in order under a SET tag (0x31), as CMS prescribes,
    // not under the [0] tag they have in the SignerInfo. Call this after all other changes,
    // because it signs the attributes as they stand.
    for (const Bytes& a : *s.signed_attrs) content.insert(content.end(), a.begin(), a.end());
    s.signature = t::broken_value(t::detail::sign_bytes(s, der::tlv(0x31, content)));
  };
  // No signed attributes: the value signs the content itself.
  auto bare = [](bool sound) {
    return [sound](t::SignerSpec& s) {
      // The attributes go first: a SignerInfo without them is signed over the content directly,
      // and no message digest lies in between.
      s.signed_attrs.reset();
      const Bytes value = t::detail::sign_bytes(s, kContent);
      s.signature = sound ? value : t::broken_value(value);
    };
  };
  auto rsa_bare = [&](bool sound) {
    return [sound, bare](t::SignerSpec& s) {
      s.cert_der = rsa.der;
      s.key = rsa.key;
      s.signature_alg = t::alg_id(kSha256Rsa, der::null_value());
      // Runs last because it signs at once, with the key and algorithm the spec holds at that
      // moment. `bare` is captured by value so that the returned function carries its own copy.
      bare(sound)(s);
    };
  };
  const std::vector<Case> cases = {
      {"ess v1", &ec, [](t::SignerSpec& s) { (*s.signed_attrs)[2] = t::ess_v1_attr(s.cert_der); }, Outcome::verified(),
       true},
      {"ess v1 beside v2", &ec, [](t::SignerSpec& s) { s.signed_attrs->push_back(t::ess_v1_attr(s.cert_der)); },
       Outcome::verified(), true},
      {"ess v1 naming another certificate", &ec,
       [](t::SignerSpec& s) { (*s.signed_attrs)[2] = t::ess_v1_attr(root().der); }, Outcome::signature_invalid(), true,
       false},
      {"ess v1 naming another certificate, as matcher", &ec,
       [](t::SignerSpec& s) { (*s.signed_attrs)[2] = t::ess_v1_attr(root().der); },
       Outcome::unsupported("signer certificate not bound by ESS"), false},
      {"ess v1 with a broken value", &ec,
       [&](t::SignerSpec& s) {
         (*s.signed_attrs)[2] = t::ess_v1_attr(s.cert_der);
         broken(s);
       },
       Outcome::signature_invalid(), true},
      {"no ess with a broken value", &ec,
       [&](t::SignerSpec& s) {
         // A sound value without ESS is refused as unbound in the test above. With a broken value
         // the failure takes precedence: the outcome is SignatureInvalid and names the certificate
         // it was checked against.
         s.signed_attrs->pop_back();
         broken(s);
       },
       Outcome::signature_invalid(), true},
      {"no ess and another message digest", &ec,
       [](t::SignerSpec& s) {
         // The value is sound and signs the digest of "x" in place of the content's. The mismatch
         // is reported ahead of the missing ESS binding, and the signer is kept.
         s.signed_attrs->pop_back();
         (*s.signed_attrs)[1] = t::message_digest_attr(t::digest_of(t::kOidSha256, Bytes{'x'}));
       },
       Outcome::digest_mismatch(), true},
      {"no signed attributes, ecdsa", &ec, bare(true), Outcome::unsupported("signer certificate not bound by ESS"),
       false},
      {"no signed attributes, ecdsa, broken value", &ec, bare(false), Outcome::signature_invalid(), true},
      {"no signed attributes, rsa", &rsa, rsa_bare(true), Outcome::unsupported("signer certificate not bound by ESS"),
       false},
      {"no signed attributes, rsa, broken value", &rsa, rsa_bare(false), Outcome::signature_invalid(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    t::SignerSpec s = ec_spec(*c.signer);
    c.change(s);
    // The root travels along, so an ESS attribute that names it points to a certificate really
    // present. It is still not taken, since the SignerIdentifier names the leaf.
    auto sd = parse({c.signer->der, root().der}, {t::signer_info(s)});
    auto r = pdf(sd, c.use_matcher);
    EXPECT_EQ(r.outcome, c.want) << r.outcome.text;
    EXPECT_EQ(r.signer.has_value(), c.signer_kept);
    if (r.signer) { EXPECT_EQ(r.signer->second, c.signer->der); }
  }
}

// A CAdES signer keeps its own rule: without any ESS attribute the SignerIdentifier binds, and ESS v1 binds as v2.
TEST(SignerCheck, CadesWithoutEssOrWithV1) {
  const t::Issued ec = leaf();
  for (const bool v1 : {false, true}) {
    SCOPED_TRACE(v1 ? "v1" : "none");
    t::SignerSpec s = ec_spec(ec);
    if (v1) {
      (*s.signed_attrs)[2] = t::ess_v1_attr(ec.der);
    } else {
      s.signed_attrs->pop_back();
    }
    auto sd = parse({ec.der}, {t::signer_info(s)});
    const auto& si = sd.signer_infos[0];
    const auto holder = cms::ess_matcher_for(si);
    // Makes sure that the two rounds differ as meant: the v1 attribute yields a hash and so a
    // matcher, while without ESS a null pointer goes into the call and the SignerIdentifier
    // decides.
    EXPECT_EQ(holder.hash.has_value(), v1);
    const auto matcher = holder.matcher();
    auto r = cms::ess_binding_cades(sd, si, matcher ? &*matcher : nullptr,
                                    cms::CheckContext{t::digest_of(t::kOidSha256, kContent), t::kOidIdData, false});
    EXPECT_EQ(r.outcome, Outcome::verified()) << r.outcome.text;
  }
}

TEST(SignerCheck, PssOmittedSaltTriesHashLength20And0) {
  const t::Issued rsa = leaf(t::make_rsa_key(2048), 0, "PSS Imzaci");
  // 32 is the SHA-256 output length, 20 the default of the standard and 0 no salt at all. The
  // encoded parameters are the same in all three rounds; pss_salt changes just how the value is
  // made.
  for (int salt : {32, 20, 0}) {
    SCOPED_TRACE(salt);
    t::SignerSpec s = ec_spec(rsa);
    s.signature_alg = pss_alg(std::nullopt);
    s.pss_salt = salt;
    auto r = pdf(parse({rsa.der}, {t::signer_info(s)}));
    EXPECT_EQ(r.outcome, Outcome::verified()) << r.outcome.text;
  }
}

TEST(SignerCheck, RsaKeyOver4096BitsIsUnreadable) {
  // 4608 bits lies above the 4096 limit. The refusal leaves the signer empty, although the
  // certificate is carried and the SignerIdentifier matches it.
  const t::Issued big = leaf(t::make_rsa_key(4608), 0, "Buyuk Anahtar");
  t::SignerSpec s = ec_spec(big);
  s.signature_alg = t::alg_id(kSha256Rsa, der::null_value());
  auto r = pdf(parse({big.der}, {t::signer_info(s)}));
  EXPECT_EQ(r.outcome, Outcome::unsupported("signer RSA key unreadable here"));
  EXPECT_FALSE(r.signer);
}

TEST(SignerCheck, SelectionWithoutMatcher) {
  // Two certificates with the same issuer and serial: the first key fails, the second verifies.
  const t::Issued good = leaf(nullptr, 4242);
  // Same issuer and serial as `good` but another key, so the SignerIdentifier cannot tell them
  // apart and just the signature check can.
  const t::Issued twin = leaf(nullptr, 4242);
  t::SignerSpec s = ec_spec(good);
  s.signed_attrs->pop_back();  // no ESS: no matcher
  const Bytes info = t::signer_info(s);
  // The SignerInfo comes from a second record decoded from the same bytes; both temporaries last
  // until the call returns. The twin is listed twice, so a repeated failing certificate must not
  // keep the search from reaching the good one.
  auto r = cms::ess_binding_cades(parse({twin.der, twin.der, good.der}, {info}), parse({good.der}, {info}).signer_infos[0],
                                  nullptr, cms::CheckContext{t::digest_of(t::kOidSha256, kContent), t::kOidIdData, false});
  EXPECT_EQ(r.outcome, Outcome::verified());
  ASSERT_TRUE(r.signer);
  EXPECT_EQ(r.signer->second, good.der);

  // Only a twin: its outcome (SignatureInvalid) with it as the signer.
  auto only_twin = parse({twin.der}, {info});
  r = cms::ess_binding_cades(only_twin, only_twin.signer_infos[0], nullptr,
                             cms::CheckContext{t::digest_of(t::kOidSha256, kContent), t::kOidIdData, false});
  EXPECT_EQ(r.outcome, Outcome::signature_invalid());
  ASSERT_TRUE(r.signer);
  EXPECT_EQ(r.signer->second, twin.der);

  // 33 distinct certificates that match the SignerIdentifier and none verifies: not bound.
  std::vector<Bytes> many;
  // Each call makes a new key, so these are 33 different certificates and not copies of one.
  for (int i = 0; i < 33; ++i) many.push_back(leaf(nullptr, 4242).der);
  auto crowd = parse(many, {info});
  // A single failing candidate gives SignatureInvalid and is named as the signer. When the search
  // runs into its limit instead, no candidate can be singled out, so the result is unbound and
  // empty.
  r = cms::ess_binding_cades(crowd, crowd.signer_infos[0], nullptr,
                             cms::CheckContext{t::digest_of(t::kOidSha256, kContent), t::kOidIdData, false});
  EXPECT_EQ(r.outcome, Outcome::unsupported("signer certificate not bound by ESS"));
  EXPECT_FALSE(r.signer);
  many.pop_back();
  many.push_back(good.der);  // the 33rd would verify, but 32 were examined first
  crowd = parse(many, {info});
  r = cms::ess_binding_cades(crowd, crowd.signer_infos[0], nullptr,
                             cms::CheckContext{t::digest_of(t::kOidSha256, kContent), t::kOidIdData, false});
  EXPECT_EQ(r.outcome, Outcome::unsupported("signer certificate not bound by ESS"));

  // An RSA signature algorithm whose only SignerIdentifier match has an EC key is skipped.
  t::SignerSpec rsa_alg = s;
  // The SignerIdentifier matches, but an EC key cannot check an RSA signature. The certificate is
  // not counted as a failed candidate, which is why the outcome is unbound and not
  // SignatureInvalid.
  rsa_alg.signature_alg = t::alg_id(kSha256Rsa, der::null_value());
  auto mismatch = parse({good.der}, {t::signer_info(rsa_alg)});
  EXPECT_EQ(pdf(mismatch, false).outcome, Outcome::unsupported("signer certificate not bound by ESS"));

  // No certificates at all.
  auto none = parse({}, {info});
  EXPECT_EQ(pdf(none, false).outcome, Outcome::unsupported("signer certificate not bound by ESS"));
}

TEST(SignerCheck, SelectionWithMatcher) {
  const t::Issued good = leaf(nullptr, 777);
  const t::Issued other = leaf(nullptr, 778);
  // The ESS attribute names `other`, whose serial differs from the SignerIdentifier: passed over.
  t::SignerSpec s = ec_spec(good);
  (*s.signed_attrs)[2] = t::ess_v2_attr(other.der);
  auto sd = parse({other.der, good.der}, {t::signer_info(s)});
  // Neither certificate meets both conditions: `other` has the ESS hash but serial 778, and `good`
  // has serial 777 but another hash. A matcher narrows the choice; it does not replace the
  // SignerIdentifier.
  EXPECT_EQ(pdf(sd).outcome, Outcome::unsupported("signer certificate not bound by ESS"));

  // A chosen certificate whose signature fails: SignatureInvalid with it, no other candidate tried.
  const t::Issued twin = leaf(nullptr, 777);
  // The twin has the serial the SignerIdentifier names and is the certificate the ESS hash points
  // to, but the value was made with the key of `good`.
  t::SignerSpec by_twin = ec_spec(good);
  (*by_twin.signed_attrs)[2] = t::ess_v2_attr(twin.der);
  auto twin_sd = parse({twin.der, good.der}, {t::signer_info(by_twin)});
  // Without a matcher the search would go on and `good` would verify. Here the signer has
  // committed to one certificate by its hash, so trying others would accept a certificate the
  // signer did not name.
  auto r = pdf(twin_sd);
  EXPECT_EQ(r.outcome, Outcome::signature_invalid());
  ASSERT_TRUE(r.signer);
  EXPECT_EQ(r.signer->second, twin.der);
}

TEST(SignerCheck, TimestampEntryPoint) {
  const t::Issued tsa = leaf(nullptr, 0, "Deneme TSA");
  // The entry point receives the digest of these bytes and not the bytes themselves, so the
  // content need not be a complete TSTInfo.
  const Bytes tst_info = der::sequence({der::integer_from_content({1})});
  const Bytes tst_digest = t::digest_of(t::kOidSha256, tst_info);
  // Makes the token's SignerInfo with the TSTInfo content type and, if given, one ESS attribute.
  // Leaving it out produces the unbound token checked at the end.
  auto info_with = [&](std::optional<Bytes> ess) {
    t::SignerSpec s = ec_spec(tsa);
    s.signed_attrs = std::vector<Bytes>{t::content_type_attr("1.2.840.113549.1.9.16.1.4"),
                                        t::message_digest_attr(tst_digest)};
    if (ess) s.signed_attrs->push_back(*ess);
    return t::signer_info(s);
  };
  // Authorities bind their certificate by ESS v2 or, as RFC 3161 asks, by the v1 attribute's SHA-1 hash.
  for (const auto& [form, ess] : {std::pair{"v2", t::ess_v2_attr(tsa.der)}, std::pair{"v1", t::ess_v1_attr(tsa.der)}}) {
    SCOPED_TRACE(form);
    const Bytes info = info_with(ess);
    // The TSA certificate only among the extra certificates: found through the ESS hash.
    auto sd = parse({}, {info});
    const auto& si = sd.signer_infos[0];
    const auto holder = cms::ess_matcher_for(si);
    const auto matcher = holder.matcher();
    ASSERT_TRUE(matcher);
    auto r = cms::ess_binding_for_timestamp(sd, si, &*matcher, {tsa.der}, std::span<const std::uint8_t>(tst_digest));
    EXPECT_EQ(r.outcome, Outcome::verified()) << r.outcome.text;
    // The same extra certificate without the ESS hash is not accepted: the SignerIdentifier alone
    // does not reach into the extra list.
    r = cms::ess_binding_for_timestamp(sd, si, nullptr, {tsa.der}, std::span<const std::uint8_t>(tst_digest));
    EXPECT_EQ(r.outcome, Outcome::unsupported("signer certificate not bound by ESS"));
    // Carried, with the hash: bound.
    auto carried = parse({tsa.der}, {info});
    // The matcher was taken from the other record, which was decoded from the same SignerInfo
    // bytes, so it fits this one as well. The extra list is empty now and the certificate has to
    // come from the SignedData.
    r = cms::ess_binding_for_timestamp(carried, carried.signer_infos[0], &*matcher, {},
                                       std::span<const std::uint8_t>(tst_digest));
    EXPECT_EQ(r.outcome, Outcome::verified()) << r.outcome.text;
    // No TSTInfo digest from the caller.
    r = cms::ess_binding_for_timestamp(carried, carried.signer_infos[0], nullptr, {}, std::nullopt);
    // A missing digest is told apart from a wrong one: the outcome is malformed, not a digest
    // mismatch, and the signer that was found is still reported.
    EXPECT_EQ(r.outcome, Outcome::malformed("no TSTInfo"));
    ASSERT_TRUE(r.signer);
    EXPECT_EQ(r.signer->second, tsa.der);
  }
  // A token without any signing-certificate attribute stays unbound.
  auto bare = parse({tsa.der}, {info_with(std::nullopt)});
  // The certificate is carried and the SignerIdentifier matches it, which would be enough for a
  // CAdES signer. A timestamp needs the ESS attribute itself, and the text names v2 even though v1
  // is accepted too.
  auto r = cms::ess_binding_for_timestamp(bare, bare.signer_infos[0], nullptr, {}, std::span<const std::uint8_t>(tst_digest));
  EXPECT_EQ(r.outcome, Outcome::malformed("missing ESS signing-certificate-v2"));
}

TEST(SignerCheck, CounterSignatures) {
  const t::Issued counter = leaf(nullptr, 0, "Karsi Imzaci");
  const Bytes countersigned = {1, 2, 3, 4, 5, 6, 7, 8};
  t::SignerSpec s = ec_spec(counter);
  // A counter-signature has no content type, and its message digest is over the bytes being
  // countersigned. The entry points take those bytes and compute the digest themselves.
  s.signed_attrs = std::vector<Bytes>{t::message_digest_attr(t::digest_of(t::kOidSha256, countersigned)),
                                      t::ess_v2_attr(counter.der)};
  auto sd = parse({counter.der}, {t::signer_info(s)});
  auto r = cms::ess_binding_xades(sd, sd.signer_infos[0], nullptr, countersigned);
  EXPECT_EQ(r.outcome, Outcome::verified()) << r.outcome.text;
  r = cms::ess_binding_countersignature(sd, sd.signer_infos[0], nullptr, Bytes{9, 9});
  EXPECT_EQ(r.outcome, Outcome::digest_mismatch());

  // The countersigned bytes are right again, so the added attribute is the one reason for the
  // refusal, and no signer is reported with it.
  s.signed_attrs->push_back(t::content_type_attr(t::kOidIdData));
  sd = parse({counter.der}, {t::signer_info(s)});
  r = cms::ess_binding_countersignature(sd, sd.signer_infos[0], nullptr, countersigned);
  EXPECT_EQ(r.outcome, Outcome::unsupported("counter-signature carries a content-type"));
  EXPECT_FALSE(r.signer);

  // Without attributes there is no message digest to compare, and this form is refused outright
  // instead of checking the value over the bytes directly.
  s.signed_attrs.reset();
  sd = parse({counter.der}, {t::signer_info(s)});
  r = cms::ess_binding_countersignature(sd, sd.signer_infos[0], nullptr, countersigned);
  EXPECT_EQ(r.outcome, Outcome::unsupported("counter-signature without signed attributes"));
}

// The content lengths of r and s in a P-256 ECDSA value (30 L 02 rl r 02 sl s): 32 bytes, 33 when the top bit is
// set, 31 when the first byte comes out zero.
std::pair<std::size_t, std::size_t> ecdsa_lengths(const Bytes& v) {
  // The header of s ends at index 5 + v[3], so at least v[3] + 6 bytes are needed. With r of 32
  // bytes, the length of s sits at index 37. The pair {0, 0} equals none of the wanted forms, so a
  // value too short to read is simply passed over.
  if (v.size() < 6 || v[3] + 6u > v.size()) return {0, 0};
  return {v[3], v[5 + v[3]]};
}

// A broken value is a value that does not verify, whatever lengths its r and s came out with; among them the form
// where the middle byte of the value is the tag of s.
TEST(SignerCheck, ABrokenEcdsaValueDoesNotVerifyWhateverTheLengthsOfRAndS) {
  const t::Issued ec = leaf();
  t::SignerSpec s = ec_spec(ec);
  Bytes content;
  for (const Bytes& a : *s.signed_attrs) content.insert(content.end(), a.begin(), a.end());
  const Bytes signed_part = der::tlv(0x31, content);
  // The form 31, 33 is the one with the tag in the middle: the value has 6 + 31 + 33 = 70 bytes,
  // its middle index is 35, and the tag of s sits at 4 + 31 = 35. Changing that byte damages the
  // structure and not a number.
  const std::pair<std::size_t, std::size_t> forms[] = {{32, 32}, {32, 33}, {33, 32}, {33, 33},
                                                       {31, 32}, {31, 33}, {32, 31}, {33, 31}};
  for (const auto& form : forms) {
    SCOPED_TRACE("r " + std::to_string(form.first) + ", s " + std::to_string(form.second));
    // Each signature draws a new r and s: signing again until the value has this form (a short r comes about once
    // in 512 signatures).
    Bytes value;
    // The bound keeps a faulty signer from hanging the test. The rare forms with a 31-byte number
    // and a 33-byte one come up about once in 1024 signatures, far within a million tries.
    for (int i = 0; i < 1000000 && value.empty(); ++i) {
      Bytes v = t::detail::sign_bytes(s, signed_part);
      if (ecdsa_lengths(v) == form) value = std::move(v);
    }
    ASSERT_FALSE(value.empty());
    s.signature = value;
    // The value must verify before it is broken. Otherwise the refusal below would prove nothing
    // about the breaking.
    EXPECT_EQ(pdf(parse({ec.der, root().der}, {t::signer_info(s)})).outcome, Outcome::verified());
    s.signature = t::broken_value(value);
    const auto r = pdf(parse({ec.der, root().der}, {t::signer_info(s)}));
    EXPECT_EQ(r.outcome, Outcome::signature_invalid()) << r.outcome.text;
  }
}

TEST(SignerCheck, IssuerNamesCompareByteForByte) {
  const t::Issued good = leaf(nullptr, 99);
  t::SignerSpec s = ec_spec(good);
  Bytes info = t::signer_info(s);
  // "Deneme Kok" as written in the issuer Name, changed to lower case inside the SignerIdentifier.
  const std::string name = "Deneme Kok";
  // Edits the encoded SignerInfo after signing. The SignerIdentifier lies outside the signed
  // attributes, so the value stays sound and just the lookup can fail.
  auto it = std::search(info.begin(), info.end(), name.begin(), name.end());
  ASSERT_NE(it, info.end());
  *it = 'd';
  auto sd = parse({good.der}, {info});
  // The matcher is switched off so that the issuer name and serial decide alone. A comparison that
  // ignored case would find the certificate and verify the signature.
  EXPECT_EQ(pdf(sd, false).outcome, Outcome::unsupported("signer certificate not bound by ESS"));
}

}  // namespace
