// The checks before signing: qpdf's own startxref, and each way readers may read an input otherwise named.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstddef>
#include <optional>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's own count (g++ ships the runtime without this header).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "incremental/document.h"
#include "incremental/read_agreement.h"
#include "pades/ambiguous_pdfs.h"
#include "support/temp_dir.h"

namespace {

using namespace dravik_qes_core::incremental;
using namespace pades_test;

// qpdf looks only at the last 1054 bytes, takes VT for white space, skips comments and does not look at the
// byte before the keyword: the offset it starts from, which the writer's own reading must equal.
TEST(QpdfStartxref, AsQpdfReadsIt) {
  struct Case {
    std::string bytes;
    std::optional<std::int64_t> offset;
  };
  const Case cases[] = {
      {"startxref\n42\n%%EOF\n", 42},
      {"startxref\x0b" "42\n%%EOF", 42},
      {"startxref %c\n42\n%%EOF", 42},
      {"xstartxref 42\n%%EOF", 42},
      {"startxref 7\nstartxref 42", 42},
      {"startxref 7\nstartxref x", 7},
      {"startxref42", std::nullopt},
      {"startxref 42abc", std::nullopt},
      {"startxref 42\n%%EOF\n" + std::string(1100, ' '), std::nullopt},
      {"no keyword", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(qpdf_startxref(c.bytes), c.offset) << testing::PrintToString(c.bytes);
}

std::optional<std::string> disagreement(const std::string& bytes) {
  auto doc = PdfDocument::parse(bytes);
  if (!doc) return "unparsed: " + doc.error().text;
  if (doc->pages().empty()) return "no pages";
  return read_disagreement(*doc, doc->pages().begin()->second);
}

TEST(ReadDisagreement, EachClassIsNamed) {
  dravik_test::TempDir dir;
  const Written clean = classic_written(clause_objects());
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;  // a part of the reason; none for a file every reader reads alike
  };
  const Case cases[] = {
      {"clean", clean.bytes, nullptr},
      {"sound update", update_with_prev(clean, std::to_string(clean.xref)), nullptr},
      {"object stream", objstm_twice_pdf(false, 1), nullptr},
      {"linearized", linearized_pdf(dir.path()), nullptr},
      {"key twice", classic_clause_pdf(" /Contents 6 0 R"), "twice"},
      {"key twice after a VT", classic_clause_pdf(" /Contents\x0b" "6 0 R"), "VT byte"},
      {"VT in the font", classic_written(clause_objects("", "/BaseFont\x0b/Helvetica")).bytes, "VT byte"},
      {"VT before the startxref number",
       classic_written(clause_objects(), "", [](std::size_t x) { return "startxref\x0b" + std::to_string(x) + "\n%%EOF\n"; }).bytes,
       "startxref is not digits"},
      {"startxref past its table",
       classic_written(clause_objects(), "", [](std::size_t x) { return "startxref\n" + std::to_string(x + 3) + "\n%%EOF\n"; }).bytes,
       "section at"},
      {"padding after the end marker", classic_written(clause_objects(), "", {}, std::string(1100, ' ')).bytes,
       "another startxref"},
      {"/Prev loops", update_with_prev(clean, "self"), "loops"},
      {"a comment where startxref points", comment_at_startxref_pdf(), "comment stands"},
      {"a stream length past its data", long_stream_length_pdf(), "length of stream"},
      {"/Prev leaves the file", update_with_prev(clean, "99999999"), "outside the file"},
      {"object stream lists 3 twice", objstm_twice_pdf(true, 1), "twice"},
      {"linearized, page count", linearized_pdf(dir.path(), [](std::string& b) { replace_once(b, "/N 2", "/N 1"); }),
       "page count"},
      {"hybrid, table and stream differ", hybrid_disagreeing_pdf(), "two copies"},
      {"VT in the trailer", classic_written(clause_objects(), " /Info\x0b" "5 0 R").bytes, "VT byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto why = disagreement(c.bytes);
    if (c.reason == nullptr) {
      EXPECT_FALSE(why) << *why;
    } else {
      ASSERT_TRUE(why);
      EXPECT_NE(why->find(c.reason), std::string::npos) << *why;
    }
  }
}

// The bytes the process's heap holds at this moment (the sanitizer's allocator has its own count).
std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// A page naming, beside what the revision writes again, a dictionary of many references: the check compares
// the page's keys with the reader's without resolving what they reference, since every object the reader
// resolves stays in its cache, with room for each reference it holds, for as long as the document is open.
TEST(ReadDisagreement, ResolvesNoObjectThePageOnlyReferences) {
  constexpr int kReferences = 20000;
  auto objects = clause_objects(" /PieceInfo 7 0 R");
  std::string names = "<<";
  for (int i = 0; i < kReferences; ++i) names += " /P" + std::to_string(i) + " " + std::to_string(8 + i) + " 0 R";
  objects.emplace_back(7, names + " >>");
  for (int i = 0; i < kReferences; ++i) objects.emplace_back(8 + i, "<< /Type /OCG /Name (k" + std::to_string(i) + ") >>");
  const std::string bytes = classic_written(objects).bytes;
  auto doc = PdfDocument::parse(bytes);
  ASSERT_TRUE(doc) << doc.error().text;
  ASSERT_FALSE(doc->pages().empty());
  const std::size_t before = heap_in_use();
  auto why = read_disagreement(*doc, doc->pages().begin()->second);
  const std::size_t after = heap_in_use();
  EXPECT_FALSE(why) << *why;
  // Resolving the dictionary costs hundreds of bytes a reference; the few objects the check does read, far
  // less than one byte each.
  const std::size_t kept = after > before ? after - before : 0;
  EXPECT_LT(kept, static_cast<std::size_t>(kReferences) * 16) << "the check kept " << kept << " bytes";
}

// The entry the cross-reference data names is the one read, never another entry listing the same number.
TEST(ObjectFromStream, TheEntrysIndexIsHonoured) {
  for (int index : {1, 2}) {
    SCOPED_TRACE(index);
    const std::string bytes = objstm_twice_pdf(true, index);
    auto doc = PdfDocument::parse(bytes);
    ASSERT_TRUE(doc) << doc.error().text;
    auto page = doc->object({3, 0});
    ASSERT_TRUE(page) << page.error();
    const auto* dict = page->get_if<PdfDict>();
    ASSERT_NE(dict, nullptr);
    const auto* contents = dict->get("Contents");
    ASSERT_NE(contents, nullptr);
    EXPECT_EQ(*contents, PdfValue(ObjectRef{index == 1 ? 4u : 6u, 0}));
  }
}

// A rewritten object is given only when our reading of its bytes and the reader's are one value.
TEST(ObjectAsRead, OnlyWhenBothReadingsAgree) {
  const std::string clean = classic_clause_pdf();
  auto plain = PdfDocument::parse(clean);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->object_as_read({3, 0}));
  EXPECT_TRUE(plain->object_as_read({1, 0}));
  const std::string twice = classic_clause_pdf(" /Contents 6 0 R");
  auto dup = PdfDocument::parse(twice);
  ASSERT_TRUE(dup);
  auto r = dup->object_as_read({3, 0});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("/Contents twice"), std::string::npos) << r.error();
  const std::string vt = classic_clause_pdf(" /Contents\x0b" "6 0 R");
  auto vt_doc = PdfDocument::parse(vt);
  ASSERT_TRUE(vt_doc);
  EXPECT_FALSE(vt_doc->object_as_read({3, 0}));
  EXPECT_FALSE(plain->object_as_read({9, 0}));
}

}  // namespace
