// Document timestamps over two covered ranges: the report of each token status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "verify/document_timestamp.h"
#include "verify/tsa_token_builder.h"
#include "x509/sig_alg.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace t = dravik_test;
using Bytes = std::vector<std::uint8_t>;
using dravik_qes_core::x509::compute_digest;
using dravik_qes_core::x509::DigestAlgId;

// Runs evaluate_document_timestamp over a document split into two byte ranges and checks the whole
// report for each outcome. One authority signs a SHA-256 token over both ranges joined and a SHA-1
// token; the cases then vary the token, the second range or the trusted root, one at a time. A
// second authority exists only to supply a root that did not issue the tokens.
TEST(DocumentTimestamp, ReportPerStatus) {
  t::TempDir dir;
  const t::TsaPki pki = t::make_tsa_pki(dir.path(), "d");
  const t::TsaPki other = t::make_tsa_pki(dir.path(), "o");
  const Bytes first = {'%', 'P', 'D', 'F', '-', '1', '.', '7', '\n', '<'};
  const Bytes second = {'>', '\n', '%', '%', 'E', 'O', 'F', '\n'};
  Bytes both = first;
  both.insert(both.end(), second.begin(), second.end());
  auto token_over = [&](const std::string& imprint_oid, const Bytes& hashed) {
    t::TstSpec spec;
    spec.imprint_oid = imprint_oid;
    spec.hashed = hashed;
    return t::sign_tst(dir.path(), pki, t::tst_info_der(spec));
  };
  const Bytes good = token_over("2.16.840.1.101.3.4.2.1", compute_digest(DigestAlgId::Sha256, both));
  // These 20 bytes have the length of a SHA-1 digest but are not the hash of the ranges. The case
  // still expects CryptoConstraintsFailureNoPoe and not HashFailure, so the result must not come
  // from comparing the imprint.
  const Bytes sha1 = token_over("1.3.14.3.2.26", Bytes(20, 3));
  ASSERT_FALSE(good.empty());
  ASSERT_FALSE(sha1.empty());
  Bytes changed = second;
  // Turns the second '%' (0x25) into 0x05, so the length stays the same and only the digest
  // differs.
  changed[3] ^= 0x20;
  Bytes cut_token = good;
  // Half the token is left, so its outer DER length runs past the end of the data.
  cut_token.resize(good.size() / 2);

  struct Case {
    const char* name;
    Bytes token;
    Bytes tail;
    const t::TsaPki* anchor;
    v::VerdictTr verdict;
    v::SubIndication sub;
    v::Assurance assurance;
    bool modified;
    bool integrity;
    std::string note;
  };
  using V = v::VerdictTr;
  using SI = v::SubIndication;
  const Case cases[] = {
      {"trusted", good, second, &pki, V::Gecerli, SI::None, v::Assurance::RevocationUnchecked, false, true,
       "Belge zaman damgası geçerli (zaman damgası hizmet sağlayıcısı güvenilen listede). Zaman damgası hizmet "
       "sağlayıcısının sertifika iptali denetlenmedi."},
      {"bytes changed after timestamping", good, changed, &pki, V::Gecersiz, SI::HashFailure, v::Assurance::NotPassing,
       true, true, "Belge, zaman damgasından sonra değiştirilmiş"},
      {"foreign root", good, second, &other, V::Dogrulanamadi, SI::NoCertificateChainFound, v::Assurance::NotPassing,
       false, true, "Belge zaman damgasının bütünlüğü geçerli; zaman damgası hizmet sağlayıcısı güvenilen listede değil"},
      {"SHA-1 imprint", sha1, second, &pki, V::Dogrulanamadi, SI::CryptoConstraintsFailureNoPoe,
       v::Assurance::NotPassing, false, false,
       "Belge zaman damgası çevrimdışı araçta doğrulanamadı (gelişmiş doğrulama gerekir)"},
      {"cut token", cut_token, second, &pki, V::Dogrulanamadi, SI::CryptoConstraintsFailureNoPoe,
       v::Assurance::NotPassing, false, false,
       "Belge zaman damgası çevrimdışı araçta doğrulanamadı (gelişmiş doğrulama gerekir)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The spans point into first and c.tail, which must outlive the call. The ranges are passed
    // separately, yet must hash to the same digest as the joined bytes in both.
    const std::span<const std::uint8_t> parts[] = {first, c.tail};
    const auto r = v::evaluate_document_timestamp({c.token, v::CoveredParts(parts)}, {c.anchor->root.der}, {}, 0);
    EXPECT_EQ(r.report.kind, v::SignatureKind::DocTimeStamp);
    EXPECT_EQ(r.report.verdict, c.verdict);
    // Compares the numbers behind two enums, so their matching values must stay in step.
    EXPECT_EQ(static_cast<int>(r.report.indication), static_cast<int>(c.verdict));
    EXPECT_EQ(r.report.sub_indication, c.sub);
    EXPECT_EQ(r.report.assurance, c.assurance);
    EXPECT_EQ(r.report.modified_after_signing, c.modified);
    EXPECT_EQ(r.report.integrity_evaluated, c.integrity);
    EXPECT_EQ(r.report.note, c.note);
    EXPECT_EQ(r.report.trusted, c.verdict == V::Gecerli);
    EXPECT_EQ(r.report.anchor.has_value(), c.verdict == V::Gecerli);
    EXPECT_FALSE(r.report.timestamp);
    EXPECT_EQ(r.report.signature_class, v::SignatureClass::Ses);
    // The time and signer name are expected even when the document changed or the root is foreign,
    // but not for the SHA-1 or cut token. token_over sets no time, so the expected one is the
    // fixture's own.
    if (c.integrity) {
      EXPECT_EQ(r.poe_unix, t::utc(2025, 6, 1, 12));
      EXPECT_EQ(r.report.signer_cn, "Deneme Zaman Damgasi d");
    }
  }
}

}  // namespace
