// Document timestamps whose imprint is checked against the running digest the signatures share: each must bind
// only over its own byte range, whatever algorithm it names and wherever it stands among the signatures.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "support/pades_fixtures.h"
#include "verify/dispatch.h"
#include "verify/signed_pdf_builder.h"
#include "verify/tsa_token_builder.h"
#include "x509/sig_alg.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace t = dravik_test;
using Bytes = std::vector<std::uint8_t>;
using dravik_qes_core::x509::compute_digest;
using dravik_qes_core::x509::DigestAlgId;

std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::string gen_time_now() {
  const std::time_t at = std::time(nullptr) - 60;
  std::tm utc{};
  gmtime_r(&at, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &utc);
  return text;
}

struct Imprint {
  DigestAlgId alg;
  const char* oid;
};
const Imprint kSha256{DigestAlgId::Sha256, "2.16.840.1.101.3.4.2.1"};
const Imprint kSha384{DigestAlgId::Sha384, "2.16.840.1.101.3.4.2.2"};
const Imprint kSha512{DigestAlgId::Sha512, "2.16.840.1.101.3.4.2.3"};

// Over the timestamp's own covered bytes, or over the bytes the signature before it covers.
enum class Over { Own, PreviousSignature };

struct Document {
  t::TempDir dir;
  t::SignedPdf pdf{dir.path()};
  t::TsaPki tsa = t::make_tsa_pki(dir.path(), "imprint");
  std::string last_signature_covered;

  bool sign() {
    pdf.value_hook = [this](const std::filesystem::path& covered, const std::string& cms) {
      last_signature_covered = t::read_file(covered);
      return cms;
    };
    return pdf.sign();
  }

  bool timestamp(Imprint imprint, Over over) {
    pdf.value_hook = [this, imprint, over](const std::filesystem::path& covered, const std::string&) {
      const std::string bytes = over == Over::Own ? t::read_file(covered) : last_signature_covered;
      t::TstSpec spec;
      spec.imprint_oid = imprint.oid;
      spec.hashed = compute_digest(imprint.alg, t::to_bytes(bytes));
      spec.gen_time = gen_time_now();
      return t::to_string(t::sign_tst(dir.path(), tsa, t::tst_info_der(spec)));
    };
    return pdf.sign(true);
  }

  v::VerifyReport verify() {
    return v::verify_file_dispatch(t::to_bytes(pdf.bytes()), std::nullopt,
                                   {t::to_bytes(pdf.root_der()), tsa.root.der}, now());
  }
};

// One signature, then one document timestamp: the timestamp binds exactly when its imprint is its own range's
// digest under the algorithm it names, whether or not that is the signature's algorithm.
TEST(PdfTimestampImprint, EachAlgorithmOverItsOwnRangeOnly) {
  struct Case {
    const char* name;
    Imprint imprint;
    Over over;
    v::VerdictTr verdict;
    v::SubIndication sub;
  };
  using V = v::VerdictTr;
  using S = v::SubIndication;
  const Case cases[] = {
      {"SHA-256 over its own range", kSha256, Over::Own, V::Gecerli, S::None},
      {"SHA-384 over its own range", kSha384, Over::Own, V::Gecerli, S::None},
      {"SHA-512 over its own range", kSha512, Over::Own, V::Gecerli, S::None},
      {"SHA-256 over the signature's range", kSha256, Over::PreviousSignature, V::Gecersiz, S::HashFailure},
      {"SHA-512 over the signature's range", kSha512, Over::PreviousSignature, V::Gecersiz, S::HashFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Document d;
    ASSERT_TRUE(d.pdf.ok());
    ASSERT_TRUE(d.sign());
    ASSERT_TRUE(d.timestamp(c.imprint, c.over));
    const v::VerifyReport r = d.verify();
    ASSERT_EQ(r.signatures.size(), 2u);
    EXPECT_EQ(r.signatures[0].kind, v::SignatureKind::Approval);
    EXPECT_EQ(r.signatures[0].verdict, v::VerdictTr::Gecerli) << r.signatures[0].note.value_or("");
    const v::SignatureReport& dts = r.signatures[1];
    EXPECT_EQ(dts.kind, v::SignatureKind::DocTimeStamp);
    EXPECT_EQ(dts.verdict, c.verdict) << dts.note.value_or("");
    EXPECT_EQ(dts.sub_indication, c.sub);
    EXPECT_EQ(dts.modified_after_signing, c.verdict == V::Gecersiz);
  }
}

// Signatures and timestamps of several algorithms in turn, one timestamp over a range that no signature covers
// the same way: every entry keeps the answer of its own range.
TEST(PdfTimestampImprint, InterleavedAlgorithmsKeepTheirOwnRanges) {
  Document d;
  ASSERT_TRUE(d.pdf.ok());
  ASSERT_TRUE(d.sign());
  ASSERT_TRUE(d.timestamp(kSha512, Over::Own));
  ASSERT_TRUE(d.sign());
  ASSERT_TRUE(d.timestamp(kSha256, Over::PreviousSignature));
  ASSERT_TRUE(d.timestamp(kSha384, Over::Own));
  ASSERT_TRUE(d.timestamp(kSha256, Over::Own));
  const v::VerifyReport r = d.verify();
  ASSERT_EQ(r.signatures.size(), 6u);
  const v::SignatureKind A = v::SignatureKind::Approval, T = v::SignatureKind::DocTimeStamp;
  const v::VerdictTr ok = v::VerdictTr::Gecerli, broken = v::VerdictTr::Gecersiz;
  const std::pair<v::SignatureKind, v::VerdictTr> expected[] = {{A, ok}, {T, ok}, {A, ok}, {T, broken}, {T, ok}, {T, ok}};
  for (std::size_t i = 0; i < r.signatures.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.signatures[i].kind, expected[i].first);
    EXPECT_EQ(r.signatures[i].verdict, expected[i].second) << r.signatures[i].note.value_or("");
  }
}

}  // namespace
