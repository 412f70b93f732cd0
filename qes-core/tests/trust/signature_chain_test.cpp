// The chain through a handed-over pool joins only issuers whose key verifies the certificate below.
#include <gtest/gtest.h>

#include <ctime>

#include "kit/cert_factory.h"
#include "trust/signature_chain.h"

namespace {

namespace t = dravik_test;
using dravik_qes_core::x509::Der;
using dravik_qes_core::trust::chain_by_signature;

// Checks that chain_by_signature builds the path from a leaf upwards by verifying signatures, not
// by matching names. spec_for describes a certificate that is valid now, and the tests issue a
// real root, sub and leaf plus look-alikes with the same names and other keys. Each case passes a
// pool and compares the complete result, byte for byte and in order.
t::CertSpec spec_for(const std::string& cn, bool ca) {
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  t::CertSpec spec;
  spec.subject = {{"C", "TR"}, {"CN", cn}};
  spec.not_before = now - 3600;
  spec.not_after = now + 86400;
  spec.extensions = ca ? t::ca_extensions() : t::leaf_extensions();
  return spec;
}

TEST(SignatureChain, OnlyIssuersWhoseKeyVerifiesJoin) {
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  const t::Issued root = t::make_root("Kok", now - 3600, now + 86400);
  const t::Issued sub = t::issue(root, spec_for("Ara", true));
  const t::Issued leaf = t::issue(sub, spec_for("Imzaci", false));
  // Same subject names as the real issuers, other keys: a server could hand these over.
  const t::Issued fake_sub = t::self_sign(spec_for("Ara", true));
  // Named like root but with its own key, so only the signature on sub tells the two apart.
  const t::Issued fake_root = t::make_root("Kok", now - 3600, now + 86400);
  const t::Issued stranger = t::make_root("Baska", now - 3600, now + 86400);

  struct Case {
    const char* name;
    std::vector<Der> pool;
    std::vector<Der> expected;
  };
  // The leaf comes first in every result, even with an empty pool. With root alone in the pool
  // nothing joins, since root did not sign the leaf and a gap is not skipped. A root verifies
  // itself too, yet it appears once.
  const Case cases[] = {
      {"real issuers in order", {sub.der, root.der}, {leaf.der, sub.der, root.der}},
      {"real issuers reversed", {root.der, sub.der}, {leaf.der, sub.der, root.der}},
      {"a name-only issuer first is passed over", {fake_sub.der, sub.der, root.der}, {leaf.der, sub.der, root.der}},
      {"a name-only root is passed over", {sub.der, fake_root.der, root.der}, {leaf.der, sub.der, root.der}},
      {"only name-only issuers", {fake_sub.der, fake_root.der, stranger.der}, {leaf.der}},
      {"unrelated and unreadable certificates", {stranger.der, Der{0x30, 0x03, 0x02, 0x01, 0x01}}, {leaf.der}},
      {"the chain stops where an issuer is missing", {root.der}, {leaf.der}},
      {"an empty pool", {}, {leaf.der}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chain_by_signature(leaf.der, c.pool), c.expected);
  }
}

// A signer that cannot be parsed is still returned, and its identical copy in the pool is not
// added.
TEST(SignatureChain, UnreadableSignerStaysAlone) {
  const Der junk{0x01, 0x02};
  EXPECT_EQ(chain_by_signature(junk, std::vector<Der>{junk}), std::vector<Der>{junk});
}

}  // namespace
