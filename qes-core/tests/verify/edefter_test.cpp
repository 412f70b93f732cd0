// e-Defter packages made with `zip -X -0`: recognition by the root's namespace, the limits, the merged report
// over a stand-in part verifier, display-safe part names, and the road through the one entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "verify/dispatch.h"
#include "verify/edefter.h"
#include "verify/zip_command.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace t = dravik_test;
using Bytes = std::vector<std::uint8_t>;
using Members = std::vector<std::pair<std::string, std::string>>;

const std::string kLedger = "<?xml version=\"1.0\"?><defter xmlns=\"http://www.edefter.gov.tr\"><imzali/></defter>";
const std::string kUnsigned = "<?xml version=\"1.0\"?><defter xmlns=\"http://www.edefter.gov.tr\"/>";

std::string_view text(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// The stand-in verifier: a part holding "<imzali/>" has one valid signature, a part holding "<karsi/>" a second
// one that names the first as its parent, any other part none.
v::VerifyReport stand_in(std::string_view part, const v::VerifyContext&) {
  std::vector<v::SignatureReport> sigs;
  if (part.find("<imzali/>") != std::string_view::npos) {
    v::SignatureReport s;
    s.verdict = v::VerdictTr::Gecerli;
    s.indication = v::Indication::TotalPassed;
    s.assurance = v::Assurance::Full;
    s.trusted = true;
    sigs.push_back(s);
    if (part.find("<karsi/>") != std::string_view::npos) {
      s.parent_index = 0;
      s.relation = v::SignatureRelation::Counter;
      sigs.push_back(s);
    }
  }
  const std::uint64_t n = sigs.size();
  return v::outcome_new(std::move(sigs), std::nullopt, n);
}

TEST(Edefter, Recognition) {
  t::TempDir dir;
  struct Case {
    const char* name;
    Members members;
    bool want;
  };
  const Case cases[] = {
      {"default namespace", {{"defter.xml", kLedger}}, true},
      {"prefixed root", {{"a.xml", "<edf:defter xmlns:edf=\"http://www.edefter.gov.tr\"/>"}, {"dir/", ""}}, true},
      {"namespace for another prefix", {{"a.xml", "<edf:defter xmlns:x=\"http://www.edefter.gov.tr\"/>"}}, false},
      {"another namespace", {{"a.xml", "<defter xmlns=\"http://www.edefter.gov.tr/\"/>"}}, false},
      {"a text file beside", {{"a.xml", kLedger}, {"b.txt", "x"}}, false},
      {"upper-case suffix", {{"a.XML", kLedger}}, false},
      {"root beyond 4096 bytes", {{"a.xml", "<!--" + std::string(5000, 'x') + "-->" + kUnsigned}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes zip = t::zip_of(dir.path(), c.members);
    ASSERT_FALSE(zip.empty());
    EXPECT_EQ(v::is_edefter_xml(text(zip)), c.want);
  }
  EXPECT_FALSE(v::is_edefter_xml(kLedger));
}

TEST(Edefter, MergedReport) {
  t::TempDir dir;
  const v::VerifyContext context;
  // Both parts signed, the second with a counter-signature naming its own first signature.
  Bytes zip = t::zip_of(dir.path(), {{"defter.xml", kLedger},
                                     {"berat.xml", "<berat xmlns=\"http://www.edefter.gov.tr\"><imzali/><karsi/></berat>"}});
  auto parts = v::verify_edefter(text(zip), context, stand_in);
  ASSERT_TRUE(parts) << parts.error();
  ASSERT_EQ(parts->size(), 2u);
  auto r = v::edefter_verdict(*parts);
  ASSERT_EQ(r.signatures.size(), 3u);
  EXPECT_EQ(r.signatures[2].parent_index, 1u);
  EXPECT_EQ(r.note, "Parçaların eksiksizliği ve berat ile defter parçası arasındaki bağ denetlenmedi.");
  EXPECT_EQ(r.overall, v::VerdictTr::Gecerli);

  // One part without a signature pulls the package down.
  zip = t::zip_of(dir.path(), {{"defter.xml", kLedger}, {"bos.xml", kUnsigned}});
  parts = v::verify_edefter(text(zip), context, stand_in);
  ASSERT_TRUE(parts);
  r = v::edefter_verdict(*parts);
  EXPECT_EQ(r.note,
            "e-Defter paketinin bazı parçalarında imza bulunamadı ya da okunamadı; bu nedenle paket bütün olarak "
            "doğrulanamadı.");
  EXPECT_NE(r.overall, v::VerdictTr::Gecerli);

  // 257 parts are too many.
  Members many;
  for (int i = 0; i < 257; ++i) many.emplace_back("p" + std::to_string(i) + ".xml", kLedger);
  zip = t::zip_of(dir.path(), many);
  parts = v::verify_edefter(text(zip), context, stand_in);
  ASSERT_FALSE(parts);
  EXPECT_EQ(parts.error(), "e-Defter paketi bu araçla doğrulanamayacak kadar büyük ya da çok fazla parça içeriyor.");

  // A damaged package.
  Bytes cut(zip.begin(), zip.begin() + static_cast<long>(zip.size() / 2));
  parts = v::verify_edefter(text(cut), context, stand_in);
  ASSERT_FALSE(parts);
  EXPECT_EQ(parts.error(), "e-Defter paketi açılamadı. Dosya bozuk ya da eksik olabilir.");
}

TEST(Edefter, DisplayNamesAndTheEntry) {
  EXPECT_EQ(v::edefter_display_name("ab\xE2\x80\xAE" "cd.xml"), "ab\xEF\xBF\xBD" "cd.xml");
  EXPECT_EQ(v::edefter_display_name("a\tb\xC2\x85.xml"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD.xml");
  EXPECT_EQ(v::edefter_display_name("defter-ğüş.xml"), "defter-ğüş.xml");
  // Through the entry an unsigned part gives no signatures: never valid.
  t::TempDir dir;
  const Bytes zip = t::zip_of(dir.path(), {{"defter.xml", kLedger}});
  const auto r = v::verify_file_dispatch(zip, std::nullopt, {}, 0);
  EXPECT_TRUE(r.signatures.empty());
  EXPECT_NE(r.overall, v::VerdictTr::Gecerli);
  EXPECT_EQ(r.note,
            "e-Defter paketinin bazı parçalarında imza bulunamadı ya da okunamadı; bu nedenle paket bütün olarak "
            "doğrulanamadı.");
}

}  // namespace
