// The UDF document view read back from the child: 200 seeded random documents read back equal, also after
// every record is rewritten into its array form, tagged values come before their kinds and names become
// single-key objects; the kind forms that only a held value may use.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "json/cursor.h"
#include "support/temp_dir.h"
#include "verify/udf/document_json.h"
#include "verify/udf/model.h"

namespace {
namespace u = dravik_qes_core::verify::udf;
namespace j = dravik_qes_core::json;

// Builds documents from one seeded stream of numbers. The engine's output is fixed by the C++
// standard and is reduced with %, not with a library distribution whose results may differ, so a
// seed gives the same documents on any platform. Values drawn inside braces are drawn left to
// right. Adding or moving a draw changes everything generated after it.
class RandomUdf {
 public:
  explicit RandomUdf(std::uint64_t seed) : rng_(seed) {}
  // Gives 0 to n - 1, so n must not be zero. The slight bias of the remainder does not matter
  // here.
  std::uint64_t below(std::uint64_t n) { return rng_() % n; }
  bool coin() { return (rng_() & 1U) != 0; }
  float number() {
    // Values that are hard to print and read back exactly: 0.1F has no exact binary form, and
    // 3.4028235e38F is the largest finite float. NaN and infinity are left out: JSON has no number
    // for them, and NaN would not equal itself in the comparison.
    static constexpr float kValues[] = {0.0F, 12.0F, 42.5F, 70.9F, 0.1F, 1e-7F, 3.4028235e38F, 595.2756F, -3.5F};
    return kValues[below(std::size(kValues))];
  }
  std::string text() {
    // Quotes, backslashes and control characters must be escaped in JSON, and the Turkish letters
    // take several bytes in UTF-8.
    static const char* const kPieces[] = {"Mahkeme ", "İ", "ç", "\"", "\\", "\n", "\t", "Z", "ğ", "1"};
    std::string out;
    // Joins 0 to 5 pieces, so the empty string is covered as well.
    for (std::uint64_t i = below(6); i > 0; --i) out += kPieces[below(std::size(kPieces))];
    return out;
  }
  std::optional<std::string> maybe(std::string value) { return coin() ? std::optional<std::string>(std::move(value)) : std::nullopt; }

  u::UdfPart part() {
    // One draw picks which alternative of the part is made: a text, an image, or only the reason
    // an image was left out.
    switch (below(3)) {
      case 0: {
        // The casts are valid only while each bound matches its enum. An enumerator added later is
        // not drawn until the bound here is raised.
        u::UdfText t{text(), coin(), coin(), coin(), static_cast<u::UdfScript>(below(3)), static_cast<u::UdfFont>(below(3)),
                     number(), maybe("#00ff00"), maybe("#ffffff")};
        return t;
      }
      case 1: {
        u::UdfImage image{static_cast<u::UdfImageMime>(below(3)), "iVBORw0KGgo=", static_cast<std::uint32_t>(rng_()),
                          static_cast<std::uint32_t>(below(5000)), std::nullopt, std::nullopt};
        // Width and height are set together or left out together; an image with just one of them
        // is not generated.
        if (coin()) {
          image.width_pt = number();
          image.height_pt = number();
        }
        return image;
      }
      default: return static_cast<u::UdfOmitReason>(below(3));
    }
  }

  u::UdfParagraph paragraph() {
    u::UdfParagraph p;
    p.align = static_cast<u::UdfAlign>(below(4));
    p.left_indent_pt = number();
    p.right_indent_pt = number();
    p.first_line_indent_pt = number();
    // The second field covers all 256 values of its type, and the optional number any 32-bit
    // value, so a reader that narrows either of them would be caught.
    if (coin()) p.list = u::UdfList{coin(), static_cast<std::uint8_t>(below(256)), coin() ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(rng_())) : std::nullopt};
    for (std::uint64_t i = below(4); i > 0; --i) p.parts.push_back(part());
    return p;
  }

  std::vector<u::UdfParagraph> paragraphs(std::uint64_t most) {
    std::vector<u::UdfParagraph> out;
    // `most` is included: paragraphs(2) gives 0, 1 or 2.
    for (std::uint64_t i = below(most + 1); i > 0; --i) out.push_back(paragraph());
    return out;
  }

  u::UdfTable table() {
    u::UdfTable t;
    t.bordered = coin();
    // The number of widths is drawn separately from the number of cells in a row, so the two often
    // disagree. The test is about carrying values across, not about sensible tables.
    for (std::uint64_t i = below(4); i > 0; --i) t.column_widths.push_back(number());
    for (std::uint64_t r = below(3); r > 0; --r) {
      u::UdfRow row;
      row.header = coin();
      for (std::uint64_t c = below(3); c > 0; --c) {
        // The first value runs from 1 to 3 and is never 0. A cell holds up to two paragraphs and
        // may be empty.
        row.cells.push_back(u::UdfCell{static_cast<std::uint32_t>(1 + below(3)), maybe("#eeeeee"),
                                       static_cast<u::UdfVAlign>(below(3)), paragraphs(2)});
      }
      t.rows.push_back(std::move(row));
    }
    return t;
  }

  u::UdfDocument document() {
    u::UdfDocument d;
    d.format_id = text();
    d.page = u::UdfPage{number(), number(), number(), number(), coin()};
    d.header = paragraphs(2);
    for (std::uint64_t i = below(5); i > 0; --i) {
      if (coin()) {
        d.body.emplace_back(paragraph());
      } else {
        d.body.emplace_back(table());
      }
    }
    d.footer = paragraphs(2);
    for (std::uint64_t i = below(3); i > 0; --i) {
      d.properties.push_back(u::UdfProperty{static_cast<u::UdfPropertyKey>(below(2)), text()});
    }
    d.properties_signed = coin();
    // Bounded by the model's own count, so a new note is drawn without a change here. The same
    // note may appear twice in one document.
    for (std::uint64_t i = below(4); i > 0; --i) d.warnings.push_back(static_cast<u::UdfRenderNote>(below(u::kUdfRenderNoteCount)));
    d.incomplete = coin();
    return d;
  }

 private:
  std::mt19937_64 rng_;
};

// Every record into one of its other forms, chosen by a seeded coin per record.
constexpr const char* kRewrite = R"PY(
import json, random, sys
rng = random.Random(31)
NAMES = ("align", "valign", "script", "font", "mime", "key")

def name(x):
    return {x: None}

def walk(x, held):
    if isinstance(x, list):
        return [walk(v, held) for v in x]
    if not isinstance(x, dict):
        return x
    keys = list(x.keys())
    if keys == ["kind", "value"]:
        kind, value = x["kind"], x["value"]
        choice = rng.randrange(3)
        def inner(h):
            # A left-out picture's reason is a name, itself in its single-key form.
            return name(value) if kind == "image_omitted" else walk(value, h)
        if choice == 0:
            # The value first: it is held, and so is everything inside it.
            return {"value": inner(True), "kind": name(kind) if rng.randrange(2) else kind}
        if choice == 1:
            v = inner(held)
            if held and kind in ("text", "image", "image_omitted"):
                kind = ["text", "image", "image_omitted"].index(kind)
            return [kind, v]
        return {"kind": name(kind), "value": inner(held)}
    out = {}
    for k, v in x.items():
        if k in NAMES and isinstance(v, str):
            out[k] = name(v)
        elif k == "warnings":
            out[k] = [name(n) if rng.randrange(2) else n for n in v]
        else:
            out[k] = walk(v, held)
    if rng.randrange(2):
        return list(out.values())
    return dict(reversed(list(out.items())))

with open(sys.argv[1], encoding="utf-8") as f, open(sys.argv[2], "w", encoding="utf-8") as out:
    for line in f:
        out.write(json.dumps(walk(json.loads(line), False), ensure_ascii=False) + "\n")
)PY";

// Reads each document back twice, first from the writer's own text and then from the script's
// rewriting, and compares both with the original object. The second comparison covers forms the
// writer does not produce itself.
TEST(UdfWire, TwoHundredRandomDocumentsReadBackEqualInEveryForm) {
  RandomUdf random(0x1204);
  std::vector<u::UdfDocument> documents;
  std::string input;
  for (int i = 0; i < 200; ++i) {
    documents.push_back(random.document());
    // The writer takes a pointer, which is used only during this call; a later push_back may move
    // the documents.
    const std::string text = u::udf_document_json(&documents.back());
    auto back = u::read_udf_document_json(text);
    ASSERT_TRUE(back) << j::read_error_text(back.error()) << "\n" << text;
    ASSERT_TRUE(back->has_value());
    EXPECT_EQ(**back, documents.back()) << text;
    // One document per line works because JSON escapes a newline inside a string, so a raw one can
    // only end a document.
    input += text + "\n";
  }
  // Through files: the script's output would fill its pipe long before its input is all written.
  dravik_test::TempDir dir;
  { std::ofstream(dir / "in.jsonl", std::ios::binary) << input; }
  // The script turns a record into an array by dropping its keys, so this relies on the writer
  // listing fields in the order the array form expects. Records kept as objects get their keys
  // reversed. Numbers are printed anew by Python, where 1e-7 becomes 1e-07, and must still read as
  // the same float.
  auto py = dravik_test::run_command({"python3", "-c", kRewrite, (dir / "in.jsonl").string(), (dir / "out.jsonl").string()});
  ASSERT_EQ(py.exit_code, 0) << py.out.substr(0, 2000);
  std::string rewritten_all;
  {
    std::ifstream in(dir / "out.jsonl", std::ios::binary);
    rewritten_all.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::size_t at = 0;
  for (std::size_t i = 0; i < documents.size(); ++i) {
    const std::size_t end = rewritten_all.find('\n', at);
    // The script writes one line for each line it reads, in the same order, so line i belongs to
    // documents[i]. Missing output stops the test here.
    ASSERT_NE(end, std::string::npos);
    const std::string rewritten = rewritten_all.substr(at, end - at);
    at = end + 1;
    auto back = u::read_udf_document_json(rewritten);
    ASSERT_TRUE(back) << j::read_error_text(back.error()) << "\n" << rewritten;
    ASSERT_TRUE(back->has_value());
    EXPECT_EQ(**back, documents[i]) << rewritten;
  }
}

// A tagged value is held when it arrives before its kind, since the reader cannot yet know how to
// read it. Inside held content a part's kind may be an index; in content read directly from the
// text it must be a name. The cases test both sides of that line.
TEST(UdfWire, KindFormsOfTaggedRecords) {
  u::UdfDocument d;
  d.body.emplace_back(u::UdfParagraph{});
  const std::string paragraph = R"({"align":"left","left_indent_pt":0.0,"right_indent_pt":0.0,"first_line_indent_pt":0.0,"list":null,"parts":[PART]})";
  const std::string text_part = R"({"text":"a","bold":false,"italic":false,"underline":false,"script":"normal","font":"serif","size_pt":12.0,"color":null,"background":null})";
  auto document_with_block = [](const std::string& block) {
    // The page is given in array form, with its bool first and then four numbers. That is the
    // order on the wire and not that of the struct, where the bool comes last.
    return R"({"format_id":"f","page":[false,1.0,1.0,1.0,1.0],"header":[],"body":[)" + block +
           R"(],"footer":[],"properties":[],"properties_signed":false,"warnings":[],"incomplete":false})";
  };
  auto with_part = [&](const std::string& part) {
    std::string p = paragraph;
    // The search is case-sensitive, so it finds the PART placeholder and not the "parts" key
    // before it. It works on a copy, which leaves the template ready for the next case.
    p.replace(p.find("PART"), 4, part);
    return p;
  };
  struct Case {
    std::string name;
    std::string block;
    bool ok;
    // A piece of the expected error text. An empty word is found in any text, so such a case only
    // requires that the document is refused.
    std::string word;
  };
  // The same part, [0, text], is refused in a block whose kind comes first and accepted in one
  // whose value comes first. Index 3 fails even there, because the kinds are 0 for text, 1 for
  // image and 2 for a left-out image.
  const std::vector<Case> cases = {
      {"table as single-key kind", R"({"kind":{"table":null},"value":[true,[],[]]})", true, ""},
      {"table in the array form", R"(["table",[true,[],[]]])", true, ""},
      {"single-key kind in the array form", R"([{"table":null},[true,[],[]]])", false, "invalid type"},
      {"part kind index in the text", R"({"kind":"paragraph","value":)" + with_part("[0," + text_part + "]") + "}", false, "invalid type"},
      {"part kind index inside a held block", R"({"value":)" + with_part("[0," + text_part + "]") + R"(,"kind":"paragraph"})", true, ""},
      {"part kind index 3 inside a held block", R"({"value":)" + with_part("[3," + text_part + "]") + R"(,"kind":"paragraph"})", false, "invalid value"},
      {"part kind index in a held part", R"({"kind":"paragraph","value":)" + with_part(R"({"value":[0,"TOO_LARGE"],"kind":"text"})") + "}", false, ""},
      {"value before kind twice", R"({"value":1,"value":2,"kind":"table"})", false, "duplicate field `value`"},
      {"value without kind", R"({"value":[true,[],[]]})", false, "`kind`"},
      {"third value", R"(["table",[true,[],[]],1])", false, "fewer elements"},
      {"one value", R"(["table"])", false, "UdfBlock"},
      {"table of four values", R"(["table",[true,[],[],1]])", false, "fewer elements"},
      {"header row without cells", R"(["table",[true,[],[[true,[]]]]])", true, ""},
      {"null rows", R"(["table",[true,[],null]])", false, "invalid type"},
  };
  for (const auto& c : cases) {
    const std::string text = document_with_block(c.block);
    auto got = u::read_udf_document_json(text);
    if (c.ok) {
      EXPECT_TRUE(got) << c.name << ": " << j::read_error_text(got.error());
      continue;
    }
    ASSERT_FALSE(got) << c.name;
    EXPECT_NE(j::read_error_text(got.error()).find(c.word), std::string::npos) << c.name << ": " << j::read_error_text(got.error());
  }
  // The table above only checks that this form is accepted; here the content is checked, so index
  // 0 must really give a text part holding "a".
  auto held = u::read_udf_document_json(document_with_block(R"({"value":)" + with_part("[0," + text_part + "]") + R"(,"kind":"paragraph"})"));
  ASSERT_TRUE(held && held->has_value());
  const auto& block = std::get<u::UdfParagraph>((*held)->body.at(0));
  ASSERT_EQ(block.parts.size(), 1u);
  EXPECT_EQ(std::get<u::UdfText>(block.parts[0]).text, "a");
  // Names as single-key objects, from the text.
  auto names = u::read_udf_document_json(document_with_block(R"({"kind":"paragraph","value":{"align":{"center":null},"left_indent_pt":0,"right_indent_pt":0,"first_line_indent_pt":0,"parts":[]}})"));
  ASSERT_TRUE(names) << j::read_error_text(names.error());
  // This paragraph also leaves out "list" and writes its indents as whole numbers, so reading it
  // shows that both are accepted.
  EXPECT_EQ(std::get<u::UdfParagraph>((*names)->body.at(0)).align, u::UdfAlign::Center);
}

}  // namespace
