/*
 * Turns the parsed XML into a display model in one pass, with a single Context carrying the
 * decoded text, the style table, the list counters and what is left of the budgets. Text runs and
 * images name ranges of one shared content text, so that text, the styles and the document
 * resolver are loaded before the header, body and footer are read, in that order. Each non-empty
 * range is recorded, and check_references compares them with the text at the end. Too many
 * elements or ranges that do not fit end the read with an error, while the text, image and view
 * limits only raise notes.
 */
#include "verify/udf/content.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <span>
#include <utility>

#include <unicode/ustring.h>

#include "verify/tree/accessors.h"
#include "verify/udf/content_notes.h"
#include "verify/udf/image.h"
#include "verify/udf/number.h"
#include "verify/udf/text_cut.h"

namespace dravik_qes_core::verify::udf {
namespace {

using tree::XmlElement;
using tree::XmlNode;
using Attr = std::optional<std::string_view>;
using Counters = std::map<std::string, std::uint32_t, std::less<>>;

template <class T>
using Got = std::expected<T, UdfError>;

// Evaluates `expr` once and hands its error on from the enclosing function, which must itself
// return an expected with UdfError. It drops the value, so it suits steps that only succeed or
// fail.
#define UDF_TRY(expr)                                       \
  do {                                                      \
    auto udf_try_ = (expr);                                 \
    if (!udf_try_) return std::unexpected(udf_try_.error()); \
  } while (false)

// Styles looked at in one resolver chain before the lookup moves on to the next starting point.
constexpr std::size_t kMaxStyleChain = 16;
// Cells kept in one row; those after them are dropped with a note and their ranges are not
// recorded.
constexpr std::size_t kMaxCells = 64;
constexpr std::size_t kMaxColumns = 64;
// Nothing is cut at this limit here: the model stays whole and only gets the ViewTruncated note.
constexpr std::uint64_t kViewLimit = 20000;
constexpr char16_t kObjectReplacement = 0xFFFC;

// State of one read. Its string views and style pointers point into the XML tree, so the styles
// and the attributes of `elements` must outlive it.
struct Context {
  std::u16string text;
  // Start and length, in UTF-16 units, of each non-empty range read so far; sorted only in
  // check_references.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  UdfDocument document;
  std::map<std::string_view, const XmlElement*, std::less<>> styles;
  Attr document_resolver;
  // Shared by header, body and footer, so a list begun in the header goes on counting in the body.
  // Table cells use counters of their own.
  Counters counters;
  std::uint32_t blocks = 0;
  std::uint32_t leaves = 0;
  // Both image budgets shrink with each image shown, and the rest is what the next image is
  // measured against.
  std::uint64_t image_budget = kUdfImageBudget;
  std::uint64_t pixel_budget = kUdfImagePixelBudget;
  // Code points kept by run_text so far, neither bytes nor UTF-16 units.
  std::uint64_t chars_used = 0;
};

std::unexpected<UdfError> fail(UdfErrorKind kind) { return std::unexpected(udf_error_message(kind)); }

Attr attr(const XmlElement& e, std::string_view name) { return tree::xml_attr(e.attributes, name); }

bool is_true(Attr value) { return value && *value == "true"; }

float clamp_float(double value, float low, float high) { return std::clamp(static_cast<float>(value), low, high); }

// Called for paragraphs, tables, rows and cells alike. The 50000th block still passes and the next
// one fails the whole read.
Got<void> count_block(Context& c) {
  if (++c.blocks > kUdfMaxBlocks) return fail(UdfErrorKind::TooManyElements);
  return {};
}

// Text runs and images share this count, which is raised before any of their content is read.
Got<void> count_leaf(Context& c) {
  if (++c.leaves > kUdfMaxLeaves) return fail(UdfErrorKind::TooManyElements);
  return {};
}

// The attribute on the element, else along the style chains: its own resolver, the paragraph's, the
// document's, then "hvl-default"; each chain stops at a loop or after 16 styles.
Attr udf_style_attr(const Context& c, const XmlElement& e, Attr paragraph_resolver, std::string_view name) {
  if (auto own = attr(e, name)) return own;
  // Starting points in order of precedence. A run whose resolver is style A, where A lacks "bold"
  // but has resolver B and B has bold="true", gets "true" from B, and the paragraph's resolver is
  // not consulted.
  const Attr starts[] = {attr(e, "resolver"), paragraph_resolver, c.document_resolver, std::string_view("hvl-default")};
  for (Attr start : starts) {
    if (!start) continue;
    std::vector<std::string_view> visited;
    std::string_view current = *start;
    for (std::size_t n = 0; n < kMaxStyleChain; ++n) {
      const auto found = c.styles.find(current);
      // An unknown style name ends only this chain; the next starting point is still tried.
      if (found == c.styles.end()) break;
      if (auto value = attr(*found->second, name)) return value;
      // A style seen before was already searched for the attribute, so leaving the loop here loses
      // no value.
      if (std::ranges::find(visited, current) != visited.end()) break;
      visited.push_back(current);
      const Attr next = attr(*found->second, "resolver");
      if (!next) break;
      current = *next;
    }
  }
  return std::nullopt;
}

// Reads the element's range and records it for check_references. A missing attribute counts as 0,
// and so does one that is no number, which also raises a note; a number out of range fails the
// read. A parsed 12.9 is cut to 12.
Got<std::pair<std::uint64_t, std::uint64_t>> udf_text_span(Context& c, const XmlElement& e) {
  bool unreadable = false;
  std::uint64_t values[2] = {0, 0};
  const std::string_view names[2] = {"startOffset", "length"};
  for (int i = 0; i < 2; ++i) {
    const Attr value = attr(e, names[i]);
    if (!value) continue;
    const auto n = udf_parse_number(*value);
    if (!n) {
      unreadable = true;
      continue;
    }
    // The 32-bit bound makes the cast below well defined and keeps start + length from overflowing
    // 64 bits.
    if (!std::isfinite(*n) || *n < 0 || *n > 4294967295.0) return fail(UdfErrorKind::LayoutInconsistent);
    values[i] = static_cast<std::uint64_t>(std::trunc(*n));
  }
  if (unreadable) udf_add_note(c.document, UdfRenderNote::OffsetUnreadable);
  const auto [start, length] = values;
  if (start + length > c.text.size()) return fail(UdfErrorKind::LayoutInconsistent);
  // Empty ranges cover nothing and are left out: one at offset 3 would otherwise count as an
  // overlap with a range covering 0 to 5.
  if (length > 0) c.spans.emplace_back(start, length);
  return std::pair{start, length};
}

// Encodes one code point as one to four bytes: U+20AC takes the three-byte branch and gives E2 82
// AC. Surrogates must be replaced beforehand, as run_text does.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Tab and line feed are the only control characters that stay. Carriage returns go, as do DEL, the
// C1 controls and the object replacement character that stands for an embedded object.
bool kept(char32_t c) {
  if (c == U'\t' || c == U'\n') return true;
  return c >= 0x20 && !(c >= 0x7F && c <= 0x9F) && c != 0xFFFC;
}

// The characters of a range of the content text, filtered, within what is left of the text budget.
std::string run_text(Context& c, std::uint64_t start, std::uint64_t length) {
  // The comparison comes first because the subtraction is unsigned and would wrap once the budget
  // is overdrawn.
  const std::uint64_t allowed = c.chars_used >= kUdfTextBudget ? 0 : kUdfTextBudget - c.chars_used;
  std::string out;
  std::uint64_t held = 0;
  // udf_text_span has checked that `start` lies within the text; substr would throw for a start
  // past its end.
  const std::u16string_view units = std::u16string_view(c.text).substr(start, length);
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t ch = units[i];
    // A high and a low surrogate join into one code point: D83D DE00 gives 0x10000 + 0xF400 +
    // 0x200 = 0x1F600. The extra ++i steps over the second unit.
    if (ch >= 0xD800 && ch <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      ch = 0x10000 + ((ch - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (ch >= 0xD800 && ch <= 0xDFFF) {
      // A surrogate without its partner has no valid UTF-8 form, so U+FFFD takes its place.
      ch = 0xFFFD;
    }
    if (!kept(ch)) continue;
    // Tested only when another character would be kept, so a text that ends exactly at the budget
    // raises no note.
    if (held == allowed) {
      udf_add_note(c.document, UdfRenderNote::TextTruncated);
      break;
    }
    append_utf8(out, ch);
    ++held;
  }
  c.chars_used += held;
  return out;
}

// Picks a font class by words found anywhere in the family name, ASCII case ignored. A missing or
// unknown family is shown as Serif.
UdfFont font_class(Attr family) {
  std::string lower(family.value_or(std::string_view()));
  for (char& ch : lower) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  const auto has = [&](std::initializer_list<std::string_view> words) {
    return std::ranges::any_of(words, [&](std::string_view w) { return lower.find(w) != std::string::npos; });
  };
  // Mono is tested before Sans, so a name holding both words, such as "DejaVu Sans Mono", becomes
  // Mono.
  if (has({"courier", "mono", "consolas"})) return UdfFont::Mono;
  if (has({"arial", "helvetica", "tahoma", "verdana", "calibri", "sans", "dialog", "segoe"})) return UdfFont::Sans;
  return UdfFont::Serif;
}

// Reads a run's text first and then resolves each format property on its own, so bold may come
// from the run itself and the font from a style further up the chain.
Got<UdfPart> read_text_run(Context& c, const XmlElement& e, Attr paragraph_resolver) {
  UDF_TRY(count_leaf(c));
  const auto span = udf_text_span(c, e);
  if (!span) return std::unexpected(span.error());
  UdfText run;
  run.text = run_text(c, span->first, span->second);
  const auto style = [&](std::string_view name) { return udf_style_attr(c, e, paragraph_resolver, name); };
  // Subscript wins when both are set, since a run has a single script value.
  if (is_true(style("subscript"))) {
    run.script = UdfScript::Sub;
  } else if (is_true(style("superscript"))) {
    run.script = UdfScript::Super;
  }
  run.bold = is_true(style("bold"));
  run.italic = is_true(style("italic"));
  run.underline = is_true(style("underline"));
  run.font = font_class(style("family"));
  // Without a readable size the model's default stays; a size of 100 is cut to 72.
  if (const auto size = udf_number(style("size"))) run.size_pt = clamp_float(*size, 6.0F, 72.0F);
  run.color = udf_color(style("foreground"), false);
  run.background = udf_color(style("background"), true);
  return UdfPart{std::move(run)};
}

// Yields the image, or the reason it is left out, as a part in the same place of the paragraph.
// Its range is recorded like that of a text run, so the text it covers counts as referenced.
Got<UdfPart> read_image(Context& c, const XmlElement& e) {
  UDF_TRY(count_leaf(c));
  const auto span = udf_text_span(c, e);
  if (!span) return std::unexpected(span.error());
  const std::u16string_view covered = std::u16string_view(c.text).substr(span->first, span->second);
  // Line breaks and the object replacement character are expected under an image. Other characters
  // would be hidden by it, so they raise a note that marks the document incomplete.
  if (std::ranges::any_of(covered, [](char16_t u) { return u != u'\n' && u != u'\r' && u != kObjectReplacement; })) {
    udf_add_note(c.document, UdfRenderNote::ImageCoversText);
  }
  auto read = read_udf_image(attr(e, "imageData"), attr(e, "width"), attr(e, "height"), c.image_budget,
                             c.pixel_budget);
  if (auto* shown = std::get_if<std::pair<UdfImage, std::uint64_t>>(&read)) {
    // Both subtractions are unsigned and rely on read_udf_image returning an image only when it
    // fits the budgets passed in.
    c.image_budget -= shown->second;
    c.pixel_budget -= std::uint64_t{shown->first.width_px} * shown->first.height_px;
    return UdfPart{std::move(shown->first)};
  }
  udf_add_note(c.document, UdfRenderNote::ImageOmitted);
  return UdfPart{std::get<UdfOmitReason>(read)};
}

// Reads layout, list number and parts of one paragraph. `counters` belongs to the caller, which
// thereby decides how far a list's numbering reaches.
Got<UdfParagraph> read_udf_paragraph(Context& c, const XmlElement& e, Counters& counters) {
  UDF_TRY(count_block(c));
  UdfParagraph p;
  if (const auto align = udf_number(udf_style_attr(c, e, std::nullopt, "Alignment"))) {
    const double whole = std::trunc(*align);
    // The fraction is cut first, so 2.9 counts as 2; a value outside 0 to 3 leaves the default
    // alignment. The cast relies on UdfAlign having its values in this order.
    if (whole >= 0 && whole <= 3) p.align = static_cast<UdfAlign>(static_cast<int>(whole));
  }
  if (const auto v = udf_number(udf_style_attr(c, e, std::nullopt, "LeftIndent"))) {
    p.left_indent_pt = clamp_float(*v, 0.0F, 400.0F);
  }
  if (const auto v = udf_number(udf_style_attr(c, e, std::nullopt, "RightIndent"))) {
    p.right_indent_pt = clamp_float(*v, 0.0F, 400.0F);
  }
  if (const auto v = udf_number(udf_style_attr(c, e, std::nullopt, "FirstLineIndent"))) {
    p.first_line_indent_pt = clamp_float(*v, -400.0F, 400.0F);
  }
  // An element marked both numbered and bulleted is treated as numbered. A bulleted one gets no
  // number and moves no counter.
  const bool numbered = is_true(attr(e, "Numbered"));
  if (numbered || is_true(attr(e, "Bulleted"))) {
    UdfList list;
    if (const auto level = udf_number(attr(e, "ListLevel"))) {
      list.level = static_cast<std::uint8_t>(std::clamp(*level, 1.0, 9.0));
    }
    if (numbered) {
      list.numbered = true;
      // The first use of a key creates the counter at 0, so the first item gets 1. At the largest
      // 32-bit value it stays put instead of wrapping to 0.
      std::uint32_t& counter = counters[udf_list_key(attr(e, "ListId").value_or(std::string_view()))];
      if (counter != UINT32_MAX) ++counter;
      list.number = counter;
    }
    p.list = list;
  }
  const Attr resolver = attr(e, "resolver");
  // One allocation of the right size: a document holds tens of thousands of paragraphs.
  p.parts.reserve(static_cast<std::size_t>(std::ranges::count_if(e.children, [](const XmlNode& node) {
    // The names counted here must match those the loop below turns into parts; a mismatch would
    // only make the reservation too small or too large.
    const XmlElement* child = tree::as_element(node);
    return child != nullptr && (child->local == "content" || child->local == "tab" || child->local == "field" ||
                                child->local == "space" || child->local == "image");
  })));
  for (const XmlNode& node : e.children) {
    const XmlElement* child = tree::as_element(node);
    if (child == nullptr) continue;
    const std::string_view name = child->local;
    // Tabs, fields and spaces are read like plain text: their characters also come from the range
    // they name in the content text.
    if (name == "content" || name == "tab" || name == "field" || name == "space") {
      auto part = read_text_run(c, *child, resolver);
      if (!part) return std::unexpected(part.error());
      p.parts.push_back(std::move(*part));
    } else if (name == "image") {
      auto part = read_image(c, *child);
      if (!part) return std::unexpected(part.error());
      p.parts.push_back(std::move(*part));
    } else {
      udf_add_note(c.document, UdfRenderNote::UnknownElementSkipped);
    }
  }
  if (!p.parts.empty()) {
    // Drops the line feed that ends the paragraph in the content text, one at most, and only when
    // the last part is a text run.
    if (auto* last = std::get_if<UdfText>(&p.parts.back()); last && last->text.ends_with('\n')) last->text.pop_back();
  }
  return p;
}

// A missing section gives an empty list. Children other than paragraphs are passed over without a
// note, though text they cover can still show up as unreferenced.
Got<std::vector<UdfParagraph>> read_udf_paragraphs(Context& c, const XmlElement* section) {
  std::vector<UdfParagraph> out;
  if (section == nullptr) return out;
  for (const XmlNode& node : section->children) {
    const XmlElement* child = tree::as_element(node);
    if (child == nullptr || child->local != "paragraph") continue;
    auto p = read_udf_paragraph(c, *child, c.counters);
    if (!p) return std::unexpected(p.error());
    out.push_back(std::move(*p));
  }
  return out;
}

Got<UdfCell> read_cell(Context& c, const XmlElement& e) {
  UDF_TRY(count_block(c));
  UdfCell cell;
  // Numbering starts again at 1 in each cell and leaves the document's own counters untouched.
  Counters own;
  for (const XmlNode& node : e.children) {
    const XmlElement* child = tree::as_element(node);
    if (child == nullptr) continue;
    if (child->local == "paragraph") {
      auto p = read_udf_paragraph(c, *child, own);
      if (!p) return std::unexpected(p.error());
      cell.paragraphs.push_back(std::move(*p));
    } else if (child->local == "table") {
      // The nested table is not read, so its ranges are not recorded and its text can also raise
      // UnreferencedText.
      udf_add_note(c.document, UdfRenderNote::NestedTableNotShown);
    } else {
      udf_add_note(c.document, UdfRenderNote::UnknownElementSkipped);
    }
  }
  if (const auto span = udf_number(attr(e, "colspan"))) {
    // Clamped before the cast, so 0 or a negative span becomes 1 and the value stays small.
    cell.colspan = static_cast<std::uint32_t>(std::trunc(std::clamp(*span, 1.0, 64.0)));
  }
  cell.fill = udf_color(attr(e, "fillColor"), true);
  const Attr valign = attr(e, "valign");
  if (valign == "vcenter") {
    cell.valign = UdfVAlign::Middle;
  } else if (valign == "bottom") {
    cell.valign = UdfVAlign::Bottom;
  }
  return cell;
}

// The table, each of its rows and each cell count as a block, so a table of 10 rows with 5 cells
// each costs 61 blocks before its paragraphs.
Got<UdfTable> read_table(Context& c, const XmlElement& e) {
  UDF_TRY(count_block(c));
  UdfTable table;
  table.column_widths = udf_column_widths(attr(e, "columnSpans").value_or(std::string_view()));
  for (const XmlNode& node : e.children) {
    const XmlElement* row_element = tree::as_element(node);
    if (row_element == nullptr || row_element->local != "row") continue;
    UDF_TRY(count_block(c));
    UdfRow row;
    row.header = attr(*row_element, "rowType") == "headerRow";
    for (const XmlNode& cell_node : row_element->children) {
      const XmlElement* cell_element = tree::as_element(cell_node);
      if (cell_element == nullptr || cell_element->local != "cell") continue;
      // Checked before the cell is read: the 65th cell raises the note and ends this row, while
      // later rows are still read.
      if (row.cells.size() == kMaxCells) {
        udf_add_note(c.document, UdfRenderNote::TableCellsDropped);
        break;
      }
      auto cell = read_cell(c, *cell_element);
      if (!cell) return std::unexpected(cell.error());
      row.cells.push_back(std::move(*cell));
    }
    table.rows.push_back(std::move(row));
  }
  // A table without the attribute counts as bordered, because an empty optional differs from any
  // string.
  table.bordered = attr(e, "border") != "borderNone";
  return table;
}

// Must run after header, body and footer are all read, since it judges the full set of ranges.
// Sorting first lets one forward walk find both overlaps and gaps.
Got<void> check_references(Context& c) {
  std::ranges::sort(c.spans);
  std::uint64_t cursor = 0;
  bool unreferenced = false;
  for (const auto& [start, length] : c.spans) {
    // Overlapping ranges would show the same text twice, so they fail the read; two equal
    // non-empty ranges count as an overlap too.
    if (start < cursor) return fail(UdfErrorKind::LayoutInconsistent);
    // With ranges 0 to 5 and 7 to 10, units 5 and 6 must be line breaks or the note is raised. The
    // cursor moves only forward, so the walk stays linear in the text.
    for (std::uint64_t i = cursor; i < start; ++i) {
      unreferenced = unreferenced || (c.text[i] != u'\r' && c.text[i] != u'\n');
    }
    cursor = start + length;
  }
  const std::uint64_t tail = c.text.size() > cursor ? c.text.size() - cursor : 0;
  // Up to two units after the last range raise no note.
  if (unreferenced || tail > 2) udf_add_note(c.document, UdfRenderNote::UnreferencedText);
  return {};
}

void check_view_size(Context& c) {
  std::uint64_t weight = 0;
  for (const UdfBlock& block : c.document.body) {
    const auto* table = std::get_if<UdfTable>(&block);
    // A table weighs as many blocks as it has rows, and an empty one still weighs 1. Header and
    // footer are measured each on their own.
    weight += table ? std::max<std::uint64_t>(table->rows.size(), 1) : 1;
  }
  if (weight > kViewLimit || c.document.header.size() > kViewLimit || c.document.footer.size() > kViewLimit) {
    udf_add_note(c.document, UdfRenderNote::ViewTruncated);
  }
}

// Ill-formed sequences become U+FFFD. Converted straight into the result: no intermediate copy.
std::u16string utf16_of(std::string_view utf8) {
  const auto length = static_cast<int32_t>(utf8.size());
  int32_t units = 0;
  UErrorCode status = U_ZERO_ERROR;
  // The first call only measures: without a target buffer ICU reports the needed length together
  // with the buffer overflow status, which is therefore expected here.
  u_strFromUTF8WithSub(nullptr, 0, &units, utf8.data(), length, 0xFFFD, nullptr, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return {};
  std::u16string out(static_cast<std::size_t>(units), u'\0');
  // The status must be reset, as ICU functions do nothing when entered with a failure code.
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), units, &units, utf8.data(), length, 0xFFFD, nullptr, &status);
  // An empty result makes each element with a non-zero offset or length fail later as
  // LayoutInconsistent.
  if (U_FAILURE(status)) return {};
  return out;
}

void read_page(Context& c, const XmlElement& root) {
  const XmlElement* properties = tree::xml_child(root.children, "properties");
  if (properties == nullptr) return;
  if (const XmlElement* format = tree::xml_child(properties->children, "pageFormat")) {
    UdfPage& page = c.document.page;
    const Attr orientation = attr(*format, "paperOrientation");
    // Only the value 0, with surrounding space trimmed, means landscape; a missing attribute means
    // portrait.
    page.landscape = orientation && udf_trim(*orientation) == "0";
    const std::pair<std::string_view, float*> margins[] = {{"leftMargin", &page.margin_left_pt},
                                                           {"rightMargin", &page.margin_right_pt},
                                                           {"topMargin", &page.margin_top_pt},
                                                           {"bottomMargin", &page.margin_bottom_pt}};
    for (const auto& [name, field] : margins) {
      // A margin that is missing or no number keeps the model's default.
      if (const auto v = udf_number(attr(*format, name))) *field = clamp_float(*v, 0.0F, 400.0F);
    }
  }
  if (tree::xml_child(properties->children, "bgImage") != nullptr) {
    udf_add_note(c.document, UdfRenderNote::BackgroundImageNotShown);
  }
}

}  // namespace

// The child element `wanted` of `parent`, reached without const (for releasing what was read).
XmlElement* owned_child(XmlElement& parent, const XmlElement* wanted) {
  // Compares addresses, not names, so the element returned is the very one that was read.
  for (XmlNode& node : parent.children) {
    auto* e = std::get_if<std::unique_ptr<XmlElement>>(&node);
    if (e != nullptr && e->get() == wanted) return e->get();
  }
  return nullptr;
}

// `owned`, when given, is the root itself: each top-level block's elements are freed once the block is read,
// so the tree shrinks as the model grows.
std::expected<UdfDocument, UdfError> read_content(const XmlElement& root, XmlElement* owned) {
  Context c;
  if (const XmlElement* content = tree::xml_child(root.children, "content")) c.text = utf16_of(tree::xml_text(*content));
  if (const XmlElement* styles = tree::xml_child(root.children, "styles")) {
    for (const XmlNode& node : styles->children) {
      const XmlElement* style = tree::as_element(node);
      if (style == nullptr || style->local != "style") continue;
      // emplace keeps the first style of a name; later duplicates are ignored.
      if (const Attr name = attr(*style, "name")) c.styles.emplace(*name, style);
    }
  }
  const XmlElement* elements = tree::xml_child(root.children, "elements");
  if (elements != nullptr) c.document_resolver = attr(*elements, "resolver");
  read_page(c, root);
  if (elements != nullptr) {
    auto header = read_udf_paragraphs(c, tree::xml_child(elements->children, "header"));
    if (!header) return std::unexpected(header.error());
    c.document.header = std::move(*header);
    // The same element as `elements`, reached through the owned root, so both share one child list
    // and one index.
    XmlElement* owned_elements = owned != nullptr ? owned_child(*owned, elements) : nullptr;
    for (std::size_t i = 0; i < elements->children.size(); ++i) {
      const XmlElement* child = tree::as_element(elements->children[i]);
      if (child == nullptr) continue;
      const std::string_view name = child->local;
      if (name == "paragraph" || name == "table") {
        if (name == "paragraph") {
          auto p = read_udf_paragraph(c, *child, c.counters);
          if (!p) return std::unexpected(p.error());
          c.document.body.emplace_back(std::move(*p));
        } else {
          auto t = read_table(c, *child);
          if (!t) return std::unexpected(t.error());
          c.document.body.emplace_back(std::move(*t));
        }
        // The slot stays in the list with a null pointer, so the indexes still agree. `child` and
        // `name` point into the freed element and must not be used after this.
        if (owned_elements != nullptr) std::get<std::unique_ptr<XmlElement>>(owned_elements->children[i]).reset();
      } else if (name != "header" && name != "footer" && name != "webID") {
        // Header and footer are read outside this loop and webID is skipped silently; other
        // elements raise the note.
        udf_add_note(c.document, UdfRenderNote::UnknownElementSkipped);
      }
    }
    const XmlElement* footer_element = tree::xml_child(elements->children, "footer");
    auto footer = read_udf_paragraphs(c, footer_element);
    if (!footer) return std::unexpected(footer.error());
    c.document.footer = std::move(*footer);
    if (footer_element != nullptr && attr(*footer_element, "pageNumber-spec")) {
      udf_add_note(c.document, UdfRenderNote::PageNumberNotShown);
    }
  }
  UDF_TRY(check_references(c));
  check_view_size(c);
  c.document.format_id = udf_format_id(attr(root, "format_id").value_or(std::string_view()));
  // The explicit move is needed because a member of a local is not moved on return by itself.
  return std::move(c.document);
}

std::expected<UdfDocument, UdfError> read_udf_content(const tree::XmlTree& tree) {
  if (!tree.root || tree.root->local != "template") return fail(UdfErrorKind::NotUdf);
  return read_content(*tree.root, nullptr);
}

std::expected<UdfDocument, UdfError> read_udf_content(tree::XmlTree&& tree) {
  if (!tree.root || tree.root->local != "template") return fail(UdfErrorKind::NotUdf);
  // Taken over only after the root check, so a tree refused as NotUdf is left with the caller. The
  // tree's remains are freed on return, which the model survives because it owns its strings.
  tree::XmlTree held = std::move(tree);
  return read_content(*held.root, held.root.get());
}

UdfDocument udf_placeholder_document() {
  UdfDocument document;
  // This note also sets `incomplete`, so the placeholder cannot pass for a fully shown document.
  udf_add_note(document, UdfRenderNote::ContentNotShown);
  return document;
}

// The number is read as a 32-bit word whose top byte is alpha: 255 gives "#0000ff" as a text
// colour but nothing as a background, since its alpha is 0.
std::optional<std::string> udf_color(std::optional<std::string_view> value, bool background) {
  if (!value) return std::nullopt;
  const auto n = udf_number(value);
  if (!n || std::fabs(*n) > 4294967296.0) {
    return background ? std::nullopt : std::optional<std::string>("#000000");
  }
  // Going through a signed 64-bit integer lets negative numbers wrap: -1 becomes 0xFFFFFFFF and so
  // "#ffffff".
  const auto word = static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(std::trunc(*n))));
  if (background && (word >> 24) == 0) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "#";
  // Starts at bit 20, which leaves the alpha byte out of the text.
  for (int shift : {20, 16, 12, 8, 4, 0}) out.push_back(kHex[(word >> shift) & 0xF]);
  return out;
}

// Entries that are no number or not positive are skipped, so the list can be shorter than the
// number of columns. "100,200,100" gives 25, 50 and 25.
std::vector<float> udf_column_widths(std::string_view spans) {
  std::vector<double> widths;
  std::size_t at = 0;
  while (at <= spans.size() && widths.size() < kMaxColumns) {
    const std::size_t comma = std::min(spans.find(',', at), spans.size());
    if (const auto w = udf_number(spans.substr(at, comma - at)); w && *w > 0) widths.push_back(*w);
    // After the last entry this moves past the end of the text, which ends the loop.
    at = comma + 1;
  }
  double sum = 0;
  for (double w : widths) sum += w;
  std::vector<float> out;
  if (widths.empty() || !(sum > 0)) return out;
  for (double w : widths) {
    const auto percent = static_cast<float>(w / sum * 100.0);
    // Rounds to two decimals, so widths 1 and 2 give 33.33 and 66.67; the results need not add up
    // to exactly 100.
    out.push_back(std::round(percent * 100.0F) / 100.0F);
  }
  return out;
}

// Ids that agree in their first 32 characters share one counter, as do all lists without an id.
std::string udf_list_key(std::string_view list_id) { return udf_first_chars(list_id, 32); }

// Other characters are skipped and do not end the scan, so "v1.8-b2" gives "1.82".
std::string udf_format_id(std::string_view format_id) {
  std::string out;
  for (char ch : format_id) {
    if (out.size() == 8) break;
    if ((ch >= '0' && ch <= '9') || ch == '.') out.push_back(ch);
  }
  return out;
}

}  // namespace dravik_qes_core::verify::udf
