// Readers of the input: next object number, /ID, pages, array resolution and the editors of copied dictionaries.
#include <gtest/gtest.h>

#include "incremental/dict_edit.h"
#include "incremental/object_text.h"
#include "incremental/revision.h"
#include "incremental/xref.h"
#include "support/pades_fixtures.h"

namespace {

using namespace dravik_qes_core::incremental;
using dravik_test::build_pdf;

// build_pdf numbers its bodies by position, so these two have to be passed second and third: /Kids
// points at object 3 and /Parent at object 2.
const char* kPages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
const char* kPage = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>";

// Works on its own copy of the bytes and swaps the seven characters of the first "/Size 4". It
// therefore needs a base of exactly three objects; without that text, find gives npos and replace
// throws.
std::string with_size(std::string pdf, const std::string& size) {
  auto at = pdf.find("/Size 4");
  pdf.replace(at, 7, "/Size " + size);
  return pdf;
}

TEST(NextObjectNumber, FromSizeAndHighestNumber) {
  std::string base = build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", kPages, kPage});
  auto doc = PdfDocument::parse(base);
  ASSERT_TRUE(doc) << doc.error().text;
  // Three objects plus the free entry 0 make /Size 4, which is also one above the highest number
  // in use.
  EXPECT_EQ(*next_object_number(*doc), 4u);
  std::string big = with_size(base, "8388607");
  auto d2 = PdfDocument::parse(big);
  ASSERT_TRUE(d2);
  // A /Size far above the highest object present wins over it, so numbers the trailer already
  // claims are not handed out again.
  EXPECT_EQ(*next_object_number(*d2), 8388607u);
  // The limit applies to the last number of the block: two from 8388607 would reach 8388608 and
  // are refused, while two from 8388606 end at 8388607 and pass.
  EXPECT_EQ(reserve_object_numbers(8388607, 2).error(), "too many objects for one revision");
  EXPECT_TRUE(reserve_object_numbers(8388606, 2));
  for (const char* bad : {"0", "8388608", "(x)"}) {
    auto d = PdfDocument::parse(with_size(base, bad));
    if (!d) continue;  // the reader may refuse such a trailer itself
    EXPECT_EQ(next_object_number(*d).error(), "trailer /Size out of range") << bad;
  }
}

TEST(TrailerTexts, IdAndInfo) {
  std::array<std::uint8_t, 32> sha{};
  for (std::size_t i = 0; i < 32; ++i) sha[i] = static_cast<std::uint8_t>(i);
  std::string no_id = build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", kPages, kPage, "<< /Title (t) >>"}, " /Info << /A 1 >>");
  auto d = PdfDocument::parse(no_id);
  ASSERT_TRUE(d);
  // Without an /ID in the input, both halves are the first 16 bytes of the hash in upper-case hex;
  // bytes 10 to 1F are dropped.
  EXPECT_EQ(trailer_id_text(*d, sha), "[<000102030405060708090A0B0C0D0E0F><000102030405060708090A0B0C0D0E0F>]");
  EXPECT_FALSE(trailer_info_text(*d));  // an inline /Info is not carried
  std::string with_id =
      build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", kPages, kPage, "<< /Title (t) >>"}, " /Info 4 0 R /ID [(ab) <CDEF>]");
  auto e = PdfDocument::parse(with_id);
  ASSERT_TRUE(e);
  // An existing /ID is carried over with its string forms kept, the literal as a literal and the
  // hex string as hex.
  EXPECT_EQ(trailer_id_text(*e, sha), "[(ab) <CDEF>]");
  EXPECT_EQ(trailer_info_text(*e), "4 0 R");
  EXPECT_EQ(*page_object_ref(*e, 0), (ObjectRef{3, 0}));
  EXPECT_EQ(page_object_ref(*e, 1).error(), "page 2 not in document (1 pages)");
  // Indexes count from zero but messages count from one. This index checks that adding the one is
  // done in 64 bits, where 32 bits would wrap to page 0.
  EXPECT_EQ(page_object_ref(*e, 4294967295ull).error(), "page 4294967296 not in document (1 pages)");
  EXPECT_EQ(page_required(std::nullopt).error(), "no page found");
}

TEST(DictEdit, FieldsArraysAndEmptyKeys) {
  std::string pdf = build_pdf({"<< /Type /Catalog /Pages 2 0 R /Dests 5 0 R >>", kPages, kPage, "[3 0 R]",
                               "<< / 1 /Keep 2 >>", "6 0 R", "7 0 R", "8 0 R", "9 0 R", "10 0 R", "11 0 R", "12 0 R",
                               "[]"});
  auto d = PdfDocument::parse(pdf);
  ASSERT_TRUE(d);
  PdfDict af;
  af.set("Fields", ObjectRef{4, 0});
  af.set("DA", PdfString{"x", false});
  ASSERT_TRUE(acroform_add_field(*d, af, 20));
  // The referenced array in object 4 is resolved and written inline with the new field at its end,
  // so object 4 itself needs no new version. Other keys such as /DA stay.
  EXPECT_EQ(pdf_object_text(af), "<</Fields [3 0 R 20 0 R]/DA (x)/SigFlags 3>>");
  PdfDict null_fields;
  null_fields.set("Fields", PdfNull{});
  ASSERT_TRUE(acroform_add_field(*d, null_fields, 21));
  // A null /Fields counts as absent and a fresh array is started, whereas a value of another type,
  // below, is refused and not overwritten.
  EXPECT_EQ(pdf_object_text(null_fields), "<</Fields [21 0 R]/SigFlags 3>>");
  PdfDict number;
  number.set("Fields", std::int64_t{5});
  EXPECT_EQ(acroform_add_field(*d, number, 1).error(), "/Fields is not an array");
  PdfDict chain;
  chain.set("Annots", ObjectRef{6, 0});  // 6 → 7 → … → 13: eight references
  EXPECT_EQ(page_add_annot(*d, chain, 1).error(), "/Annots reference chain too deep");
  PdfDict missing;
  missing.set("Annots", ObjectRef{99, 0});
  EXPECT_TRUE(page_add_annot(*d, missing, 1).error().starts_with("/Annots reference 99 0 R: "));
  // /Dests with an empty-name key is re-written without it.
  auto catalog = d->object({1, 0});
  auto cleaned = dests_cleanup(*d, *catalog->get_if<PdfDict>());
  ASSERT_TRUE(cleaned);
  // The result pairs the reference with the complete replacement object under the same number, so
  // references to 5 0 R stay valid.
  EXPECT_EQ(cleaned->first, (ObjectRef{5, 0}));
  EXPECT_EQ(cleaned->second, "5 0 obj\n<</Keep 2>>\nendobj\n");
}

// The object numbers expected here follow the layout of acroform_pdf and must change with that
// fixture; length and startxref are taken from the bytes themselves.
TEST(Baseline, FieldsOfTheInput) {
  std::string pdf = dravik_test::acroform_pdf();
  auto d = PdfDocument::parse(pdf);
  ASSERT_TRUE(d);
  auto b = revision_baseline(pdf, *d);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->input_fields, (std::vector<ObjectRef>{{7, 0}}));
  EXPECT_EQ(b->acroform, (ObjectRef{6, 0}));
  EXPECT_EQ(b->root, (ObjectRef{1, 0}));
  EXPECT_EQ(b->min_size, 9u);
  EXPECT_EQ(b->input_len, pdf.size());
  EXPECT_EQ(b->prev_startxref, *find_startxref(pdf));
}

}  // namespace
