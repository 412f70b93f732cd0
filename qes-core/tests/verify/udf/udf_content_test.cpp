// The UDF content model read from content.xml trees: styles, lists, fonts, colours, tables, offsets in UTF-16
// code units, filtering, render notes and the three refusals.
#include <gtest/gtest.h>

#include <string>

#include "udf_fixture.h"
#include "util/base64.h"
#include "verify/tree/tree_parse.h"
#include "verify/udf/content.h"
#include "verify/udf/document_json.h"

namespace {

namespace u = dravik_qes_core::verify::udf;
namespace tree = dravik_qes_core::verify::tree;
using dravik_test::udf::ContentBuilder;
using N = u::UdfRenderNote;

// Every document is also read as verification reads it (parsed in place, the tree handed over and freed
// block by block), with the same result.
std::expected<u::UdfDocument, u::UdfError> read(const std::string& xml) {
  // The lvalue `*parsed` is read here and the moved tree further down, so both ways of reading run
  // on the same XML. A plain read of the tree is the reference result that the other is compared
  // with.
  auto parsed = tree::xml_tree_parse(xml, 500000, UINT64_MAX);
  EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error());
  // EXPECT_TRUE only records the failure and goes on, and ASSERT cannot be used in a function that
  // returns a value. Without this return the next line would dereference an expected that holds no
  // tree.
  if (!parsed) return std::unexpected(u::udf_error_message(u::UdfErrorKind::Corrupt));
  auto kept = u::read_udf_content(*parsed);
  auto in_place = tree::xml_tree_parse_in_place(xml, 500000, UINT64_MAX);
  EXPECT_TRUE(in_place) << (in_place ? "" : in_place.error());
  if (in_place) {
    // The move hands the tree to the reader, so `in_place` must not be read after this line.
    const auto consumed = u::read_udf_content(std::move(*in_place));
    EXPECT_EQ(consumed.has_value(), kept.has_value());
    if (consumed && kept) {
      // Values are compared only when both reads succeeded and messages only when both failed. A
      // mixed outcome is already reported by the has_value check, and dereferencing then would be
      // undefined behaviour.
      EXPECT_EQ(*consumed, *kept);
    } else if (!consumed && !kept) {
      EXPECT_EQ(consumed.error().message, kept.error().message);
    }
  }
  return kept;
}

// Every document read here also survives its JSON form unchanged.
u::UdfDocument read_ok(const std::string& xml) {
  // Goes through read, so each document passed here gets the comparison of the two ways of reading
  // as well as the JSON round trip. Input that is meant to be refused must use read directly,
  // because a refusal fails the test here.
  auto d = read(xml);
  EXPECT_TRUE(d) << (d ? "" : d.error().message);
  // The failure is already recorded, so an empty document lets the caller carry on. Its later
  // lookups by index may then throw, which is a consequence and not a second cause.
  if (!d) return u::UdfDocument{};
  const auto back = u::read_udf_document_json(u::udf_document_json(&*d));
  // Two layers are unwrapped before the comparison: the outcome of reading the JSON, then the
  // optional document inside it. The && chain stops at the first empty layer.
  EXPECT_TRUE(back && *back && **back == *d);
  return *d;
}

// Both lookups are checked: at() throws on a missing block and std::get throws when the block is a
// table, so a wrong shape ends the test with an exception. The result is a reference into `d`,
// which must outlive it; that is why the tests keep the document in a local.
const u::UdfParagraph& paragraph(const u::UdfDocument& d, std::size_t i) { return std::get<u::UdfParagraph>(d.body.at(i)); }
const u::UdfText& text(const u::UdfParagraph& p, std::size_t i) { return std::get<u::UdfText>(p.parts.at(i)); }

// A bare template root is a valid document equal to a default-constructed one, while any content
// under another root name is refused as NotUdf.
TEST(UdfContent, EmptyTemplate) {
  const auto d = read_ok("<template/>");
  EXPECT_EQ(d, u::UdfDocument{});
  // The number is written out because the comparison above would still pass if the default margin
  // itself changed.
  EXPECT_EQ(d.page.margin_left_pt, 42.5F);
  EXPECT_FALSE(d.incomplete);
  const auto other = read("<belge/>");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind, u::UdfErrorKind::NotUdf);
}

// Checks that offsets count UTF-16 units and not bytes or code points. The first text is 20 code
// points, but the character above U+FFFF takes two units, so the run has length 21 and the second
// one starts at 21.
TEST(UdfContent, TextAtUtf16OffsetsAndFiltered) {
  ContentBuilder b;
  // "ğüşıöç İĞÜŞÖÇ", a character above U+FFFF, then control characters that are dropped.
  const std::string first = b.run("Çağrı ŞÜÖİ 𝄞 ığüşöç\n");
  // Written as references: a literal CR would be normalised away by the XML reader itself.
  const std::string second =
      "<content startOffset=\"21\" length=\"10\"/>";
  // The document text is spelled out by hand because b.xml() is not used, so it must repeat the
  // first run exactly. The second run's ten units are a, CR, b, U+0085, U+FFFC, U+007F, c, tab, d
  // and line feed. The expected "abc\td" keeps the tab and loses U+007F as well.
  const auto d = read_ok("<template><content>" + std::string("Çağrı ŞÜÖİ 𝄞 ığüşöç\n") +
                         "a&#13;b&#x85;&#xFFFC;&#x7F;c&#9;d\n</content><elements><paragraph>" + first + second +
                         "</paragraph></elements></template>");
  ASSERT_EQ(d.body.size(), 1u);
  const auto& p = paragraph(d, 0);
  ASSERT_EQ(p.parts.size(), 2u);
  // This line feed stays because only the one at the end of the whole paragraph is removed, and
  // another run follows here.
  EXPECT_EQ(text(p, 0).text, "Çağrı ŞÜÖİ 𝄞 ığüşöç\n");
  // The paragraph's last line feed is removed; CR, U+0001, U+0085 and U+FFFC are dropped.
  EXPECT_EQ(text(p, 1).text, "abc\td");
  // The runs cover 21 + 10 = 31 units, which is the whole text. Dropping characters while
  // filtering does not make them count as unreferenced.
  EXPECT_TRUE(d.warnings.empty());
  // The surrogate pair counts two units: the second run starts at 21, and nothing is left unreferenced.
  EXPECT_EQ(b.offset(), 21u);
}

TEST(UdfContent, LoneSurrogateBecomesReplacement) {
  // U+D800 cannot be written in UTF-8 XML, so a high surrogate is reached by splitting a pair with offsets.
  const std::string xml =
      "<template><content>\xF0\x9D\x84\x9E</content><elements><paragraph><content startOffset=\"0\" length=\"1\"/>"
      "<content startOffset=\"1\" length=\"1\"/></paragraph></elements></template>";
  // The four bytes are one character of two UTF-16 units, and each run takes one of them.
  const auto d = read_ok(xml);
  const auto& p = paragraph(d, 0);
  // These bytes are U+FFFD in UTF-8. Each half is replaced on its own; neighbouring runs are not
  // joined back into the pair.
  EXPECT_EQ(text(p, 0).text, "\xEF\xBF\xBD");
  EXPECT_EQ(text(p, 1).text, "\xEF\xBF\xBD");
}

// Runs over a text of ten units, so a run is in range when its start plus its length is at most
// 10. Ranges that overlap or leave the text refuse the whole document, while an unreadable offset
// or uncovered text only adds a note.
TEST(UdfContent, Spans) {
  struct Case {
    const char* name;
    std::string runs;
    // When set, the document must be refused and `notes` is not looked at; when empty, it must be
    // read with exactly those notes.
    std::optional<u::UdfErrorKind> error;
    std::vector<N> notes;
  };
  // Some cases by number: in "overlap" units 3 and 4 are covered twice, and in "past the end" 8 +
  // 3 = 11 is more than 10. In "fraction truncated" -0 and 2.9 become 0 and 2, so the runs meet at
  // 2 and fill the text exactly. "unreferenced letters" leaves three units uncovered and gets a
  // note, the two-unit tail gets none. With an unreadable offset the whole text is uncovered, yet
  // only that one note is expected.
  const Case cases[] = {
      {"overlap", "<content startOffset=\"0\" length=\"5\"/><content startOffset=\"3\" length=\"4\"/>",
       u::UdfErrorKind::LayoutInconsistent, {}},
      {"same range twice", "<content startOffset=\"0\" length=\"3\"/><content startOffset=\"0\" length=\"3\"/>",
       u::UdfErrorKind::LayoutInconsistent, {}},
      {"unreadable offset", "<content startOffset=\"x\" length=\"10\"/>", std::nullopt, {N::OffsetUnreadable}},
      {"negative", "<content startOffset=\"-1\" length=\"1\"/>", u::UdfErrorKind::LayoutInconsistent, {}},
      {"infinite", "<content startOffset=\"inf\" length=\"1\"/>", u::UdfErrorKind::LayoutInconsistent, {}},
      {"beyond 32 bits", "<content startOffset=\"5000000000\" length=\"1\"/>", u::UdfErrorKind::LayoutInconsistent, {}},
      {"past the end", "<content startOffset=\"8\" length=\"3\"/>", u::UdfErrorKind::LayoutInconsistent, {}},
      {"fraction truncated", "<content startOffset=\"-0\" length=\"2.9\"/><content startOffset=\"2\" length=\"8\"/>",
       std::nullopt, {}},
      {"unreferenced letters", "<content startOffset=\"3\" length=\"7\"/>", std::nullopt, {N::UnreferencedText}},
      {"two-unit tail is fine", "<content startOffset=\"0\" length=\"8\"/>", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Uses read because part of the table expects a refusal.
    const auto d = read("<template><content>0123456789</content><elements><paragraph>" + c.runs +
                        "</paragraph></elements></template>");
    if (c.error) {
      ASSERT_FALSE(d);
      EXPECT_EQ(d.error().kind, *c.error);
      // One message serves the whole table, since each refusal in it is LayoutInconsistent.
      EXPECT_EQ(d.error().message, "UDF dosyasının metin düzeni tutarsız; belge güvenle gösterilemiyor.");
    } else {
      ASSERT_TRUE(d);
      EXPECT_EQ(d->warnings, c.notes);
      // This equivalence holds for the notes in this table only.
      // ImageBudgetLeavesRoomForSmallerImages expects a note with `incomplete` still false.
      EXPECT_EQ(d->incomplete, !c.notes.empty());
    }
  }
  // Unreferenced line breaks between runs raise nothing, nor does an unreferenced two-unit text.
  EXPECT_TRUE(read_ok("<template><content>ab&#13;\ncd</content><elements><paragraph><content startOffset=\"0\" "
                      "length=\"2\"/><content startOffset=\"4\" length=\"2\"/></paragraph></elements></template>")
                  .warnings.empty());
  // The boundary without any run at all: two uncovered units stay silent and, on the next line,
  // three raise the note.
  EXPECT_TRUE(read_ok("<template><content>ab</content></template>").warnings.empty());
  EXPECT_EQ(read_ok("<template><content>abc</content></template>").warnings, std::vector<N>{N::UnreferencedText});
}

// Checks how an attribute is found: on the element itself, then along its resolver chain, then in
// hvl-default. It also checks how out-of-range values are brought into range. Runs a to h become
// parts 0 to 7 of the first paragraph, and the assertions rely on that order.
TEST(UdfContent, StylesAlignmentAndFonts) {
  ContentBuilder b;
  std::string styles =
      "<style name=\"hvl-default\" family=\"Times New Roman\" size=\"11\"/>"
      "<style name=\"loopA\" resolver=\"loopB\"/><style name=\"loopB\" resolver=\"loopA\"/>"
      "<style name=\"para\" Alignment=\"3\" LeftIndent=\"-5\" RightIndent=\"500\" FirstLineIndent=\"-500\"/>"
      "<style name=\"para\" Alignment=\"1\"/>";
  // A chain of 17 styles whose last one holds the attribute.
  for (int i = 0; i < 17; ++i) {
    // c0 to c15 each point at the next style and c16 alone holds bold. The run's own resolver
    // counts as a link: starting at c0 it takes 17 links to reach c16, starting at c1 it takes 16.
    // Runs e and h sit on the two sides of that limit.
    styles += "<style name=\"c" + std::to_string(i) + "\"" +
              (i < 16 ? " resolver=\"c" + std::to_string(i + 1) + "\"" : std::string(" bold=\"true\"")) + "/>";
  }
  styles += "<style name=\"d0\" resolver=\"d1\"/><style name=\"d1\" italic=\"true\"/>";
  struct Case {
    const char* attrs;
    const char* family_expect;
  };
  // Each b.run() call appends to the builder's text and moves its offset, so the calls must come
  // in part order and before b.xml(), which writes the text collected so far.
  std::string runs;
  runs += b.run("a", "family=\"Courier New\"");
  runs += b.run("b", "family=\"Liberation Sans\" size=\"0\"");
  runs += b.run("c", "family=\"DejaVu Sans Mono\" size=\"100\"");
  runs += b.run("d", "resolver=\"loopA\"");
  runs += b.run("e", "resolver=\"c0\"");
  // Subscript and superscript are both set, and subscript is expected to win. Underline comes from
  // the run itself while italic is found two links away, so attributes are looked up one by one
  // and not as a whole style.
  runs += b.run("f", "resolver=\"d0\" subscript=\"true\" superscript=\"true\" underline=\"true\"");
  // The flag value is case-sensitive: "TRUE" does not switch bold on.
  runs += b.run("g", "superscript=\"true\" bold=\"TRUE\"");
  runs += b.run("h", "resolver=\"c1\"");
  const std::string xml =
      b.xml("<paragraph resolver=\"para\">" + runs + "</paragraph><paragraph Alignment=\"1.9\"/>"
            "<paragraph Alignment=\"4\"/><paragraph Alignment=\"-1\"/>",
            styles);
  const auto d = read_ok(xml);
  const auto& p = paragraph(d, 0);
  EXPECT_EQ(p.align, u::UdfAlign::Justify);  // the first definition of "para" wins
  // Indents are clamped, not rejected: -5 becomes 0 and 500 becomes 400. The first-line indent may
  // be negative, for a hanging indent, and stops at -400.
  EXPECT_EQ(p.left_indent_pt, 0.0F);
  EXPECT_EQ(p.right_indent_pt, 400.0F);
  EXPECT_EQ(p.first_line_indent_pt, -400.0F);
  EXPECT_EQ(text(p, 0).font, u::UdfFont::Mono);
  // The run gives a family but no size and names no style, so hvl-default supplies just the
  // missing value.
  EXPECT_EQ(text(p, 0).size_pt, 11.0F);  // from hvl-default
  EXPECT_EQ(text(p, 1).font, u::UdfFont::Sans);
  // Sizes are clamped too: 0 becomes 6 here, and 100 becomes 72 for the next run.
  EXPECT_EQ(text(p, 1).size_pt, 6.0F);
  EXPECT_EQ(text(p, 2).font, u::UdfFont::Mono);
  EXPECT_EQ(text(p, 2).size_pt, 72.0F);
  EXPECT_EQ(text(p, 3).font, u::UdfFont::Serif);  // the loop ends, hvl-default answers
  EXPECT_FALSE(text(p, 4).bold);                  // 17 links are one too many
  EXPECT_TRUE(text(p, 5).italic);
  EXPECT_TRUE(text(p, 5).underline);
  EXPECT_EQ(text(p, 5).script, u::UdfScript::Sub);
  EXPECT_EQ(text(p, 6).script, u::UdfScript::Super);
  EXPECT_FALSE(text(p, 6).bold);
  EXPECT_TRUE(text(p, 7).bold);  // 16 links are still followed
  // Alignment 1.9 is truncated to 1, which is centred. The out-of-range values 4 and -1 fall back
  // to left instead of being clamped to the nearest valid one.
  EXPECT_EQ(paragraph(d, 1).align, u::UdfAlign::Center);
  EXPECT_EQ(paragraph(d, 2).align, u::UdfAlign::Left);
  EXPECT_EQ(paragraph(d, 3).align, u::UdfAlign::Left);
  // Without any style, an absent family is serif at 12 points.
  ContentBuilder plain;
  // The styles element is empty here, so hvl-default cannot answer and the built-in fallback is
  // seen.
  const auto bare = read_ok(plain.xml("<paragraph>" + plain.run("x") + "</paragraph>"));
  EXPECT_EQ(text(paragraph(bare, 0), 0).font, u::UdfFont::Serif);
  EXPECT_EQ(text(paragraph(bare, 0), 0).size_pt, 12.0F);
}

// A colour is a decimal signed 32-bit ARGB number. The same value can differ by use: a background
// with a zero alpha byte means no fill, while text ignores alpha.
TEST(UdfContent, Colours) {
  struct Case {
    std::optional<std::string_view> value;
    bool background;
    std::optional<std::string> colour;
  };
  // Worked values: -16777216 is 0xFF000000 and gives black; 16711680 is 0x00FF0000, so it is red
  // as text but no fill as background; -65536 is 0xFFFF0000, red in both uses. -16776961.7 is
  // truncated to 0xFF0000FF, blue. 4294967297 does not fit 32 bits and gives black like unreadable
  // text, not the #000001 that keeping the low bits would give. An absent value stays absent.
  const Case cases[] = {
      {"-16777216", false, "#000000"}, {"16711680", false, "#ff0000"}, {"16711680", true, std::nullopt},
      {"-65536", true, "#ff0000"},     {"rot", false, "#000000"},      {"rot", true, std::nullopt},
      {std::nullopt, false, std::nullopt}, {"4294967297", false, "#000000"}, {"-16776961.7", false, "#0000ff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value.value_or("absent")));
    EXPECT_EQ(u::udf_color(c.value, c.background), c.colour);
  }
}

// Numbering depends on where a paragraph stands: header and body share one counter per ListId,
// while each table cell starts its own and leaves the outer one untouched.
TEST(UdfContent, ListsAcrossHeaderBodyAndCells) {
  ContentBuilder b;
  // The two ids are 34 characters long and differ only in the last one.
  const std::string long_a = std::string(32, 'L') + "-a";
  const std::string long_b = std::string(32, 'L') + "-b";
  const std::string header = "<header><paragraph Numbered=\"true\" ListId=\"k\"/></header>";
  const std::string body =
      "<paragraph Numbered=\"true\" ListId=\"k\" ListLevel=\"0\"/>"
      "<paragraph Bulleted=\"true\" ListLevel=\"12\"/>"
      "<table><row><cell><paragraph Numbered=\"true\" ListId=\"k\"/><paragraph Numbered=\"true\" ListId=\"k\"/>"
      "</cell><cell><paragraph Numbered=\"true\" ListId=\"k\"/></cell></row></table>"
      "<paragraph Numbered=\"true\" Bulleted=\"true\" ListId=\"k\"/>"
      "<paragraph Numbered=\"true\" ListId=\"" + long_a + "\"/><paragraph Numbered=\"true\" ListId=\"" + long_b + "\"/>"
      "<paragraph/>";
  const auto d = read_ok(b.xml(header + body));
  ASSERT_EQ(d.header.size(), 1u);
  // The three values are numbered or bulleted, the level and the number. Without a ListLevel the
  // level is 1.
  EXPECT_EQ(d.header[0].list, (u::UdfList{true, 1, 1}));
  // The header used number 1 of list k, so the body goes on with 2. ListLevel 0 is raised to 1.
  EXPECT_EQ(paragraph(d, 0).list, (u::UdfList{true, 1, 2}));
  // Level 12 is lowered to 9, and a bulleted paragraph carries no number.
  EXPECT_EQ(paragraph(d, 1).list, (u::UdfList{false, 9, std::nullopt}));
  // The table takes body index 2, so the paragraphs after it start at index 3.
  const auto& table = std::get<u::UdfTable>(d.body.at(2));
  EXPECT_EQ(table.rows[0].cells[0].paragraphs[0].list->number, 1u);
  EXPECT_EQ(table.rows[0].cells[0].paragraphs[1].list->number, 2u);
  EXPECT_EQ(table.rows[0].cells[1].paragraphs[0].list->number, 1u);
  // The three numbered paragraphs in the cells did not advance the outer list, which continues
  // from 2 to 3. With both flags set, numbered wins over bulleted.
  EXPECT_EQ(paragraph(d, 3).list, (u::UdfList{true, 1, 3}));
  EXPECT_EQ(paragraph(d, 4).list->number, 1u);
  EXPECT_EQ(paragraph(d, 5).list->number, 2u);  // the same first 32 characters share a counter
  EXPECT_FALSE(paragraph(d, 6).list);
}

// One document holds many odd table, page and footer values at once. Each must be clamped,
// replaced by a default or skipped with a note; none may refuse the document.
TEST(UdfContent, TablesPageAndNotes) {
  ContentBuilder b;
  std::string cells;
  // One cell more than a row keeps, so the second table must end with 64 cells and the
  // TableCellsDropped note.
  for (int i = 0; i < 65; ++i) cells += "<cell/>";
  const std::string body =
      "<table columnSpans=\"1,1,2\" border=\"borderNone\"><row rowType=\"headerRow\"><cell colspan=\"0\" "
      "fillColor=\"-16711936\" valign=\"vcenter\"><paragraph/><table/><blink/></cell><cell colspan=\"100\" "
      "valign=\"bottom\"/><cell colspan=\"2.7\" fillColor=\"65280\"/></row><other/></table>"
      "<table columnSpans=\" 1, 1 ,1\"><row>" + cells + "</row></table>"
      "<table columnSpans=\"0,abc,-3\"/><webID/><blink/>";
  // Covers the margin outcomes: -5 becomes 0, 500 becomes 400, the unreadable "x" falls back to
  // 42.5 and 20 is kept. The orientation is read despite the spaces around it.
  const std::string properties =
      "<properties><pageFormat paperOrientation=\" 0 \" leftMargin=\"-5\" rightMargin=\"500\" topMargin=\"x\" "
      "bottomMargin=\"20\"/><bgImage/></properties>";
  const auto d = read_ok(b.xml(body + "<footer pageNumber-spec=\"x\"><paragraph/><text/></footer>", "",
                               "format_id=\"1.8 beta\"", properties));
  ASSERT_EQ(d.body.size(), 3u);
  const auto& t1 = std::get<u::UdfTable>(d.body[0]);
  EXPECT_FALSE(t1.bordered);
  // Spans become percentages of their sum: 1, 1 and 2 add up to 4, giving 25, 25 and 50.
  EXPECT_EQ(t1.column_widths, (std::vector<float>{25.0F, 25.0F, 50.0F}));
  ASSERT_EQ(t1.rows.size(), 1u);
  EXPECT_TRUE(t1.rows[0].header);
  ASSERT_EQ(t1.rows[0].cells.size(), 3u);
  // Colspans stay within 1 to 64: 0 becomes 1 and 100 becomes 64, while 2.7 is truncated to 2.
  EXPECT_EQ(t1.rows[0].cells[0].colspan, 1u);
  EXPECT_EQ(t1.rows[0].cells[0].fill, "#00ff00");
  EXPECT_EQ(t1.rows[0].cells[0].valign, u::UdfVAlign::Middle);
  // The nested table and the unknown element leave nothing in the cell; only the notes tell of
  // them.
  EXPECT_EQ(t1.rows[0].cells[0].paragraphs.size(), 1u);
  EXPECT_EQ(t1.rows[0].cells[1].colspan, 64u);
  EXPECT_EQ(t1.rows[0].cells[1].valign, u::UdfVAlign::Bottom);
  EXPECT_EQ(t1.rows[0].cells[2].colspan, 2u);
  // 65280 is 0x0000FF00, whose alpha byte is zero, so the cell has no fill. The first cell's
  // -16711936 is 0xFF00FF00 and does fill.
  EXPECT_EQ(t1.rows[0].cells[2].fill, std::nullopt);
  const auto& t2 = std::get<u::UdfTable>(d.body[1]);
  EXPECT_TRUE(t2.bordered);
  // Three equal spans are cut to two decimals, so the widths need not add up to exactly 100.
  EXPECT_EQ(t2.column_widths, (std::vector<float>{33.33F, 33.33F, 33.33F}));
  EXPECT_EQ(t2.rows[0].cells.size(), 64u);
  // No entry of the list is usable, so the widths are empty, but the table itself stays in the
  // body.
  EXPECT_TRUE(std::get<u::UdfTable>(d.body[2]).column_widths.empty());
  EXPECT_TRUE(d.page.landscape);
  EXPECT_EQ(d.page.margin_left_pt, 0.0F);
  EXPECT_EQ(d.page.margin_right_pt, 400.0F);
  EXPECT_EQ(d.page.margin_top_pt, 42.5F);
  EXPECT_EQ(d.page.margin_bottom_pt, 20.0F);
  EXPECT_EQ(d.format_id, "1.8");
  EXPECT_EQ(d.footer.size(), 1u);
  // Each note is listed once even when several places cause it, as the two blink elements do.
  EXPECT_EQ(d.warnings, (std::vector<N>{N::BackgroundImageNotShown, N::NestedTableNotShown, N::UnknownElementSkipped,
                                        N::TableCellsDropped, N::PageNumberNotShown}));
  EXPECT_TRUE(d.incomplete);
  // A format id is cut to eight characters; the "1.8 beta" above also loses what follows the
  // space.
  EXPECT_EQ(u::udf_format_id("123456789"), "12345678");
  EXPECT_FALSE(read_ok("<template><properties><pageFormat paperOrientation=\"2\"/></properties></template>")
                   .page.landscape);
}

// Image elements take offsets like text runs. The three runs cover an object replacement
// character, a line feed and a letter, and only the letter raises ImageCoversText.
TEST(UdfContent, Images) {
  const std::string png = dravik_test::udf::png_header(2, 3);
  const std::string png64 = dravik_qes_core::util::base64_encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
  ContentBuilder b;
  const std::string shown = b.run("\xEF\xBF\xBC", "imageData=\"" + png64 + "\" width=\"50\"", "image");
  const std::string bmp = b.run("\n", "imageData=\"Qk0AAAAA\"", "image");
  const std::string covers = b.run("x", "imageData=\"" + png64 + "\"", "image");
  const auto d = read_ok(b.xml("<paragraph>" + shown + bmp + covers + "</paragraph>"));
  const auto& p = paragraph(d, 0);
  ASSERT_EQ(p.parts.size(), 3u);
  const auto& image = std::get<u::UdfImage>(p.parts[0]);
  // The pixel size comes from the image header, while the display width in points comes from the
  // width attribute.
  EXPECT_EQ(image.width_px, 2u);
  EXPECT_EQ(image.width_pt, 50.0F);
  // A refused image leaves its reason in its own place, so the later parts keep their positions.
  EXPECT_EQ(std::get<u::UdfOmitReason>(p.parts[1]), u::UdfOmitReason::UnsupportedType);
  EXPECT_EQ(d.warnings, (std::vector<N>{N::ImageOmitted, N::ImageCoversText}));
  EXPECT_TRUE(d.incomplete);
}

TEST(UdfContent, ImageBudgetLeavesRoomForSmallerImages) {
  std::string big = dravik_test::udf::png_header(10, 10);
  // Zero padding after the header makes the file large while its declared size stays 10 × 10, so
  // bytes and not pixels are what runs out.
  big.resize(8 * 1024 * 1024 - 100, '\0');
  const std::string big64 = dravik_qes_core::util::base64_encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(big.data()), big.size()));
  const std::string small = dravik_test::udf::gif87a(1, 1);
  const std::string small64 = dravik_qes_core::util::base64_encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(small.data()), small.size()));
  std::string parts;
  // Four of these take 4 × 8,388,508 = 33,554,032 bytes, 400 short of 32 MiB. The fifth does not
  // fit, but the 13-byte GIF after it does, so a refused image must not use up what is left.
  for (int i = 0; i < 5; ++i) parts += "<image imageData=\"" + big64 + "\"/>";
  parts += "<image imageData=\"" + small64 + "\"/>";
  const auto d = read_ok("<template><elements><paragraph>" + parts + "</paragraph></elements></template>");
  const auto& p = paragraph(d, 0);
  ASSERT_EQ(p.parts.size(), 6u);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(std::holds_alternative<u::UdfImage>(p.parts[i])) << i;
  EXPECT_EQ(std::get<u::UdfOmitReason>(p.parts[4]), u::UdfOmitReason::TooLarge);
  EXPECT_TRUE(std::holds_alternative<u::UdfImage>(p.parts[5]));
  EXPECT_EQ(d.warnings, std::vector<N>{N::ImageOmitted});
  // The omitted image is reported in the warnings, yet the document does not count as incomplete
  // here.
  EXPECT_FALSE(d.incomplete);
}

// Small files of huge pictures: the document's decoded pixels are budgeted, not only its bytes. Two images of
// 7000 × 7000 (49 million pixels each) are shown, a third is TOO_LARGE, and a small one after it is still shown.
TEST(UdfContent, ImagePixelsAreBudgetedAcrossTheDocument) {
  const std::string huge = dravik_test::udf::png_header(7000, 7000);
  const std::string huge64 = dravik_qes_core::util::base64_encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(huge.data()), huge.size()));
  // One million pixels on top of the 98 million already shown. It fits only because the refused
  // third image is not charged; with it the total would already be 147 million.
  const std::string small = dravik_test::udf::png_header(1000, 1000);
  const std::string small64 = dravik_qes_core::util::base64_encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(small.data()), small.size()));
  std::string parts;
  for (int i = 0; i < 3; ++i) parts += "<image imageData=\"" + huge64 + "\"/>";
  parts += "<image imageData=\"" + small64 + "\"/>";
  const auto d = read_ok("<template><elements><paragraph>" + parts + "</paragraph></elements></template>");
  const auto& p = paragraph(d, 0);
  ASSERT_EQ(p.parts.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<u::UdfImage>(p.parts[0]));
  EXPECT_TRUE(std::holds_alternative<u::UdfImage>(p.parts[1]));
  ASSERT_TRUE(std::holds_alternative<u::UdfOmitReason>(p.parts[2]));
  EXPECT_EQ(std::get<u::UdfOmitReason>(p.parts[2]), u::UdfOmitReason::TooLarge);
  EXPECT_TRUE(std::holds_alternative<u::UdfImage>(p.parts[3]));
  EXPECT_EQ(d.warnings, std::vector<N>{N::ImageOmitted});
}

// Three limits at their exact edges: block elements and inline parts refuse the document when
// exceeded, while too many body paragraphs only raise a note.
TEST(UdfContent, Limits) {
  std::string many;
  // Each element is 12 characters long, so the substr(12 * n) calls below remove exactly n whole
  // paragraphs.
  for (int i = 0; i < 50000; ++i) many += "<paragraph/>";
  const auto at_limit = read_ok("<template><elements>" + many + "</elements></template>");
  EXPECT_EQ(at_limit.body.size(), 50000u);
  EXPECT_EQ(at_limit.warnings, std::vector<N>{N::ViewTruncated});
  // One more: 1 header paragraph, 49,997 body paragraphs, then a table, its row and the 50,001st, a cell.
  const auto over = read("<template><elements><header><paragraph/></header>" + many.substr(12 * 3) +
                         "<table><row><cell/></row></table></elements></template>");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, u::UdfErrorKind::TooManyElements);
  EXPECT_EQ(over.error().message, "UDF belgesi gösterilemeyecek kadar çok öğe içeriyor.");
  // One paragraph fewer than above: 1 + 49,996 + table + row + cell is exactly 50,000, which is
  // still read.
  EXPECT_TRUE(read("<template><elements><header><paragraph/></header>" + many.substr(12 * 4) +
                   "<table><row><cell/></row></table></elements></template>"));
  // 100,000 runs and images are read; one more is refused.
  std::string runs;
  // 99,999 tabs plus one image make exactly 100,000 parts; a space and a field instead make
  // 100,001.
  for (int i = 0; i < 99999; ++i) runs += "<tab/>";
  EXPECT_TRUE(read("<template><elements><paragraph>" + runs + "<image/></paragraph></elements></template>"));
  const auto too_many_runs =
      read("<template><elements><paragraph>" + runs + "<space/><field/></paragraph></elements></template>");
  ASSERT_FALSE(too_many_runs);
  EXPECT_EQ(too_many_runs.error().kind, u::UdfErrorKind::TooManyElements);
  // 20,000 body paragraphs are fine; 20,001 raise the note and all stay.
  std::string twenty;
  for (int i = 0; i < 20001; ++i) twenty += "<paragraph/>";
  // Dropping one paragraph leaves 20,000, the largest body without a note.
  EXPECT_EQ(read_ok("<template><elements>" + twenty.substr(12) + "</elements></template>").warnings.size(), 0u);
  EXPECT_EQ(read_ok("<template><elements>" + twenty + "</elements></template>").body.size(), 20001u);
}

// Six runs of a million units meet a budget of five million. The text is plain ASCII, so UTF-16
// units and UTF-8 bytes give the same counts.
TEST(UdfContent, TextBudget) {
  const std::string chunk(1000000, 'a');
  std::string content;
  std::string runs;
  for (int i = 0; i < 6; ++i) {
    runs += "<content startOffset=\"" + std::to_string(i * 1000000) + "\" length=\"1000000\"/>";
    content += chunk;
  }
  const auto d = read_ok("<template><content>" + content + "</content><elements><paragraph>" + runs +
                         "</paragraph></elements></template>");
  const auto& p = paragraph(d, 0);
  ASSERT_EQ(p.parts.size(), 6u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(text(p, i).text.size(), 1000000u);
  // The run past the budget stays as a part with empty text, so the number of parts does not
  // change.
  EXPECT_TRUE(text(p, 5).text.empty());
  EXPECT_EQ(d.warnings, std::vector<N>{N::TextTruncated});
  EXPECT_TRUE(d.incomplete);
}

// The placeholder has the default page and no body, like an empty template. Only its note and the
// incomplete flag tell the two apart.
TEST(UdfContent, Placeholder) {
  const auto d = u::udf_placeholder_document();
  EXPECT_EQ(d.warnings, std::vector<N>{N::ContentNotShown});
  EXPECT_TRUE(d.incomplete);
  EXPECT_EQ(d.page, u::UdfPage{});
  EXPECT_TRUE(d.body.empty());
}

}  // namespace
