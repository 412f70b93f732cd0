// The mobile signature's request record: both forms and the reader's exact messages.
#include <gtest/gtest.h>

#include "json/describe.h"
#include "sign/mobil_request.h"

namespace {

using namespace dravik_zozo_derez::sign;
namespace json = dravik_qes_core::json;

// A valid field and a valid appearance are shared by the tests, so a refusal below comes from the
// one thing that its case changes.
const std::string kField =
    R"({"page":0,"rect_fraction":{"x":0.1,"y":0.2,"w":0.3,"h":0.05},"page_geom":{"wm":595,"hm":842,"rotate":0,"llx":0,"lly":0}})";
const std::string kAppearance = R"({"text_lines":[],"layout":"image-left","image_ratio":30,"border":true})";

// Errors can come from two places: the strict parser, which already refuses repeated keys, and the
// record reader. Both arrive as plain text, so the tests compare them in the same way.
std::expected<SignPdfMobilRequest, std::string> read(const std::string& text) {
  auto v = json::parse_strict(text);
  if (!v) return std::unexpected(json::parse_error_text(v.error()));  // repeated keys
  return read_sign_pdf_mobil_request(*v);
}

// Builds the object form. The extra members come first, with a comma only if there are any, so an
// extra "pdf_path" makes the regular one the repetition.
std::string object(const std::string& extra, bool with_operator = true) {
  return "{" + extra + (extra.empty() ? "" : ",") + R"("pdf_path":"/t/a.pdf","field":)" + kField +
         R"(,"appearance":)" + kAppearance + (with_operator ? R"(,"operator":"turkcell")" : "") + "}";
}

// Builds the array form from the first n values. The operator is the ninth, the accepted notice
// the tenth, and the eleventh is one too many. The list holds 11 values, so n must not exceed
// that.
std::string array(int n) {
  std::vector<std::string> all = {R"("/t/a.pdf")", kField, kAppearance, "null", "null", "null", "null", "null",
                                  R"("turkcell")", "true", "false"};
  std::string out = "[";
  for (int i = 0; i < n; ++i) out += (i ? "," : "") + all[static_cast<std::size_t>(i)];
  return out + "]";
}

TEST(MobilRequest, ReadsBothForms) {
  // An explicit null for the timestamp source reads as absent, and a missing acceptance of the
  // notice reads as false.
  auto r = read(object(R"("page_note":"x","timestamp_source":null,"level":"B-T")"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->pdf_path, "/t/a.pdf");
  EXPECT_EQ(r->operator_name, "turkcell");
  EXPECT_EQ(r->level, "B-T");
  EXPECT_FALSE(r->timestamp_source);
  EXPECT_FALSE(r->notice_accepted);
  EXPECT_DOUBLE_EQ(r->field.rect.w, 0.3);

  // Nine values are enough, because the acceptance at the end may be left out and then defaults to
  // false.
  auto nine = read(array(9));
  ASSERT_TRUE(nine) << nine.error();
  EXPECT_FALSE(nine->notice_accepted);
  auto ten = read(array(10));
  ASSERT_TRUE(ten) << ten.error();
  EXPECT_TRUE(ten->notice_accepted);
  // The reason must keep its outer spaces; the reader does not trim.
  auto spaced = read(object(R"("shown_reason":"  Müdür ","notice_accepted":true)"));
  ASSERT_TRUE(spaced);
  EXPECT_EQ(spaced->shown_reason, "  Müdür ");
  EXPECT_TRUE(spaced->notice_accepted);
}

TEST(MobilRequest, ExactMessages) {
  // The length reported for a short array is the zero-based position of the first required value
  // that is missing. With 3 values the optional places 3 to 7 are passed over and the operator at
  // 8 is missed, so 3 and 8 values give the same message, while 2 values stop at the appearance.
  const std::pair<std::string, std::string> cases[] = {
      {object("", false), "missing field `operator`"},
      {R"({"field":)" + kField + R"(,"appearance":)" + kAppearance + R"(,"operator":"x"})", "missing field `pdf_path`"},
      {object(R"("pdf_path":"/b.pdf")"), "duplicate field `pdf_path`"},
      {object(R"("notice_accepted":"yes")"), "invalid type: string \"yes\", expected a boolean"},
      {"5", "invalid type: integer `5`, expected struct SignPdfMobilRequest"},
      {array(0), "invalid length 0, expected struct SignPdfMobilRequest with 10 elements"},
      {array(2), "invalid length 2, expected struct SignPdfMobilRequest with 10 elements"},
      {array(3), "invalid length 8, expected struct SignPdfMobilRequest with 10 elements"},
      {array(8), "invalid length 8, expected struct SignPdfMobilRequest with 10 elements"},
      {array(11), "invalid length 11, expected fewer elements in array"},
  };
  for (const auto& [text, message] : cases) {
    auto r = read(text);
    // Ends the test if the text was accepted, since there would be no error to read.
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), message) << text;
  }
}

}  // namespace
