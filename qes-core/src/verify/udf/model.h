// The display model of a UDF court document: what the page draws, with a note for every part it cannot show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace dravik_qes_core::verify::udf {

// The numeric values are fixed one by one, so inserting a name in the middle leaves the values of
// the others as they are.
enum class UdfImageMime : std::uint8_t { Png = 0, Jpeg = 1, Gif = 2 };
// Doubles as a paragraph part: the reason takes the place of the image in the text flow, so the
// gap keeps its position and its cause.
enum class UdfOmitReason : std::uint8_t { TooLarge = 0, UnsupportedType = 1, Unreadable = 2 };
enum class UdfAlign : std::uint8_t { Left = 0, Center = 1, Right = 2, Justify = 3 };
enum class UdfVAlign : std::uint8_t { Top = 0, Middle = 1, Bottom = 2 };
enum class UdfScript : std::uint8_t { Normal = 0, Sub = 1, Super = 2 };
enum class UdfFont : std::uint8_t { Serif = 0, Sans = 1, Mono = 2 };
enum class UdfPropertyKey : std::uint8_t { VerificationCode = 0, RegistryNumber = 1 };

enum class UdfRenderNote : std::uint8_t {
  UnreferencedText = 0,
  ImageOmitted = 1,
  BackgroundImageNotShown = 2,
  PageNumberNotShown = 3,
  NestedTableNotShown = 4,
  UnknownElementSkipped = 5,
  PropertiesUnreadable = 6,
  TableCellsDropped = 7,
  OffsetUnreadable = 8,
  TextTruncated = 9,
  ViewTruncated = 10,
  ImageCoversText = 11,
  ContentNotShown = 12,
};
// One more than the last value above: ContentNotShown is 12, so the count is 13. A note added at
// the end must raise it too.
inline constexpr std::size_t kUdfRenderNoteCount = 13;

// Whether a note means that text of the document is missing from the view.
bool udf_note_makes_incomplete(UdfRenderNote note);

// Two sizes are kept apart: pixels come from the image header, points are for the layout and may
// be missing.
struct UdfImage {
  UdfImageMime mime = UdfImageMime::Png;
  std::string data_base64;
  std::uint32_t width_px = 0;
  std::uint32_t height_px = 0;
  std::optional<float> width_pt;
  std::optional<float> height_pt;
  bool operator==(const UdfImage&) const = default;
};

// One run of text with a single look. A change of weight, font or colour inside a paragraph
// therefore needs a new part.
struct UdfText {
  std::string text;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  UdfScript script = UdfScript::Normal;
  UdfFont font = UdfFont::Serif;
  float size_pt = 12.0F;
  std::optional<std::string> color;
  std::optional<std::string> background;
  bool operator==(const UdfText&) const = default;
};

using UdfPart = std::variant<UdfText, UdfImage, UdfOmitReason>;

// Levels count from 1, not 0. The number is optional even when numbered is true, so readers must
// test it before use.
struct UdfList {
  bool numbered = false;
  std::uint8_t level = 1;
  std::optional<std::uint32_t> number;
  bool operator==(const UdfList&) const = default;
};

struct UdfParagraph {
  UdfAlign align = UdfAlign::Left;
  float left_indent_pt = 0;
  float right_indent_pt = 0;
  float first_line_indent_pt = 0;
  std::optional<UdfList> list;
  // Text, images and omitted images share one vector, which is what keeps their order within the
  // paragraph.
  std::vector<UdfPart> parts;
  bool operator==(const UdfParagraph&) const = default;
};

// Holds paragraphs only, so a table inside a cell has no place in the model; NestedTableNotShown
// is the note for that case.
struct UdfCell {
  std::uint32_t colspan = 1;
  std::optional<std::string> fill;
  UdfVAlign valign = UdfVAlign::Top;
  std::vector<UdfParagraph> paragraphs;
  bool operator==(const UdfCell&) const = default;
};

struct UdfRow {
  bool header = false;
  std::vector<UdfCell> cells;
  bool operator==(const UdfRow&) const = default;
};

struct UdfTable {
  bool bordered = true;
  std::vector<float> column_widths;
  std::vector<UdfRow> rows;
  bool operator==(const UdfTable&) const = default;
};

using UdfBlock = std::variant<UdfParagraph, UdfTable>;

// Margins are in points: the default 42.5 / 72 × 25.4 gives about 15 mm.
struct UdfPage {
  float margin_left_pt = 42.5F;
  float margin_right_pt = 42.5F;
  float margin_top_pt = 42.5F;
  float margin_bottom_pt = 42.5F;
  bool landscape = false;
  bool operator==(const UdfPage&) const = default;
};

// As filled by parse_properties, a key occurs at most once and its value is not empty.
struct UdfProperty {
  UdfPropertyKey key = UdfPropertyKey::VerificationCode;
  std::string value;
  bool operator==(const UdfProperty&) const = default;
};

struct UdfDocument {
  std::string format_id;
  UdfPage page;
  std::vector<UdfParagraph> header;
  std::vector<UdfBlock> body;
  std::vector<UdfParagraph> footer;
  std::vector<UdfProperty> properties;
  // False by default because the signature check is given content.xml alone, never
  // documentproperties.xml.
  bool properties_signed = false;
  std::vector<UdfRenderNote> warnings;
  // When set, verify_udf adds PartNotShown, which keeps a signed document from being reported as
  // passing.
  bool incomplete = false;
  bool operator==(const UdfDocument&) const = default;
};

}  // namespace dravik_qes_core::verify::udf
