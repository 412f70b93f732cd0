// Reports without signatures through the one verification entry: a verifier that could not read its file whole
// or could not evaluate the signatures it holds marks the report unverifiable, and so does a file of no kind the
// program knows; a file read whole that holds no signature does not. Containers are zipped by python3.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "support/pades_fixtures.h"
#include "support/temp_dir.h"
#include "verify/dispatch.h"
#include "verify/udf/udf_fixture.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace t = dravik_test;

TEST(UnverifiableOutcome, FailedVerifiersAreMarkedAndUnsignedFilesAreNot) {
  t::TempDir dir;
  t::udf::Members many_parts;
  for (int i = 0; i < 257; ++i) {
    many_parts.push_back({"parca" + std::to_string(i) + ".xml", "<defter xmlns=\"http://www.edefter.gov.tr\"/>"});
  }
  struct Case {
    const char* name;
    std::string file;
    bool unverifiable;
  };
  const Case cases[] = {
      {"UDF whose content is refused",
       t::udf::zip_with_python(dir.path(), {{"content.xml", "<template><!-- <!ENTITY x \"y\"> --></template>"},
                                            {"sign.sgn", "imza"}}),
       true},
      {"e-Yazışma package that does not read",
       t::udf::zip_with_python(
           dir.path(), {{"_rels/.rels", "<Relationships xmlns=\"http://eyazisma.dpt/iliskiler/\"></Relationships>"}}),
       true},
      {"e-Defter package with too many parts", t::udf::zip_with_python(dir.path(), many_parts), true},
      {"XML that does not read", "<?xml version=\"1.0\"?><belge><imza></belge>", true},
      {"ASiC with signatures this version does not evaluate",
       t::udf::zip_with_python(dir.path(), {{"META-INF/signature1.p7s", "x"},
                                            {"META-INF/signature2.p7s", "y"},
                                            {"a.txt", "a"},
                                            {"b.txt", "b"}}),
       true},
      {"XML read whole without a signature", "<?xml version=\"1.0\"?><belge><tutar>1</tutar></belge>", false},
      {"ZIP read whole without a signature", t::udf::zip_with_python(dir.path(), {{"a.txt", "a"}}), false},
      {"PDF read whole without a signature", t::one_page_pdf(), false},
      // Of no kind this program reads: it may hold a signature in a form unknown here, so it is not unsigned.
      {"a file of no signature format", "sadece metin", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.file.empty());
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(c.file.data()), c.file.size());
    const v::VerifyReport r = v::verify_file_dispatch(bytes, std::nullopt, {}, static_cast<std::int64_t>(std::time(nullptr)));
    EXPECT_TRUE(r.signatures.empty());
    EXPECT_EQ(r.signature_count, 0u);
    EXPECT_EQ(r.unverifiable, c.unverifiable) << r.note.value_or("");
    if (c.unverifiable) { EXPECT_TRUE(r.note && !r.note->empty()) << "the verifier's text is kept"; }
    EXPECT_FALSE(r.overall.has_value());
  }
}

}  // namespace
