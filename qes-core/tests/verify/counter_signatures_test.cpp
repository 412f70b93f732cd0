// Counter-signatures built element by element over a signer's value: order and parents, the depth and count
// limits with their notes, a value signed over the wrong parent, and a value that is not a SignerInfo.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cms/cms_builder.h"
#include "cms/signed_data.h"
#include "verify/cades_verify.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace t = dravik_test;
using Bytes = std::vector<std::uint8_t>;

// Builds CMS files with one top-level signer and a tree of counter-signatures, then checks how
// verify_cades flattens, links and judges them. Pki::file signs the content and hands the
// signature value to a callback, which returns the counter-signatures over it; Pki::counter does
// the same one level down, so callbacks nest to any depth. A value must exist before anything can
// sign it, so a signer with children is built twice: once plain to get its value, then again with
// that value kept and the children attached.
const std::int64_t kNow = t::utc(2026, 1, 1);
const std::string kCounterOid = "1.2.840.113549.1.9.6";
const std::string kLimitNote =
    "Zozo dosyasında çok sayıda ya da 5 seviyeden derin iç içe seri imza (karşı imza) var; sınırı aşanlar "
    "değerlendirilmedi.";

// One leaf under one root signs at every level, so verdicts differ by structure and digests, not
// by certificate.
struct Pki {
  t::Issued root = t::make_root("Seri Kok", t::utc(2024, 1, 1), t::utc(2034, 1, 1));
  t::Issued leaf;
  Pki() {
    t::CertSpec spec;
    spec.subject = {{"C", "TR"}, {"CN", "Seri Imzaci"}};
    spec.not_before = t::utc(2024, 1, 1);
    spec.not_after = t::utc(2034, 1, 1);
    spec.extensions = t::leaf_extensions();
    leaf = t::issue(root, spec);
  }

  // Adds the signing-certificate attribute to whatever the caller lists. Only file() also passes a
  // content type, since CMS does not allow that attribute in a counter-signature.
  t::SignerSpec spec(std::vector<Bytes> signed_attrs) const {
    t::SignerSpec s;
    s.cert_der = leaf.der;
    s.key = leaf.key;
    s.signature_alg = t::alg_id("1.2.840.10045.4.3.2");
    signed_attrs.push_back(t::ess_v2_attr(leaf.der));
    s.signed_attrs = std::move(signed_attrs);
    return s;
  }

  // The parse result is dereferenced unchecked, so the input must be a well-formed SignerInfo.
  Bytes signature_of(const Bytes& signer_info) const {
    return dravik_qes_core::cms::signer_info_parse(signer_info)->signature;
  }

  // A counter-signer over `parent_value`, itself counter-signed by `children` (made over its own value by `make`).
  Bytes counter(const Bytes& parent_value, const std::function<std::vector<Bytes>(const Bytes&)>& children = {}) const {
    // A counter-signature's message digest covers the parent's signature value, not the file's
    // content.
    t::SignerSpec s = spec({t::message_digest_attr(t::digest_of(t::kOidSha256, parent_value))});
    const Bytes plain = t::signer_info(s);
    if (!children) return plain;
    const Bytes own = signature_of(plain);
    // ECDSA can give a new value on each signing, and the children are made over this one, so it
    // is kept for the second build. Unsigned attributes lie outside the signed bytes, so adding
    // them does not break it.
    s.signature = own;
    s.unsigned_attrs = {t::cms_attr(kCounterOid, children(own))};
    return t::signer_info(s);
  }

  // The attached file: one top-level signer whose counter-signatures `children` makes over its value.
  Bytes file(const std::function<std::vector<Bytes>(const Bytes&)>& children) const {
    const Bytes content = {'s', 'e', 'r', 'i'};
    t::SignerSpec s = spec({t::content_type_attr(t::kOidIdData), t::message_digest_attr(t::digest_of(t::kOidSha256, content))});
    const Bytes plain = t::signer_info(s);
    s.signature = signature_of(plain);
    s.unsigned_attrs = {t::cms_attr(kCounterOid, children(*s.signature))};
    t::SignedDataSpec sd;
    sd.certificates = {leaf.der};
    sd.signer_infos = {t::signer_info(s)};
    // The content travels inside the file, which is why the tests pass no detached content to
    // verify_cades.
    sd.econtent = content;
    return t::signed_data_content_info(sd);
  }
};

// A chain of counter-signatures `depth` deep over `value`.
std::vector<Bytes> chain(const Pki& pki, const Bytes& value, int depth) {
  // Each level signs the value made by the level above, so the recursion runs inside the callback.
  // Depth 1 passes no callback, which leaves the innermost signer without a counter-signature
  // attribute.
  if (depth == 0) return {};
  if (depth == 1) return {pki.counter(value)};
  return {pki.counter(value, [&](const Bytes& own) { return chain(pki, own, depth - 1); })};
}

TEST(CounterSignatures, OrderParentsAndMismatch) {
  const Pki pki;
  const Bytes file = pki.file([&](const Bytes& top) {
    // The signer gets four values: a valid one with its own child, one over the wrong bytes, a
    // SEQUENCE that is no SignerInfo, and a valid one.
    return std::vector<Bytes>{pki.counter(top, [&](const Bytes& own) { return std::vector<Bytes>{pki.counter(own)}; }),
                              pki.counter(Bytes{'b', 'a', 's', 'k', 'a'}), Bytes{0x30, 0x03, 0x02, 0x01, 0x07},
                              pki.counter(top)};
  });
  const auto r = v::verify_cades(file, std::nullopt, {pki.root.der}, kNow);
  ASSERT_EQ(r.signatures.size(), 5u);
  EXPECT_EQ(r.signatures[0].verdict, v::VerdictTr::Gecerli) << r.signatures[0].note.value_or("");
  EXPECT_FALSE(r.signatures[0].parent_index);
  // Reports come depth first, so the nested child at index 2 has parent 1 and comes before its
  // parent's siblings. The unreadable value takes no index: the wrong one is 3 and the last is 4.
  const std::optional<std::uint64_t> parents[] = {std::nullopt, 0, 1, 0, 0};
  for (std::size_t i = 1; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.signatures[i].parent_index, parents[i]);
    EXPECT_EQ(r.signatures[i].relation, v::SignatureRelation::Counter);
  }
  EXPECT_EQ(r.signatures[1].verdict, v::VerdictTr::Gecerli) << r.signatures[1].note.value_or("");
  EXPECT_EQ(r.signatures[2].verdict, v::VerdictTr::Gecerli);
  EXPECT_EQ(r.signatures[3].verdict, v::VerdictTr::Gecersiz);
  EXPECT_EQ(r.signatures[3].sub_indication, v::SubIndication::HashFailure);
  EXPECT_EQ(r.signatures[3].note, "Seri imza (karşı imza), imzaladığı imzanın değeriyle eşleşmiyor.");
  EXPECT_EQ(r.signatures[4].verdict, v::VerdictTr::Gecerli);
  // The value that is not a SignerInfo is noted, and the file is never valid overall.
  EXPECT_EQ(r.note, "Zozo dosyasında okunamayan bir seri imza (karşı imza) var; değerlendirilmedi.");
  EXPECT_NE(r.overall, v::VerdictTr::Gecerli);
}

TEST(CounterSignatures, DepthAndCountLimits) {
  const Pki pki;
  const auto deep = v::verify_cades(pki.file([&](const Bytes& top) { return chain(pki, top, 6); }), std::nullopt,
                                    {pki.root.der}, kNow);
  ASSERT_EQ(deep.signatures.size(), 6u);  // the signer and five levels
  // Each reported signature is valid, so it is the dropped sixth level that keeps the overall
  // result from being valid.
  for (const auto& s : deep.signatures) EXPECT_EQ(s.verdict, v::VerdictTr::Gecerli) << s.note.value_or("");
  EXPECT_EQ(deep.note, kLimitNote);
  EXPECT_NE(deep.overall, v::VerdictTr::Gecerli);

  // Exactly five levels is still within the limit: the same six reports, but no note and a valid
  // result.
  const auto five = v::verify_cades(pki.file([&](const Bytes& top) { return chain(pki, top, 5); }), std::nullopt,
                                    {pki.root.der}, kNow);
  EXPECT_EQ(five.signatures.size(), 6u);
  EXPECT_FALSE(five.note);
  EXPECT_EQ(five.overall, v::VerdictTr::Gecerli);

  const auto many = v::verify_cades(pki.file([&](const Bytes& top) {
                                      std::vector<Bytes> out;
                                      // All 65 sit at depth 1, so only the count limit can apply;
                                      // one is dropped.
                                      for (int i = 0; i < 65; ++i) out.push_back(pki.counter(top));
                                      return out;
                                    }),
                                    std::nullopt, {pki.root.der}, kNow);
  EXPECT_EQ(many.signatures.size(), 65u);  // the signer and 64 counter-signatures
  EXPECT_EQ(many.note, kLimitNote);
}

}  // namespace
