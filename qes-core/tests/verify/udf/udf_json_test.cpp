// The JSON form of the UDF display model: the writer's exact forms (checked by jq as well), the round trip,
// and the reader's rules for key order, repeats, missing keys, array forms and out-of-range values.
#include <gtest/gtest.h>

#include <string>

#include "udf_fixture.h"
#include "util/base64.h"
#include "verify/tree/tree_parse.h"
#include "verify/udf/content.h"
#include "verify/udf/document_json.h"

namespace {

namespace u = dravik_qes_core::verify::udf;
namespace json = dravik_qes_core::json;
namespace t = dravik_test;

// Builds the document the tests here share by running real content.xml markup through the tree
// parser and the content reader, so its defaults and derived values are the reader's own. The
// expected pieces in the writer test and the search patterns passed to edited() quote this
// document's JSON, so a change to the markup here usually needs a change there too.
u::UdfDocument sample() {
  const std::string png = t::udf::png_header(3, 2);
  const std::string png64 = dravik_qes_core::util::base64_encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
  t::udf::ContentBuilder b;
  const std::string header = "<header><paragraph Bulleted=\"true\">" + b.run("Başlık \"tırnak\" \\ \t") +
                             "</paragraph></header>";
  // Colours are signed 32-bit numbers: -65536 is 0xFFFF0000 and comes out as #ff0000, -16711936 is
  // 0xFF00FF00 and comes out as #00ff00. The first image gives only a width, so its height stays
  // null; the second carries data the reader does not take and becomes the image_omitted inline
  // with UNSUPPORTED_TYPE. Three equal column spans become widths of 33.33, and the cells fill
  // them as 2 + 1. The table text includes a character outside the Basic Multilingual Plane, which
  // takes two UTF-16 units.
  const std::string body =
      "<paragraph Numbered=\"true\" Alignment=\"2\" LeftIndent=\"12.25\">" +
      b.run("Metin", "foreground=\"-65536\" background=\"-16711936\" size=\"10.5\" family=\"Arial\"") +
      b.run("\xEF\xBF\xBC", "imageData=\"" + png64 + "\" width=\"33.3\"", "image") +
      b.run("\xEF\xBF\xBC", "imageData=\"Qk0AAAAA\"", "image") + "</paragraph>" +
      "<table columnSpans=\"1,1,1\"><row rowType=\"headerRow\"><cell colspan=\"2\" fillColor=\"-256\">"
      "<paragraph Numbered=\"true\">" + b.run("hücre 𝄞") + "</paragraph></cell><cell valign=\"bottom\"/></row>"
      "</table>";
  const std::string footer = "<footer><paragraph>" + b.run("son") + "</paragraph></footer>";
  // Only the orientation and the left margin are given. The other three margins come out as 42.5,
  // which lets the writer test tell a read value (70.9) from a default.
  const std::string xml = b.xml(header + body + footer, "", "format_id=\"1.8\"",
                                "<properties><pageFormat paperOrientation=\"0\" leftMargin=\"70.9\"/></properties>");
  auto tree = dravik_qes_core::verify::tree::xml_tree_parse(xml, 500000, UINT64_MAX);
  EXPECT_TRUE(tree);
  auto d = u::read_udf_content(*tree);
  EXPECT_TRUE(d);
  // The content tree supplies no registry properties, so they are set by hand to give the writer
  // property keys to write.
  d->properties = {{u::UdfPropertyKey::RegistryNumber, "2026/9"}, {u::UdfPropertyKey::VerificationCode, "xY1"}};
  return *d;
}

// Looks for pieces of the text instead of comparing it whole. A piece that spans several keys also
// fixes their order, and the pieces together fix the number forms: 12.0 keeps its fraction and
// 33.33 has two decimals. Quotes, backslashes and tabs are escaped while Turkish letters stay as
// they are.
TEST(UdfJson, WriterFormsAndJq) {
  const u::UdfDocument d = sample();
  const std::string text = u::udf_document_json(&d);
  for (const char* piece : {"\"margin_right_pt\":42.5", "\"size_pt\":12.0", "\"column_widths\":[33.33,33.33,33.33]",
                            "\"list\":null", "{\"kind\":\"image_omitted\",\"value\":\"UNSUPPORTED_TYPE\"}",
                            "\"list\":{\"numbered\":false,\"level\":1,\"number\":null}", "\"size_pt\":10.5",
                            "\"color\":\"#ff0000\"", "\"background\":\"#00ff00\"", "\"width_pt\":33.3,\"height_pt\":null",
                            "\"format_id\":\"1.8\",\"page\":{\"landscape\":true,\"margin_left_pt\":70.9",
                            "\"key\":\"REGISTRY_NUMBER\"", "\"warnings\":[\"IMAGE_OMITTED\"],\"incomplete\":false",
                            "\"text\":\"Başlık \\\"tırnak\\\" \\\\ \\t\""}) {
    EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
  }
  // With -e, jq exits with 0 only when its last output is neither null nor false, so the exit code
  // shows both that the text parses and that the margin is present.
  const auto jq = t::run_command({"jq", "-e", "-c", ".page.margin_top_pt"}, text);
  EXPECT_EQ(jq.exit_code, 0);
  EXPECT_EQ(jq.out, "42.5\n");

  // The entry form, with and without a document.
  std::string record;
  json::TextWriter out(record);
  out.begin_object();
  out.key("report");
  out.null();
  // No key is written before this call, yet the record below holds "udf": the function writes its
  // own key, so it has to be called inside an open object.
  u::serialize_udf_document(out, nullptr);
  out.end_object();
  EXPECT_EQ(record, "{\"report\":null,\"udf\":null}");
  // The result has two levels. The outer one tells whether the text could be read; the inner one
  // is empty when the JSON value was null.
  const auto none = u::read_udf_document_json("null");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(UdfJson, RoundTrip) {
  const u::UdfDocument documents[] = {sample(), u::UdfDocument{}, u::udf_placeholder_document()};
  for (const u::UdfDocument& d : documents) {
    const std::string text = u::udf_document_json(&d);
    const auto back = u::read_udf_document_json(text);
    ASSERT_TRUE(back) << json::read_error_text(back.error());
    ASSERT_TRUE(*back);
    EXPECT_EQ(**back, d);
    // Comparing the text again catches what comparing documents cannot, such as a number that
    // reads back equal but is written in another form.
    EXPECT_EQ(u::udf_document_json(&**back), text);
  }
}

// The sample's text with pieces replaced, each at its first occurrence.
std::string edited(const std::string& from, const std::string& to, const std::string& from2 = "",
                   const std::string& to2 = "") {
  const u::UdfDocument d = sample();
  std::string text = u::udf_document_json(&d);
  // The pairs are applied in order, so the second search runs over text the first replacement has
  // already changed. A second pair that was not passed has an empty pattern and is skipped.
  for (const auto& [f, r] : {std::pair{from, to}, std::pair{from2, to2}}) {
    if (f.empty()) continue;
    const auto at = text.find(f);
    // Without this check a pattern that no longer occurs would leave the text unedited, and a case
    // that expects acceptance would pass without testing its form.
    EXPECT_NE(at, std::string::npos) << f;
    if (at != std::string::npos) text.replace(at, f.size(), r);
  }
  return text;
}

// Every edited text must read back as exactly the sample, which shows that the other form is
// accepted and also that it changes nothing.
TEST(UdfJson, ReaderAcceptsOtherForms) {
  const u::UdfDocument d = sample();
  struct Case {
    const char* name;
    std::string text;
  };
  // When "value" comes before "kind", the reader meets a value whose type it cannot know yet and
  // has to come back to it once the kind is read. The table case needs two edits: the first drops
  // the leading kind and adds an unknown key, the second puts the kind before the brace that
  // closes the block, just ahead of the footer. Array forms are positional, so the page array
  // lists landscape, left, right, top and bottom in the order the writer uses for its keys.
  const Case cases[] = {
      {"value before kind", edited("{\"kind\":\"image_omitted\",\"value\":\"UNSUPPORTED_TYPE\"}",
                                   "{\"value\":\"UNSUPPORTED_TYPE\",\"extra\":[1,{\"a\":2}],\"kind\":\"image_omitted\"}")},
      {"block value first", edited("{\"kind\":\"table\",\"value\":{\"bordered\":true,",
                                   "{\"value\":{\"bordered\":true,\"unknown\":null,", "}],\"footer\":",
                                   ",\"kind\":\"table\"}],\"footer\":")},
      {"extra keys", edited("\"incomplete\":false", "\"incomplete\":false,\"later\":{\"x\":[]}")},
      {"page as an array", edited("{\"landscape\":true,\"margin_left_pt\":70.9,\"margin_right_pt\":42.5,"
                                  "\"margin_top_pt\":42.5,\"margin_bottom_pt\":42.5}",
                                  "[true,70.9,42.5,42.5,42.5]")},
      {"list as an array", edited("{\"numbered\":false,\"level\":1,\"number\":null}", "[false,1,null]")},
      {"omitted reason as a single-key object", edited("\"value\":\"UNSUPPORTED_TYPE\"", "\"value\":{\"UNSUPPORTED_TYPE\":null}")},
      {"integer where a number goes", edited("\"margin_top_pt\":42.5", "\"margin_top_pt\":42.5e0")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& text = c.text;
    const auto back = u::read_udf_document_json(text);
    ASSERT_TRUE(back) << json::read_error_text(back.error()) << "\n" << text;
    EXPECT_EQ(**back, d);
  }
  // A paragraph without "list" has none.
  const auto no_list = u::read_udf_document_json(edited("\"list\":null,", ""));
  ASSERT_TRUE(no_list) << json::read_error_text(no_list.error());
  // Equality with the sample means that a left-out "list" and a null one give the same paragraph.
  // "align" has no such default: leaving it out is refused in the next test.
  EXPECT_EQ(**no_list, d);
}

TEST(UdfJson, ReaderRefusals) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  // Numbers are refused when they do not fit their field: 256 is one past the largest unsigned
  // 8-bit value, and 1e39 is beyond the largest 32-bit float, about 3.4e38. A known key may not
  // repeat, although unknown keys are skipped. For arrays the message gives the number of elements
  // found, 2 for the short list and 4 for the long one, where 3 are needed.
  const Case cases[] = {
      {"no align", edited("\"align\":\"left\",", ""), "missing field `align`"},
      {"repeated key", edited("\"bold\":false,", "\"bold\":false,\"bold\":true,"), "duplicate field `bold`"},
      {"unknown render note", edited("[\"IMAGE_OMITTED\"]", "[\"IMAGE_GONE\"]"), "unknown variant `IMAGE_GONE`"},
      {"level 256", edited("\"level\":1,", "\"level\":256,"), "invalid value"},
      {"not a 32-bit float", edited("\"margin_top_pt\":42.5", "\"margin_top_pt\":1e39"), "invalid value"},
      {"unknown kind", edited("\"kind\":\"image_omitted\"", "\"kind\":\"video\""), "unknown variant `video`"},
      // The single-key object form of a name is taken (see ReaderAcceptsOtherForms); a non-null member is not.
      {"omitted reason as an object with a value", edited("\"value\":\"UNSUPPORTED_TYPE\"", "\"value\":{\"UNSUPPORTED_TYPE\":1}"),
       "invalid value"},
      {"omitted reason in lower case", edited("\"value\":\"UNSUPPORTED_TYPE\"", "\"value\":\"unsupported_type\""),
       "unknown variant `unsupported_type`"},
      {"no value", edited(",\"value\":\"UNSUPPORTED_TYPE\"", ""), "missing field `value`"},
      {"short array", edited("{\"numbered\":false,\"level\":1,\"number\":null}", "[false,1]"), "invalid length 2"},
      {"long array", edited("{\"numbered\":false,\"level\":1,\"number\":null}", "[false,1,null,4]"),
       "invalid length 4"},
      {"wrong type", edited("\"incomplete\":false", "\"incomplete\":\"no\""), "invalid type"},
      {"upper-case enumeration", edited("\"align\":\"left\"", "\"align\":\"LEFT\""), "unknown variant `LEFT`"},
      {"trailing data", edited("\"incomplete\":false}", "\"incomplete\":false}x"), "trailing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto back = u::read_udf_document_json(c.text);
    ASSERT_FALSE(back) << c.text;
    // The expected message is searched for inside the full error text, so anything the reader adds
    // around it does not matter here.
    EXPECT_NE(json::read_error_text(back.error()).find(c.message), std::string::npos)
        << json::read_error_text(back.error());
  }
}

TEST(UdfJson, SubRecordReaders) {
  // The record readers can be called on their own with a cursor. In the array form each optional
  // field keeps its place, so the null in eighth position is needed for "#010203" to land in the
  // ninth.
  json::Cursor text_cursor(R"(["a",true,false,true,"sub","mono",9.5,null,"#010203"])");
  const auto text = u::deserialize_udf_text(text_cursor);
  ASSERT_TRUE(text) << json::read_error_text(text.error());
  EXPECT_EQ(*text, (u::UdfText{"a", true, false, true, u::UdfScript::Sub, u::UdfFont::Mono, 9.5F, std::nullopt,
                               "#010203"}));
  // The two optional colour keys are absent and the size is written as an integer; both are
  // accepted.
  json::Cursor optional_left_out(R"({"text":"b","bold":false,"italic":false,"underline":false,"script":"normal",)"
                                 R"("font":"serif","size_pt":12})");
  const auto plain = u::deserialize_udf_text(optional_left_out);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->color, std::nullopt);
  json::Cursor property_cursor(R"({"value":"123","key":"VERIFICATION_CODE","x":1})");
  const auto property = u::deserialize_udf_property(property_cursor);
  ASSERT_TRUE(property);
  EXPECT_EQ(*property, (u::UdfProperty{u::UdfPropertyKey::VerificationCode, "123"}));
  // 4294967296 is 2^32, one more than an unsigned 32-bit column span can hold. The error has to
  // name the type, so the value is refused and not wrapped to 0.
  json::Cursor cell_cursor(R"({"colspan":4294967296,"valign":"top","paragraphs":[]})");
  const auto cell = u::deserialize_udf_cell(cell_cursor);
  ASSERT_FALSE(cell);
  EXPECT_NE(cell.error().message.find("u32"), std::string::npos) << cell.error().message;
  // Render notes are matched by letter case, as in IMAGE_OMITTED above, so a lower-case name is
  // refused.
  json::Cursor note_cursor(R"("view_truncated")");
  EXPECT_FALSE(u::deserialize_udf_render_note(note_cursor));
}

}  // namespace
