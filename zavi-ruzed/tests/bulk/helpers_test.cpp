// Bulk run helpers: numbered names, the log label of a file, the field plan of a role and one field placed on
// a document, and the audit records of signed and failed files read back with jq.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bulk/file_helpers.h"
#include "bulk/slot_plan.h"
#include "support/run_process.h"
#include "support/scratch_home.h"

namespace {

using namespace dravik_zozo_derez::bulk;
using dravik_zozo_derez::testsupport::ScratchHome;
namespace ap = dravik_qes_core::appearance;

// The number goes in before the last dot, so "arsiv.tar.gz" with 2 becomes "arsiv.tar_2.gz".
// Without a dot it goes at the end, and ".pdf" counts as an empty stem plus an extension, giving
// "_2.pdf".
TEST(BulkHelpers, NumberedNameSplitsAtTheLastDot) {
  struct Case {
    const char* name;
    std::uint32_t n;
    const char* want;
  };
  const Case cases[] = {{"rapor.pdf", 2, "rapor_2.pdf"}, {"a.b.pdf", 3, "a.b_3.pdf"}, {".pdf", 2, "_2.pdf"},
                        {"belge", 7, "belge_7"},         {"arsiv.tar.gz", 2, "arsiv.tar_2.gz"},
                        {"x.", 9999, "x_9999."}};
  for (const auto& c : cases) EXPECT_EQ(numbered_name(c.name, c.n), c.want) << c.name;
}

TEST(BulkHelpers, DocLabelFindsTheFirstEqualPathAndNeverTheName) {
  // The last two entries are equal on purpose: a match must report position 2 of 3, never 3.
  const std::vector<std::string> files = {"/b/x.pdf", "/a/b.pdf", "/a/b.pdf"};
  // Doubled slashes, "." parts and a trailing slash do not stop a match, but letter case does.
  // With no match the label is the bare word, so neither the path nor the file name shows up in
  // it.
  EXPECT_EQ(bulk_doc_label(files, "/a//b.pdf"), "belge 2/3");
  EXPECT_EQ(bulk_doc_label(files, "/a/./b.pdf/"), "belge 2/3");
  EXPECT_EQ(bulk_doc_label(files, "/A/b.pdf"), "belge");
  EXPECT_EQ(bulk_doc_label({}, "/a/b.pdf"), "belge");
}

TEST(BulkHelpers, SlotPlanKeepsTheFirstAppearanceAndEveryField) {
  EXPECT_FALSE(role_slot_plan({}));
  dravik_qes_core::templates::SlotPlacement first, second;
  first.page = 0;
  first.rect_fraction = {0.1, 0.2, 0.3, 0.1};
  first.appearance.title = "Birinci";
  second.page = 5;
  second.rect_fraction = {0.5, 0.5, 0.2, 0.2};
  second.appearance.title = "Ikinci";
  auto plan = role_slot_plan({first, second});
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->appearance.title, "Birinci");
  EXPECT_EQ(plan->page, 0u);
  EXPECT_EQ(plan->rect, first.rect_fraction);
  // Later placements keep just their rectangle and page; the title "Ikinci" has no place in the
  // plan, because one appearance serves the whole role.
  ASSERT_EQ(plan->extra.size(), 1u);
  EXPECT_EQ(plan->extra[0], (SlotPlanField{second.rect_fraction, 5}));

  const std::vector<ap::PageGeom> three = {{0, 0, 0, 595, 842}, {90, 0, 0, 842, 595}, {0, 10, 20, 300, 400}};
  auto on_page_2 = slot_placement("Onaylayan", 2, first.rect_fraction, three);
  ASSERT_TRUE(on_page_2);
  EXPECT_EQ(on_page_2->page, 2u);
  // Page numbers count from zero, so page 2 takes the third geometry of the list.
  EXPECT_EQ(on_page_2->geom, three[2]);
  EXPECT_EQ(on_page_2->role, "Onaylayan");
  EXPECT_EQ(on_page_2->rect, first.rect_fraction);
  // An empty role text turns into no role, not into a role with an empty name.
  EXPECT_FALSE(slot_placement("", 0, first.rect_fraction, three)->role);
  auto missing = slot_placement("Onaylayan", 5, second.rect_fraction, three);
  ASSERT_FALSE(missing);
  EXPECT_EQ(bulk_error_code_text(missing.error()), "SAYFA_YOK");
  EXPECT_FALSE(slot_placement("r", 3, first.rect_fraction, three));  // page 3 of three pages (0..2)
}

TEST(BulkHelpers, AuditRecordsOfSignedAndFailedFiles) {
  ScratchHome home;
  bulk_audit(true, "/belgeler/a.pdf", "ab12", "Onaylayan", "B-LT", std::nullopt);
  // An empty role leaves has_role and role_len without a value, which jq prints as null. In the
  // signed record the 9 is the length of "Onaylayan".
  bulk_audit(false, "/belgeler/b.pdf", "ab12", "", "B-T", "SAYFA_YOK");
  const std::string log = (home.data_dir() / "audit.log").string();
  // The jq filter turns each sign_pdf record into one line and writes "-" where error is null or
  // absent, so both outcomes can be compared as a single string in the order they were logged.
  auto jq = dravik_zozo_derez::testsupport::run_process(
      {"/usr/bin/jq", "-r",
       R"jq(select(.action == "sign_pdf") | "\(.success)|\(.file)|\(.cert_thumbprint)|\(.pades_level)|\(.error // "-")|\(.has_role)|\(.role_len)")jq",
       log},
      dravik_zozo_derez::testsupport::environment_with({}));
  ASSERT_EQ(jq.exit_code, 0) << jq.err;
  EXPECT_EQ(jq.out, "true|a.pdf|ab12|B-LT|-|true|9\nfalse|b.pdf|ab12|B-T|SAYFA_YOK|null|null\n");
  // The role text itself is never written.
  EXPECT_EQ(dravik_zozo_derez::testsupport::read_text(log).find("Onaylayan"), std::string::npos);
}

}  // namespace
