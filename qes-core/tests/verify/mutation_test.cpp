// Seeded mutants of a signed PDF and a CAdES file: every mutant gives a report, and no mutant that changes a
// covered byte is reported valid.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "cms/openssl_cms.h"
#include "cms/signed_data.h"
#include "cms/signer_attrs_read.h"
#include "support/pades_fixtures.h"
#include "verify/dispatch.h"
#include "verify/pdf_signatures.h"
#include "verify/signed_pdf_builder.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace t = dravik_test;
using Bytes = std::vector<std::uint8_t>;

constexpr int kMutants = 160;

v::VerifyReport verify(const Bytes& file, const std::vector<Bytes>& roots) {
  return v::verify_file_dispatch(file, std::nullopt, roots, static_cast<std::int64_t>(std::time(nullptr)));
}

bool any_valid(const v::VerifyReport& r) {
  for (const auto& s : r.signatures) {
    if (s.verdict == v::VerdictTr::Gecerli) return true;
  }
  return false;
}

TEST(VerifyMutation, CoveredBytesOfASignedPdf) {
  t::TempDir dir;
  t::SignedPdf pdf(dir.path());
  ASSERT_TRUE(pdf.ok());
  ASSERT_TRUE(pdf.sign());
  const Bytes root = t::to_bytes(pdf.root_der());
  const std::string original = pdf.bytes();
  const auto scan = v::pdf_collect_signatures(original);
  ASSERT_EQ(scan.entries.size(), 1u);
  const auto& br = scan.entries[0].byte_range;
  ASSERT_TRUE(any_valid(verify(t::to_bytes(original), {root})));
  std::mt19937 rng(20251217);
  int covered_mutants = 0;
  for (int i = 0; i < kMutants; ++i) {
    std::string m = original;
    // Every other mutant lands in the covered bytes (the reserved /Contents space is most of the file).
    std::size_t at = std::uniform_int_distribution<std::size_t>(0, m.size() - 1)(rng);
    if (i % 2 == 0) {
      const std::size_t k = std::uniform_int_distribution<std::size_t>(0, br[1] + br[3] - 1)(rng);
      at = k < br[1] ? br[0] + k : br[2] + (k - br[1]);
    }
    const char to = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng));
    if (m[at] == to) continue;
    m[at] = to;
    const bool covered = (at >= br[0] && at < br[0] + br[1]) || (at >= br[2] && at < br[2] + br[3]);
    const auto r = verify(t::to_bytes(m), {root});
    // A report always comes back: signatures, or a note that says why there are none.
    EXPECT_TRUE(!r.signatures.empty() || r.note.has_value() || r.signature_count == 0) << at;
    if (covered) {
      ++covered_mutants;
      EXPECT_FALSE(any_valid(r)) << "covered byte " << at << " set to " << static_cast<int>(static_cast<unsigned char>(to));
    }
  }
  EXPECT_GE(covered_mutants, kMutants / 3);
}

TEST(VerifyMutation, ContentAndSignatureOfACadesFile) {
  t::TempDir dir;
  const t::OpensslPki pki = t::openssl_pki(dir.path(), "m", "ec:P-256");
  t::write_file(dir / "content.txt", "degistirilmemesi gereken icerik");
  const Bytes attached = t::openssl_cms_sign(dir.path(), pki, dir / "content.txt", {"-nodetach"});
  ASSERT_FALSE(attached.empty());
  ASSERT_TRUE(any_valid(verify(attached, {pki.root_der})));
  // The bytes that decide validity: the content, the signed attributes, the signature value and the signer's
  // certificate. The other bytes (the digestAlgorithms set, the version numbers) are not signed.
  auto sd = dravik_qes_core::cms::cms_parse_signed_data(attached);
  ASSERT_TRUE(sd);
  const auto attrs = dravik_qes_core::cms::signed_attrs_der(sd->signer_infos[0]);
  ASSERT_TRUE(attrs);
  Bytes stored_attrs = *attrs;
  stored_attrs[0] = 0xA0;
  const std::string content = "degistirilmemesi gereken icerik";
  const std::vector<Bytes> protected_parts = {Bytes(content.begin(), content.end()), stored_attrs,
                                              sd->signer_infos[0].signature, pki.leaf_der};
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  for (const auto& part : protected_parts) {
    auto it = std::search(attached.begin(), attached.end(), part.begin(), part.end());
    ASSERT_NE(it, attached.end());
    const auto off = static_cast<std::size_t>(it - attached.begin());
    ranges.emplace_back(off, off + part.size());
  }
  std::mt19937 rng(17122025);
  int protected_mutants = 0;
  for (int i = 0; i < kMutants; ++i) {
    Bytes m = attached;
    const std::size_t at = std::uniform_int_distribution<std::size_t>(0, m.size() - 1)(rng);
    const auto to = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 255)(rng));
    if (m[at] == to) continue;
    m[at] = to;
    const auto r = verify(m, {pki.root_der});
    EXPECT_FALSE(r.signatures.empty() && !r.note) << at;
    const bool is_protected = std::any_of(ranges.begin(), ranges.end(), [&](const auto& rg) {
      return at >= rg.first && at < rg.second;
    });
    if (is_protected) {
      ++protected_mutants;
      EXPECT_FALSE(any_valid(r)) << at;
    }
  }
  EXPECT_GE(protected_mutants, kMutants / 3);
}

}  // namespace
