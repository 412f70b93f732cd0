// SignerInfo verification against the openssl command's own signatures and verdicts.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "cms/signed_data.h"
#include "cms/signer_check.h"
#include "cms/openssl_cms.h"
#include "support/temp_dir.h"
#include "trust/chain.h"

namespace {

namespace cms = dravik_qes_core::cms;
using Bytes = std::vector<std::uint8_t>;
using Kind = dravik_qes_core::x509::SignerInfoOutcome::Kind;

struct SignCase {
  const char* name;
  const char* key;
  std::vector<std::string> options;
  // A saltLength of 20 is the default and is left out of the parameters; a broken signature then matches
  // none of the salt candidates, which is reported as such rather than as an invalid signature.
  bool salt_omitted = false;
};

// Every SignerInfo of `sig` through the CAdES entry point, with the matcher its ESS attribute gives.
std::vector<cms::SignerCheckResult> check_all(const Bytes& sig, const Bytes& content) {
  auto sd = cms::cms_parse_signed_data(sig);
  // An EXPECT and not an ASSERT, because gtest's fatal assertions need a function returning void.
  // After a failed parse the empty list goes back, and the callers' size checks stop the test.
  EXPECT_TRUE(sd) << (sd ? "" : sd.error());
  std::vector<cms::SignerCheckResult> out;
  if (!sd) return out;
  for (const auto& si : sd->signer_infos) {
    // holder and matcher are named locals, so both outlive the call below, which receives a
    // pointer to the matcher. A null pointer stands for a missing ESS hash.
    const auto holder = cms::ess_matcher_for(si);
    const auto matcher = holder.matcher();
    EXPECT_TRUE(matcher) << "the openssl command writes signingCertificateV2 with -cades";
    // The digest follows the algorithm the SignerInfo names, so sha256, sha384 and sha512 cases
    // share this path. It is computed from the `content` argument even when the signature carries
    // its content.
    const Bytes digest = cms::digest_for_signer(si, content);
    cms::CheckContext ctx{digest, sd->econtent_type, false};
    out.push_back(cms::ess_binding_cades(*sd, si, matcher ? &*matcher : nullptr, ctx));
  }
  return out;
}

// Parses the signature to learn the last signer's value, finds those bytes in the file and flips
// the lowest bit of the final one. No length changes, so the file still decodes, and an ECDSA
// value keeps its structure: just the low byte of s differs.
void flip_last_signature_byte(Bytes& sig) {
  auto sd = cms::cms_parse_signed_data(sig);
  ASSERT_TRUE(sd);
  const Bytes& value = sd->signer_infos.back().signature;
  auto it = std::search(sig.begin(), sig.end(), value.begin(), value.end());
  ASSERT_NE(it, sig.end());
  *(it + static_cast<std::ptrdiff_t>(value.size()) - 1) ^= 0x01;
}

TEST(SignerCheckOpenssl, CadesSignaturesAgreeWithOpenssl) {
  const std::vector<SignCase> cases = {
      {"rsa sha256", "rsa:2048", {"-md", "sha256"}},
      {"rsa sha384 attached", "rsa:2048", {"-md", "sha384", "-nodetach"}},
      {"rsa sha512", "rsa:2048", {"-md", "sha512"}},
      {"pss salt 20", "rsa:2048", {"-md", "sha256", "-keyopt", "rsa_padding_mode:pss", "-keyopt", "rsa_pss_saltlen:20"},
       true},
      {"pss salt 32", "rsa:2048", {"-md", "sha256", "-keyopt", "rsa_padding_mode:pss", "-keyopt", "rsa_pss_saltlen:32"}},
      {"pss salt 0", "rsa:2048", {"-md", "sha256", "-keyopt", "rsa_padding_mode:pss", "-keyopt", "rsa_pss_saltlen:0"}},
      {"pss salt 64 sha384", "rsa:2048",
       {"-md", "sha384", "-keyopt", "rsa_padding_mode:pss", "-keyopt", "rsa_pss_saltlen:64"}},
      {"p256", "ec:P-256", {"-md", "sha256"}},
      {"p384 attached", "ec:P-384", {"-md", "sha384", "-nodetach"}},
      {"p521", "ec:P-521", {"-md", "sha512"}},
  };
  dravik_test::TempDir dir;
  const auto content_path = dir / "belge.bin";
  std::string content_text = "imzalanacak belge\n";
  // Adds the byte values 0 to 199, among them NUL, CR and LF. Any text conversion on the way
  // through files or commands would alter the digest and fail the case.
  for (int i = 0; i < 200; ++i) content_text += static_cast<char>(i);
  dravik_test::write_file(content_path, content_text);
  const Bytes content(content_text.begin(), content_text.end());
  const auto tampered_path = dir / "degismis.bin";
  // Replaces the byte at index 5, so "imzalanacak" becomes "imzalXnacak". The length stays the
  // same and the digest alone can reveal the change.
  dravik_test::write_file(tampered_path, content_text.substr(0, 5) + "X" + content_text.substr(6));
  const Bytes tampered = dravik_test::read_bytes(tampered_path);

  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own tag (k0, k1, ...) because all of them work in one temporary
    // directory.
    const std::string tag = "k" + std::to_string(n++);
    auto pki = dravik_test::openssl_pki(dir.path(), tag, c.key);
    Bytes sig = dravik_test::openssl_cms_sign(dir.path(), pki, content_path, c.options);
    ASSERT_FALSE(sig.empty());
    // Attached signatures bring their content along, so openssl is given a null path for them; the
    // detached ones need the content file for each verification.
    const bool attached = std::ranges::find(c.options, "-nodetach") != c.options.end();
    const std::filesystem::path* detached = attached ? nullptr : &content_path;

    // openssl's verdict comes first as the reference. If the command itself rejects the file, the
    // case stops here and does not blame the library for a bad input.
    ASSERT_TRUE(dravik_test::openssl_cms_verifies(dir.path(), sig, pki.root_pem, detached));
    auto results = check_all(sig, content);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].outcome.kind, Kind::Verified) << results[0].outcome.text;
    ASSERT_TRUE(results[0].signer);
    EXPECT_EQ(results[0].signer->second, pki.leaf_der);

    // The signer chains to the root exactly as the openssl command found.
    auto chain = dravik_qes_core::trust::chain::evaluate(results[0].signer->first.get(), {}, {pki.root_der},
                                                         static_cast<std::int64_t>(std::time(nullptr)), false);
    EXPECT_TRUE(chain.trusted);
    // An unrelated root must fail both in openssl and in the chain evaluation, although the
    // signature itself verified above. A Verified outcome speaks of the signature and says nothing
    // about trust.
    auto other_root = dravik_test::openssl_pki(dir.path(), tag + "x", "ec:P-256");
    EXPECT_FALSE(dravik_test::openssl_cms_verifies(dir.path(), sig, other_root.root_pem, detached));
    EXPECT_FALSE(dravik_qes_core::trust::chain::evaluate(results[0].signer->first.get(), {}, {other_root.root_der},
                                                          static_cast<std::int64_t>(std::time(nullptr)), false)
                     .trusted);

    // Works on a copy, since the untouched signature is needed again for the changed content
    // below.
    Bytes bad_sig = sig;
    flip_last_signature_byte(bad_sig);
    EXPECT_FALSE(dravik_test::openssl_cms_verifies(dir.path(), bad_sig, pki.root_pem, detached));
    auto bad = check_all(bad_sig, content);
    ASSERT_EQ(bad.size(), 1u);
    if (c.salt_omitted) {
      EXPECT_EQ(bad[0].outcome, dravik_qes_core::x509::SignerInfoOutcome::unsupported(
                                    "RSASSA-PSS omitted saltLength; none verified"));
    } else {
      EXPECT_EQ(bad[0].outcome.kind, Kind::SignatureInvalid) << bad[0].outcome.text;
    }

    if (!attached) {
      EXPECT_FALSE(dravik_test::openssl_cms_verifies(dir.path(), sig, pki.root_pem, &tampered_path));
      // The signature over the attributes is still sound here; what disagrees is the message
      // digest inside them. The outcome must therefore be DigestMismatch and not SignatureInvalid.
      auto changed = check_all(sig, tampered);
      ASSERT_EQ(changed.size(), 1u);
      EXPECT_EQ(changed[0].outcome.kind, Kind::DigestMismatch);
    }
  }
}

TEST(SignerCheckOpenssl, ResignedFileVerifiesBothSigners) {
  dravik_test::TempDir dir;
  const auto content_path = dir / "c.txt";
  dravik_test::write_file(content_path, "iki imzaci");
  const Bytes content = dravik_test::read_bytes(content_path);
  auto first = dravik_test::openssl_pki(dir.path(), "a", "rsa:2048");
  auto second = dravik_test::openssl_pki(dir.path(), "b", "ec:P-256");
  Bytes sig = dravik_test::openssl_cms_sign(dir.path(), first, content_path, {"-md", "sha256"});
  dravik_test::write_bytes(dir / "once.p7s", sig);
  // "-resign" keeps the existing SignerInfo and adds a second one. An RSA and a P-256 signer then
  // share one file, and each has to be matched to its own certificate.
  Bytes twice = dravik_test::openssl_output(
      {"openssl", "cms", "-resign", "-binary", "-cades", "-in", dir / "once.p7s", "-inform", "DER", "-signer",
       second.leaf_pem, "-inkey", second.leaf_key, "-md", "sha256", "-outform", "DER", "-out", dir / "twice.p7s"},
      dir / "twice.p7s");
  ASSERT_FALSE(twice.empty());
  auto results = check_all(twice, content);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].outcome.kind, Kind::Verified) << results[0].outcome.text;
  EXPECT_EQ(results[1].outcome.kind, Kind::Verified) << results[1].outcome.text;
  // signerInfos is a SET: the order in the file is the encoding order, not the signing order.
  ASSERT_TRUE(results[0].signer && results[1].signer);
  // Sorting both lists compares them as sets, so the test holds whichever signer is encoded first.
  std::vector<Bytes> signers = {results[0].signer->second, results[1].signer->second};
  std::ranges::sort(signers);
  std::vector<Bytes> want = {first.leaf_der, second.leaf_der};
  std::ranges::sort(want);
  EXPECT_EQ(signers, want);
  // The two signers come from separate roots. openssl accepts the file when every signer chains to
  // a trusted root, so it needs both in one file.
  const auto both_roots = dir / "roots.pem";
  dravik_test::write_file(both_roots, dravik_test::read_file(first.root_pem) + dravik_test::read_file(second.root_pem));
  EXPECT_TRUE(dravik_test::openssl_cms_verifies(dir.path(), twice, both_roots, &content_path));
}

}  // namespace
