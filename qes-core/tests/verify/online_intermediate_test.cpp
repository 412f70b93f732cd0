// The intermediate certificate of a signature asked online under a verification run: a CAdES signature by
// `openssl cms -sign` and XAdES signatures by xmlsec1, the issuing CA decided by nothing embedded, its root's
// CRL served by a scripted fetcher. The note says when the CA's state came from the query; a CAdES or XAdES
// signer revoked before the validation time, whose content an authority under a built-in root time-stamped after
// that revocation, still has its CA asked.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <openssl/pem.h>

#include "asn1/der.h"
#include "cms/openssl_cms_attributes.h"
#include "support/pades_fixtures.h"
#include "verify/online/crl_fetcher.h"
#include "verify/notes.h"
#include "verify/online/online_context.h"
#include "verify/online/online_run.h"
#include "verify/xades/xades_evidence_fixture.h"
#include "x509/cert_readers.h"

namespace {

namespace o = dravik_qes_core::verify::online;
using namespace dravik_test::xades_evidence;
using o::FetchFailure;

constexpr std::string_view kRootCrl = "http://crl.root.test/root.crl";
constexpr std::string_view kCaCrl = "http://crl.ca.test/ca.crl";
constexpr std::int64_t kDay = 86400;
const fs::path kBuiltinRoot = fs::path(DRAVIK_EMBEDDED_ANCHOR_DIR) / "embedded_tr_roots" / "ayyildiz-root.crt";

using t::CrlFetcher;

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Root, an issuing CA that names the root's CRL, and a signer under the CA, with the signer's files for the
// signing tools.
struct Chain {
  t::Issued root, ca, leaf;
  t::OpensslPki files;
  std::int64_t t0 = now();

  explicit Chain(const fs::path& dir) {
    root = t::make_root("Deneme Kok O", t0 - 400 * kDay, t0 + 3000 * kDay);
    // Each certificate names the CRL of its issuer.
    auto spec = [&](const char* cn, std::int64_t days_before, std::int64_t days_after,
                    std::vector<std::pair<std::string, std::string>> extensions, std::string_view crl) {
      t::CertSpec c;
      c.subject = {{"C", "TR"}, {"CN", cn}};
      c.not_before = t0 - days_before * kDay;
      c.not_after = t0 + days_after * kDay;
      c.extensions = std::move(extensions);
      c.extensions.emplace_back("crlDistributionPoints", "URI:" + std::string(crl));
      return c;
    };
    ca = t::issue(root, spec("Deneme Ara CA O", 300, 2000, t::ca_extensions(), kRootCrl));
    leaf = t::issue(ca, spec("Deneme Imzaci O", 10, 300, t::leaf_extensions(), kCaCrl), t::make_rsa_key(2048));
    files.root_pem = dir / "o-root.pem";
    files.leaf_pem = dir / "o-leaf.pem";
    files.leaf_key = dir / "o-leaf.key";
    t::write_file(files.root_pem, t::cert_pem_of(root.der));
    t::write_file(files.leaf_pem, t::cert_pem_of(leaf.der));
    t::write_file(dir / "o-ca.pem", t::cert_pem_of(ca.der));
    t::write_file(files.leaf_key, t::key_pem(leaf.key));
    files.root_der = root.der;
    files.leaf_der = leaf.der;
  }
  // The CA's CRL for its signer: empty, or revoking the signer at `revoked_at`.
  Bytes signer_crl(std::optional<std::int64_t> revoked_at = std::nullopt) const {
    t::CrlSpec spec{t0 - 3600, t0 + 7 * kDay, {}, {}};
    if (revoked_at) spec.entries.push_back({t::serial_of(leaf.der), *revoked_at, 1, {}});
    return t::build_crl(ca, spec);
  }
  // The root's CRL for the CA: empty, or revoking the CA five days ago.
  std::string root_crl(bool ca_revoked) const {
    t::CrlSpec spec{t0 - 60, t0 + kDay, {}, {}};
    if (ca_revoked) spec.entries.push_back({t::serial_of(ca.der), t0 - 5 * kDay, 1, {}});
    return text_of(t::build_crl(root, spec));
  }
};

struct OnlineRun {
  std::shared_ptr<CrlFetcher> fetcher = std::make_shared<CrlFetcher>();
  v::VerifyReport verify(const std::string& file, const std::vector<Bytes>& roots, std::int64_t at) {
    o::OnlineContext context = o::online_context_new(fetcher, nullptr, at);
    const auto frozen = std::chrono::steady_clock::now();
    context.clock = std::make_shared<const o::OnlineClock>([frozen] { return frozen; });
    context.check_intermediates = true;
    return o::verify_with_online_context(x::as_bytes(file), std::nullopt, roots, context);
  }
  std::size_t root_crl_calls() const { return std::count(fetcher->calls.begin(), fetcher->calls.end(), kRootCrl); }
};

bool says_ca_online(const v::SignatureReport& s) {
  return s.note.value_or("").find(v::kCaCheckedOnlineText) != std::string::npos;
}

// CAdES: any intermediate whose state the query established is named, good or not. The signer itself is
// decided by its CA's CRL, fetched in the same run.
TEST(OnlineIntermediate, CadesNamesAnIntermediateEstablishedOnline) {
  t::TempDir dir;
  const Chain chain(dir.path());
  t::write_file(dir / "content.txt", "imzalanacak icerik\n");
  const auto signed_out = t::run_command(
      {"openssl", "cms", "-sign", "-binary", "-nodetach", "-cades", "-in", (dir / "content.txt").string(), "-signer",
       chain.files.leaf_pem.string(), "-inkey", chain.files.leaf_key.string(), "-certfile", (dir / "o-ca.pem").string(),
       "-outform", "DER"});
  ASSERT_EQ(signed_out.exit_code, 0);
  struct Case {
    const char* name;
    std::optional<bool> ca_revoked;  // the root's CRL as the fetcher serves it; none: no answer
    bool named;
  };
  const Case cases[] = {{"CA good online", false, true}, {"CA revoked online", true, true}, {"no answer", std::nullopt, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnlineRun run;
    run.fetcher->bodies.emplace(std::string(kCaCrl), text_of(chain.signer_crl()));
    if (c.ca_revoked) run.fetcher->bodies.emplace(std::string(kRootCrl), chain.root_crl(*c.ca_revoked));
    const v::VerifyReport r = run.verify(signed_out.out, {chain.root.der}, chain.t0);
    ASSERT_EQ(r.signatures.size(), 1u);
    const v::SignatureReport& s = r.signatures[0];
    EXPECT_EQ(s.revocation_status, v::RevocationStatus::Good) << s.note.value_or("");
    EXPECT_EQ(run.root_crl_calls(), 1u);
    EXPECT_EQ(says_ca_online(s), c.named) << s.note.value_or("");
    if (c.ca_revoked.value_or(false)) {
      ASSERT_TRUE(s.ca_revocation);
      EXPECT_EQ(s.ca_revocation->status, v::RevocationStatus::Revoked);
    }
  }
}

// An authority under the built-in stand-in root: its timestamps count as checked under an online run.
t::TsaPki builtin_tsa(const fs::path& dir) {
  t::TsaPki p;
  p.root.der = t::to_bytes(t::read_file(kBuiltinRoot));
  const std::string key_pem = t::read_file(kBuiltinRoot.string() + ".key");
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())),
                                                BIO_free);
  p.root.key = t::Key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  auto root_cert = dravik_qes_core::x509::parse_certificate(p.root.der);
  EXPECT_TRUE(root_cert && p.root.key);
  const std::int64_t t0 = now();
  t::CertSpec spec;
  spec.subject = {{"C", "TR"}, {"CN", "Deneme Zaman Damgasi Gomulu"}};
  spec.not_before = t0 - 400 * kDay;
  spec.not_after = t0 + 400 * kDay;
  spec.extensions = {{"basicConstraints", "critical,CA:FALSE"}, {"keyUsage", "critical,digitalSignature,nonRepudiation"},
                     {"extendedKeyUsage", "critical,timeStamping"}};
  spec.issuer_name_der = dravik_qes_core::x509::name_der(X509_get_subject_name(root_cert->get()));
  p.tsa.key = t::make_ec_key("P-256");
  p.tsa.der = t::make_cert(spec, p.tsa.key, {}, p.root.key);
  p.tsa.subject = spec.subject;
  p.root_pem = dir / "gomulu-root.pem";
  p.tsa_pem = dir / "gomulu-tsa.pem";
  p.tsa_key = dir / "gomulu-tsa.key";
  t::write_file(p.root_pem, t::cert_pem_of(p.root.der));
  t::write_file(p.tsa_pem, t::cert_pem_of(p.tsa.der));
  t::write_file(p.tsa_key, t::key_pem(p.tsa.key));
  return p;
}

// The root's good answer for the authority, made a minute before `t0` and valid for a week.
Bytes authority_good(const t::TsaPki& tsa, std::int64_t t0) {
  t::OcspSpec spec;
  spec.produced_at = t0 - 60;
  spec.singles.push_back(
      {.serial = t::serial_of(tsa.tsa.der), .issuer = &tsa.root, .this_update = t0 - 60, .next_update = t0 + 7 * kDay});
  return t::build_ocsp(tsa.root, spec);
}

std::string xades_signed(const fs::path& dir, const Chain& chain, const x::Spec& spec) {
  return x::xmlsec_sign(dir, chain.files, x::xades_template(spec, chain.leaf.der));
}

// A CAdES signature by the chain's signer over `content`, with a content timestamp at `content_at` by `tsa`, the
// chain's CA among its certificate values and the signer revoked at `revoked_at` by its CA's CRL, beside
// `authority_ocsps` among its revocation values.
Bytes cades_with_content_timestamp(const fs::path& dir, const Chain& chain, const t::TsaPki& tsa,
                                   const std::string& content, std::int64_t content_at, std::int64_t revoked_at,
                                   const std::vector<Bytes>& authority_ocsps) {
  namespace der = dravik_qes_core::asn1::der;
  const Bytes token = token_at(dir, tsa, content, content_at);
  if (token.empty()) return {};
  std::vector<Bytes> revocation = {der::tlv(0xA0, der::sequence({chain.signer_crl(revoked_at)}))};
  if (!authority_ocsps.empty()) revocation.push_back(der::tlv(0xA1, der::sequence(authority_ocsps)));
  return t::openssl_cms_with_attributes(chain.files, content,
                                        {{"1.2.840.113549.1.9.16.2.20", token, true},
                                         {"1.2.840.113549.1.9.16.2.23", der::sequence({chain.ca.der}), false},
                                         {"1.2.840.113549.1.9.16.2.24", der::sequence(revocation), false}});
}

// CAdES: a signer revoked before the validation time whose content a timestamp under a built-in root shows only
// after the revocation: the CA is asked all the same; answered good, the signature reads as made after the
// revocation.
TEST(OnlineIntermediate, CadesContentAfterTheRevocationStillAsksTheCa) {
  t::TempDir dir;
  const Chain chain(dir.path());
  const t::TsaPki tsa = builtin_tsa(dir.path());
  const Bytes tsa_ocsp = authority_good(tsa, chain.t0);
  const std::int64_t revoked_at = chain.t0 - 2 * kDay;
  const std::string content = "imzalanacak icerik\n";
  struct Case {
    const char* name;
    std::int64_t content_at;
    std::size_t asked;
    v::VerdictTr verdict;
    v::SubIndication sub;
  };
  const Case cases[] = {
      {"content after the revocation", chain.t0 - kDay, 1, v::VerdictTr::Gecersiz, v::SubIndication::Revoked},
      {"content before it", chain.t0 - 3 * kDay, 0, v::VerdictTr::Dogrulanamadi, v::SubIndication::RevokedNoPoe},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes cms = cades_with_content_timestamp(dir.path(), chain, tsa, content, c.content_at, revoked_at, {tsa_ocsp});
    ASSERT_FALSE(cms.empty());
    OnlineRun run;
    run.fetcher->bodies.emplace(std::string(kRootCrl), chain.root_crl(false));
    const v::VerifyReport r = run.verify(text_of(cms), {chain.root.der}, chain.t0);
    ASSERT_EQ(r.signatures.size(), 1u);
    const v::SignatureReport& s = r.signatures[0];
    EXPECT_EQ(s.revocation_status, v::RevocationStatus::Revoked) << s.note.value_or("");
    EXPECT_EQ(run.root_crl_calls(), c.asked) << s.note.value_or("");
    EXPECT_EQ(says_ca_online(s), c.asked == 1) << s.note.value_or("");
    EXPECT_EQ(s.verdict, c.verdict) << s.note.value_or("");
    EXPECT_EQ(s.sub_indication, c.sub);
  }
}

// CAdES: the same signer whose content timestamp's authority has no embedded answer, under a run that does not
// ask authorities: a timestamp after the revocation makes the authority worth asking, one before it does not.
TEST(OnlineIntermediate, CadesContentAfterTheRevocationMakesItsAuthorityWorthAsking) {
  t::TempDir dir;
  const Chain chain(dir.path());
  const t::TsaPki tsa = builtin_tsa(dir.path());
  const std::int64_t revoked_at = chain.t0 - 2 * kDay;
  struct Case {
    const char* name;
    std::int64_t content_at;
    bool eligible;
  };
  const Case cases[] = {{"content after the revocation", chain.t0 - kDay, true}, {"content before it", chain.t0 - 3 * kDay, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes cms = cades_with_content_timestamp(dir.path(), chain, tsa, "icerik", c.content_at, revoked_at, {});
    ASSERT_FALSE(cms.empty());
    OnlineRun run;
    const v::VerifyReport r = run.verify(text_of(cms), {chain.root.der}, chain.t0);
    ASSERT_EQ(r.signatures.size(), 1u);
    const v::SignatureReport& s = r.signatures[0];
    EXPECT_EQ(s.revocation_status, v::RevocationStatus::Revoked) << s.note.value_or("");
    EXPECT_EQ(s.tsa_online_eligible, c.eligible) << s.note.value_or("");
    EXPECT_EQ(v::signature_summaries(r).signatures.at(0).tsa_online_eligible, c.eligible);
  }
}

// XAdES: the sentence follows the worst intermediate entry when the query resolved it.
TEST(OnlineIntermediate, XadesNamesTheWorstIntermediateResolvedOnline) {
  t::TempDir dir;
  const Chain chain(dir.path());
  const std::string xml = xades_signed(dir.path(), chain, {.shape = x::Shape::Enveloped});
  ASSERT_FALSE(xml.empty());
  const std::string file =
      with_unsigned(xml, certificate_values({chain.ca.der}) + revocation_values_of({chain.signer_crl()}, {}));
  struct Case {
    const char* name;
    std::optional<bool> ca_revoked;
    bool named;
  };
  const Case cases[] = {{"CA revoked online", true, true}, {"CA good online", false, false}, {"no answer", std::nullopt, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnlineRun run;
    if (c.ca_revoked) run.fetcher->bodies.emplace(std::string(kRootCrl), chain.root_crl(*c.ca_revoked));
    const v::VerifyReport r = run.verify(file, {chain.root.der}, chain.t0);
    ASSERT_EQ(r.signatures.size(), 1u);
    const v::SignatureReport& s = r.signatures[0];
    EXPECT_EQ(s.revocation_status, v::RevocationStatus::Good) << s.note.value_or("");
    EXPECT_EQ(run.root_crl_calls(), 1u);
    EXPECT_EQ(says_ca_online(s), c.named) << s.note.value_or("");
  }
}

// XAdES: a signer revoked before the validation time whose content a timestamp shows after the revocation:
// the CA is asked all the same, and its revocation found online is named.
TEST(OnlineIntermediate, XadesContentAfterTheRevocationStillAsksTheCa) {
  t::TempDir dir;
  const Chain chain(dir.path());
  const t::TsaPki tsa = builtin_tsa(dir.path());
  const Bytes tsa_ocsp = authority_good(tsa, chain.t0);
  const std::int64_t revoked_at = chain.t0 - 2 * kDay;
  // The document the enveloped reference covers, signed once to learn its canonical form.
  std::string xml = xades_signed(dir.path(), chain, {.shape = x::Shape::Enveloped, .reference_ids = true});
  ASSERT_FALSE(xml.empty());
  std::string document = xml;
  const std::string end = "</ds:Signature>";
  document.erase(document.find("<ds:Signature"), document.find(end) + end.size() - document.find("<ds:Signature"));
  const std::string canonical = xmllint_exc(dir.path(), document);
  struct Case {
    const char* name;
    std::int64_t content_at;
    std::size_t asked;
  };
  const Case cases[] = {{"content after the revocation", chain.t0 - kDay, 1}, {"content before it", chain.t0 - 3 * kDay, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes content = token_at(dir.path(), tsa, canonical, c.content_at);
    ASSERT_FALSE(content.empty());
    const std::string all = "<xades:AllDataObjectsTimeStamp><ds:CanonicalizationMethod Algorithm=\"" + x::kExc +
                            "\"/><xades:EncapsulatedTimeStamp>" + b64(content) +
                            "</xades:EncapsulatedTimeStamp></xades:AllDataObjectsTimeStamp>";
    xml = xades_signed(dir.path(), chain,
                       {.shape = x::Shape::Enveloped, .data_object_properties = all, .reference_ids = true});
    ASSERT_FALSE(xml.empty());
    const std::string file = with_unsigned(xml, certificate_values({chain.ca.der, tsa.tsa.der}) +
                                                    revocation_values_of({chain.signer_crl(revoked_at)}, {tsa_ocsp}));
    OnlineRun run;
    run.fetcher->bodies.emplace(std::string(kRootCrl), chain.root_crl(true));
    const v::VerifyReport r = run.verify(file, {chain.root.der}, chain.t0);
    ASSERT_EQ(r.signatures.size(), 1u);
    const v::SignatureReport& s = r.signatures[0];
    EXPECT_EQ(s.revocation_status, v::RevocationStatus::Revoked) << s.note.value_or("");
    EXPECT_EQ(run.root_crl_calls(), c.asked) << s.note.value_or("");
    EXPECT_EQ(says_ca_online(s), c.asked == 1) << s.note.value_or("");
  }
}

}  // namespace
