// The plain road against qpdf's over the differential fuzz target's seeds and the inputs it found: the classic
// table, object values, what the walk learns of objects it does not build, and the scan's verdict agree.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/disputed_byte_docs.h"
#include "support/pades_fixtures.h"
#include "support/road_agreement.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using dravik_test::roads::road_difference;

TEST(RoadAgreement, TheFuzzTargetsSeedsAgree) {
  const fs::path seeds = fs::path(DRAVIK_SOURCE_DIR) / "qes-core" / "fuzz" / "seeds" / "pdf";
  ASSERT_TRUE(fs::is_directory(seeds)) << seeds;
  int n = 0;
  for (const auto& entry : fs::directory_iterator(seeds)) {
    SCOPED_TRACE(entry.path().filename().string());
    const auto difference = road_difference(dravik_test::read_file(entry.path()));
    EXPECT_FALSE(difference.has_value()) << *difference;
    ++n;
  }
  EXPECT_GE(n, 8);
}

// Entries behind VT: qpdf reads them, so must the plain road; the scan's verdict on both roads is that of the file.
TEST(RoadAgreement, EntriesBehindVtAgree) {
  for (const auto& c : dravik_test::disputed_byte_docs(4)) {
    SCOPED_TRACE(c.name);
    const auto difference = road_difference(dravik_test::disputed_byte_pdf(c));
    EXPECT_FALSE(difference.has_value()) << *difference;
  }
}

// Inputs the fuzz target found, each the smallest form of one difference that was mended.
TEST(RoadAgreement, FoundDifferencesStayMended) {
  struct Case {
    const char* name;
    std::vector<std::string> objects;
  };
  const std::string pages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
  const std::string content = "<< /Length 5 >>\nstream\nBT ET\nendstream";
  const std::vector<Case> cases = {
      // qpdf keeps an entry whose value is null, or names an object that is not there, among a dictionary's entries.
      {"an entry naming another generation of an object",
       {"<< /Type /Catalog /Pages 2 0 R >>", pages, "<< /Type /Page /Parent 2 0 R /Contents 4 1 R >>", content}},
      {"an entry that is null",
       {"<< /Type /Catalog /Pages 2 0 R /AA null >>", pages, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>", content}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto difference = road_difference(dravik_test::build_pdf(c.objects));
    EXPECT_FALSE(difference.has_value()) << *difference;
  }
}

}  // namespace
