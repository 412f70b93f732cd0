/*
 * Writes the display model as JSON and reads it back, with both directions sharing the name tables
 * below. The writer walks the document top down into one TextWriter whose buffer is reserved up
 * front. The reader mirrors it: each record type has a function that lists its field names and
 * hands read_record a callback which reads one field by its position in that list. Parts and
 * blocks are variants and travel as a kind with a value, which read_tagged resolves. Errors are
 * returned, not thrown, and gain their array index or key on the way out.
 */
#include "verify/udf/document_json.h"

#include <array>
#include <cmath>
#include <functional>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "json/describe.h"
#include "json/record_read.h"

namespace dravik_qes_core::verify::udf {
namespace {

using json::Cursor;
using json::Held;
using json::Read;
using json::ReadError;
using json::TextWriter;

// In this and the following tables the position of a name is the value of its enum. The writer
// looks names up by value and the reader casts the position back, so reordering a table or its
// enum changes the meaning of written documents.
constexpr std::array<std::string_view, 4> kAligns = {"left", "center", "right", "justify"};
constexpr std::array<std::string_view, 3> kVAligns = {"top", "middle", "bottom"};
constexpr std::array<std::string_view, 3> kScripts = {"normal", "sub", "super"};
constexpr std::array<std::string_view, 3> kFonts = {"serif", "sans", "mono"};
constexpr std::array<std::string_view, 3> kMimes = {"image/png", "image/jpeg", "image/gif"};
constexpr std::array<std::string_view, 3> kOmitReasons = {"TOO_LARGE", "UNSUPPORTED_TYPE", "UNREADABLE"};
constexpr std::array<std::string_view, 2> kPropertyKeys = {"VERIFICATION_CODE", "REGISTRY_NUMBER"};
// For this table and the next the position is the index of the variant's alternative, so they must
// follow the order of types in UdfBlock and UdfPart.
constexpr std::array<std::string_view, 2> kBlockKinds = {"paragraph", "table"};
constexpr std::array<std::string_view, 3> kPartKinds = {"text", "image", "image_omitted"};
// Its size comes from the model, so a new note needs a name here too; a missing entry at the end
// would compile and leave an empty name.
constexpr std::array<std::string_view, kUdfRenderNoteCount> kNotes = {
    "UNREFERENCED_TEXT",     "IMAGE_OMITTED",      "BACKGROUND_IMAGE_NOT_SHOWN", "PAGE_NUMBER_NOT_SHOWN",
    "NESTED_TABLE_NOT_SHOWN", "UNKNOWN_ELEMENT_SKIPPED", "PROPERTIES_UNREADABLE", "TABLE_CELLS_DROPPED",
    "OFFSET_UNREADABLE",     "TEXT_TRUNCATED",     "VIEW_TRUNCATED",             "IMAGE_COVERS_TEXT",
    "CONTENT_NOT_SHOWN"};

template <class E, std::size_t N>
std::string_view name_of(const std::array<std::string_view, N>& names, E value) {
  // at() throws for a value past the table, where plain indexing would read outside it.
  return names.at(static_cast<std::size_t>(value));
}

// ---- writer ----

void optional_string(TextWriter& out, const std::optional<std::string>& value) {
  if (value) {
    out.string(*value);
  } else {
    out.null();
  }
}

// A length that is not finite is written as 0: the reader refuses a length that is not finite, and one bad
// number would otherwise throw away the whole verification result.
void write_length(TextWriter& out, float value) { out.float32_number(std::isfinite(value) ? value : 0.0F); }

void optional_float(TextWriter& out, const std::optional<float>& value) {
  if (value) {
    write_length(out, *value);
  } else {
    out.null();
  }
}

// The keys must be spelled as in the field list of deserialize_udf_text, and missing colours are
// written as null, not left out.
void write_text(TextWriter& out, const UdfText& t) {
  out.begin_object();
  out.key("text");
  out.string(t.text);
  out.key("bold");
  out.boolean(t.bold);
  out.key("italic");
  out.boolean(t.italic);
  out.key("underline");
  out.boolean(t.underline);
  out.key("script");
  out.string(name_of(kScripts, t.script));
  out.key("font");
  out.string(name_of(kFonts, t.font));
  out.key("size_pt");
  write_length(out, t.size_pt);
  out.key("color");
  optional_string(out, t.color);
  out.key("background");
  optional_string(out, t.background);
  out.end_object();
}

// The pixel size is always given as numbers, while the display size in points may be null.
void write_image(TextWriter& out, const UdfImage& image) {
  out.begin_object();
  out.key("mime");
  out.string(name_of(kMimes, image.mime));
  out.key("data_base64");
  out.string(image.data_base64);
  out.key("width_px");
  out.unsigned_number(image.width_px);
  out.key("height_px");
  out.unsigned_number(image.height_px);
  out.key("width_pt");
  optional_float(out, image.width_pt);
  out.key("height_pt");
  optional_float(out, image.height_pt);
  out.end_object();
}

void write_part(TextWriter& out, const UdfPart& part) {
  out.begin_object();
  out.key("kind");
  // The variant's index picks the name, so kind and value cannot disagree.
  out.string(kPartKinds.at(part.index()));
  out.key("value");
  if (const auto* text = std::get_if<UdfText>(&part)) {
    write_text(out, *text);
  } else if (const auto* image = std::get_if<UdfImage>(&part)) {
    write_image(out, *image);
  } else {
    // An omitted image has no record of its own; its value is just the reason's name, as in
    // {"kind": "image_omitted", "value": "TOO_LARGE"}.
    out.string(name_of(kOmitReasons, std::get<UdfOmitReason>(part)));
  }
  out.end_object();
}

// Rows and cells are written inline, while a cell's paragraphs go through the same function as
// header and footer.
void write_table(TextWriter& out, const UdfTable& table) {
  out.begin_object();
  out.key("bordered");
  out.boolean(table.bordered);
  out.key("column_widths");
  out.begin_array();
  for (float w : table.column_widths) write_length(out, w);
  out.end_array();
  out.key("rows");
  out.begin_array();
  for (const UdfRow& row : table.rows) {
    out.begin_object();
    out.key("header");
    out.boolean(row.header);
    out.key("cells");
    out.begin_array();
    for (const UdfCell& cell : row.cells) {
      out.begin_object();
      out.key("colspan");
      out.unsigned_number(cell.colspan);
      out.key("fill");
      optional_string(out, cell.fill);
      out.key("valign");
      out.string(name_of(kVAligns, cell.valign));
      serialize_udf_paragraph_list(out, "paragraphs", cell.paragraphs);
      out.end_object();
    }
    out.end_array();
    out.end_object();
  }
  out.end_array();
  out.end_object();
}

// Room for the written document, a little more than it takes (every text escaped twice over): the large
// output is then laid down without the regrowth copies that would hold it twice, and room never written
// costs no memory.
std::size_t paragraphs_size_hint(std::span<const UdfParagraph> paragraphs) {
  std::size_t size = 16;
  for (const UdfParagraph& p : paragraphs) {
    size += 256;
    for (const UdfPart& part : p.parts) {
      if (const auto* text = std::get_if<UdfText>(&part)) {
        // Twice the length leaves room for escapes, and the fixed part covers the keys and format
        // values around the text. A run of 100 bytes counts as 456.
        size += 2 * text->text.size() + 256;
      } else if (const auto* image = std::get_if<UdfImage>(&part)) {
        // Base64 has no character that JSON must escape, so the data is counted once.
        size += image->data_base64.size() + 256;
      } else {
        size += 64;
      }
    }
  }
  return size;
}

std::size_t document_size_hint(const UdfDocument& d) {
  std::size_t size = 1024 + paragraphs_size_hint(d.header) + paragraphs_size_hint(d.footer);
  for (const UdfBlock& block : d.body) {
    if (const auto* p = std::get_if<UdfParagraph>(&block)) {
      // A single paragraph is passed as a span of length one, so it is measured by the same code
      // as a list.
      size += 32 + paragraphs_size_hint(std::span(p, 1));
    } else {
      const auto& table = std::get<UdfTable>(block);
      size += 128 + 16 * table.column_widths.size();
      for (const UdfRow& row : table.rows) {
        size += 64;
        for (const UdfCell& cell : row.cells) size += 128 + paragraphs_size_hint(cell.paragraphs);
      }
    }
  }
  for (const UdfProperty& property : d.properties) size += 64 + 2 * property.value.size();
  return size + 32 * d.warnings.size();
}

// A null pointer is written as JSON null, which deserialize_udf_document turns back into an empty
// optional.
void write_document(TextWriter& out, const UdfDocument* document) {
  if (document == nullptr) {
    out.null();
    return;
  }
  // The current size is added because the buffer may already hold the JSON around this document.
  // The hint only affects speed and memory: a text that outgrows it is still written whole.
  out.out().reserve(out.out().size() + document_size_hint(*document));
  const UdfDocument& d = *document;
  out.begin_object();
  out.key("format_id");
  out.string(d.format_id);
  out.key("page");
  out.begin_object();
  out.key("landscape");
  out.boolean(d.page.landscape);
  out.key("margin_left_pt");
  write_length(out, d.page.margin_left_pt);
  out.key("margin_right_pt");
  write_length(out, d.page.margin_right_pt);
  out.key("margin_top_pt");
  write_length(out, d.page.margin_top_pt);
  out.key("margin_bottom_pt");
  write_length(out, d.page.margin_bottom_pt);
  out.end_object();
  serialize_udf_paragraph_list(out, "header", d.header);
  out.key("body");
  out.begin_array();
  for (const UdfBlock& block : d.body) {
    out.begin_object();
    out.key("kind");
    out.string(kBlockKinds.at(block.index()));
    out.key("value");
    if (const auto* p = std::get_if<UdfParagraph>(&block)) {
      serialize_udf_paragraph(out, *p);
    } else {
      write_table(out, std::get<UdfTable>(block));
    }
    out.end_object();
  }
  out.end_array();
  serialize_udf_paragraph_list(out, "footer", d.footer);
  serialize_udf_properties(out, d.properties);
  out.key("properties_signed");
  out.boolean(d.properties_signed);
  serialize_udf_notes(out, d.warnings);
  out.key("incomplete");
  out.boolean(d.incomplete);
  out.end_object();
}

// ---- reader ----

#define UDF_READ(target, expr)                                   \
  do {                                                           \
    auto udf_read_ = (expr);                                     \
    if (!udf_read_) return std::unexpected(std::move(udf_read_.error())); \
    target = std::move(*udf_read_);                              \
  } while (false)

// Evaluates `expr` once and moves its error out of the enclosing function, for steps that yield no
// value. The arguments may contain commas only inside parentheses or they would split the macro
// call.
#define UDF_CHECK(expr)                                          \
  do {                                                           \
    auto udf_check_ = (expr);                                    \
    if (!udf_check_) return std::unexpected(std::move(udf_check_.error())); \
  } while (false)

// Builds the error for a value of the wrong JSON type, placed at the offset where the held value
// begins.
std::unexpected<ReadError> wrong_type(const Held& held, std::string_view expected) {
  return std::unexpected(ReadError{json::invalid_type_text(held.value, expected), {}, held.offset});
}

Read<Held> hold(Cursor& c) { return c.hold(); }

// The simple readers share this pattern: take the whole value first, then test its type, so an
// error can quote the value and its position.
Read<bool> read_bool(Cursor& c) {
  auto held = hold(c);
  if (!held) return std::unexpected(std::move(held.error()));
  return json::held_bool(*held);
}

Read<std::string> read_string(Cursor& c) {
  auto held = hold(c);
  if (!held) return std::unexpected(std::move(held.error()));
  return json::held_string(std::move(*held));
}

// Null gives an empty optional, which is a success; only a value that is neither null nor a string
// is an error.
Read<std::optional<std::string>> read_optional_string(Cursor& c) {
  auto held = hold(c);
  if (!held) return std::unexpected(std::move(held.error()));
  if (held->value.is_null()) return std::optional<std::string>();
  auto text = json::held_string(std::move(*held), "a string or null");
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

Read<std::uint32_t> read_u32(Cursor& c) {
  auto held = hold(c);
  if (!held) return std::unexpected(std::move(held.error()));
  return json::held_u32(*held);
}

Read<std::uint8_t> read_u8(Cursor& c) {
  auto held = hold(c);
  if (!held) return std::unexpected(std::move(held.error()));
  auto n = json::held_u64(*held);
  if (!n) return std::unexpected(std::move(n.error()));
  // A number such as 256 is refused here, where the cast alone would turn it into 0.
  if (*n > 255) return std::unexpected(ReadError{json::invalid_value_text(held->value, "u8"), {}, held->offset});
  return static_cast<std::uint8_t>(*n);
}

// Our writer never writes a number that is not finite as a 32-bit float, so such a number is refused.
Read<float> float_of(const Held& held) {
  if (!held.value.is_number()) return wrong_type(held, "f32");
  // The number is narrowed before the test, so a value like 1e39, which a double holds but a float
  // does not, is refused as well.
  const auto value = static_cast<float>(held.value.get<double>());
  if (!std::isfinite(value)) {
    return std::unexpected(ReadError{json::invalid_value_text(held.value, "a finite f32"), {}, held.offset});
  }
  return value;
}

Read<float> read_f32(Cursor& c) {
  auto held = hold(c);
  if (!held) return std::unexpected(std::move(held.error()));
  return float_of(*held);
}

Read<std::optional<float>> read_optional_f32(Cursor& c) {
  auto held = hold(c);
  if (!held) return std::unexpected(std::move(held.error()));
  if (held->value.is_null()) return std::optional<float>();
  auto value = float_of(*held);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<float>(*value);
}

// One of `names`, given as a string or as the object whose only member is the name with the value null.
template <class E, std::size_t N>
Read<E> read_enum(Cursor& c, const std::array<std::string_view, N>& names) {
  auto held = hold(c);
  if (!held) return std::unexpected(std::move(held.error()));
  auto index = json::held_name(*held, names);
  if (!index) return std::unexpected(std::move(index.error()));
  // held_name gives a position in `names`, which is the enum's value only because the tables
  // follow the enum order.
  return static_cast<E>(*index);
}

// Reads an array by calling `read_one` once per element. The first failing element ends the read
// and the items gathered so far are dropped.
template <class T, class ReadOne>
Read<std::vector<T>> read_sequence(Cursor& c, ReadOne read_one) {
  auto token = c.peek();
  if (!token) return std::unexpected(std::move(token.error()));
  // Peeking leaves the value unread, so one that is no array can still be held and described in
  // the error.
  if (*token != json::Token::Array) {
    auto held = hold(c);
    if (!held) return std::unexpected(std::move(held.error()));
    return wrong_type(*held, "a sequence");
  }
  UDF_CHECK(c.begin_array());
  std::vector<T> items;
  for (std::size_t i = 0;; ++i) {
    // Has to come before each element read, since it also tells when the array ends; an empty
    // array gives an empty vector.
    auto more = c.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    auto item = read_one(c);
    // Adds the position to the error, so a failure in the third element is reported under index 2.
    if (!item) return std::unexpected(std::move(item.error()).in_index(i));
    items.push_back(std::move(*item));
  }
  return items;
}

// Records read through the one record reader of the JSON module.
using Shape = json::RecordShape;
using json::FieldRead;
using json::read_record;

// Stores a field reader's value into `target`.
template <class T, class R>
Read<void> into(T& target, R&& read) {
  if (!read) return std::unexpected(std::move(read.error()));
  // Reached only on success, so a failed read leaves the target as it was. The move carries large
  // strings and vectors over without copying.
  target = std::move(*read);
  return {};
}

}  // namespace

// The callback gets a field's position in kFields, so the case numbers must follow that list: 4 is
// "script" and 8, the default, is "background". Inserting a name in the middle shifts all cases
// after it.
Read<UdfText> deserialize_udf_text(Cursor& c) {
  static constexpr std::array<std::string_view, 9> kFields = {"text",   "bold",    "italic", "underline", "script",
                                                              "font",   "size_pt", "color",  "background"};
  // Names the fields whose model members are optionals, and must be kept in step with them.
  static constexpr std::array<std::string_view, 2> kOptional = {"color", "background"};
  UdfText t;
  UDF_CHECK(read_record(c, {"UdfText", kFields, kOptional}, [&](std::size_t i, Cursor& cur) -> Read<void> {
    switch (i) {
      case 0: return into(t.text, read_string(cur));
      case 1: return into(t.bold, read_bool(cur));
      case 2: return into(t.italic, read_bool(cur));
      case 3: return into(t.underline, read_bool(cur));
      case 4: return into(t.script, read_enum<UdfScript>(cur, kScripts));
      case 5: return into(t.font, read_enum<UdfFont>(cur, kFonts));
      case 6: return into(t.size_pt, read_f32(cur));
      case 7: return into(t.color, read_optional_string(cur));
      default: return into(t.background, read_optional_string(cur));
    }
  }));
  return t;
}

// Checks types and ranges only: it neither decodes the base64 data nor compares the pixel size
// with the picture.
Read<UdfImage> deserialize_udf_image(Cursor& c) {
  static constexpr std::array<std::string_view, 6> kFields = {"mime",      "data_base64", "width_px",
                                                              "height_px", "width_pt",    "height_pt"};
  static constexpr std::array<std::string_view, 2> kOptional = {"width_pt", "height_pt"};
  UdfImage image;
  UDF_CHECK(read_record(c, {"UdfImage", kFields, kOptional}, [&](std::size_t i, Cursor& cur) -> Read<void> {
    switch (i) {
      case 0: return into(image.mime, read_enum<UdfImageMime>(cur, kMimes));
      case 1: return into(image.data_base64, read_string(cur));
      case 2: return into(image.width_px, read_u32(cur));
      case 3: return into(image.height_px, read_u32(cur));
      case 4: return into(image.width_pt, read_optional_f32(cur));
      default: return into(image.height_pt, read_optional_f32(cur));
    }
  }));
  return image;
}

namespace {

// A {"kind", "value"} record: the value is read by the reader of its kind; a value that comes before its kind
// is held and read once the kind is known.
template <class T, std::size_t N>
Read<T> read_tagged(Cursor& c, std::string_view name, const std::array<std::string_view, N>& kinds,
                    const std::function<Read<T>(std::size_t kind, Cursor&)>& read_value) {
  static constexpr std::array<std::string_view, 2> kFields = {"kind", "value"};
  // Three slots, because the fields may come in either order: `early` is filled only when the
  // value arrives before the kind.
  std::optional<std::size_t> kind;
  std::optional<Held> early;
  std::optional<T> value;
  auto token = c.peek();
  if (!token) return std::unexpected(std::move(token.error()));
  // Must be found out before read_record consumes the opening token, since the kind is read more
  // strictly in the array form.
  const bool array_form = *token == json::Token::Array;
  const bool held_source = c.reading_held();
  // The empty list declares neither field optional. The dereferences of `kind` and `value` further
  // down rely on read_record refusing a record that lacks one of them.
  UDF_CHECK(read_record(c, {name, kFields, {}}, [&](std::size_t i, Cursor& cur) -> Read<void> {
    if (i == 0) {
      auto held = hold(cur);
      if (!held) return std::unexpected(std::move(held.error()));
      // In the array form the kind is a plain name, or inside a held value also its position in the table;
      // in the object form also the single-name object.
      if (array_form && held_source && held->value.is_number_unsigned()) {
        const auto index = held->value.get<std::uint64_t>();
        // Positions run from 0 to N - 1; anything above would index past the kinds, so the error
        // lists the expected names instead.
        if (index >= N) {
          return std::unexpected(ReadError{json::invalid_value_text(held->value, json::expected_names_text(kinds)), {},
                                           held->offset});
        }
        kind = static_cast<std::size_t>(index);
        return {};
      }
      // Stops the single-name object here, which held_name would otherwise accept in the array
      // form too.
      if (array_form && !held->value.is_string()) return wrong_type(*held, json::expected_names_text(kinds));
      auto k = json::held_name(*held, kinds);
      if (!k) return std::unexpected(std::move(k.error()));
      kind = *k;
      return {};
    }
    // Without the kind the value's type is unknown, so it is kept whole as parsed JSON and read
    // after the record ends.
    if (!kind) {
      auto held = hold(cur);
      if (!held) return std::unexpected(std::move(held.error()));
      early = std::move(*held);
      return {};
    }
    // The usual path: the kind came first, so the value is read straight from the source without a
    // copy.
    auto v = read_value(*kind, cur);
    if (!v) return std::unexpected(std::move(v.error()));
    value = std::move(*v);
    return {};
  }));
  if (early) {
    // The held value is written out again and parsed a second time, so the same reader serves both
    // orders. For {"value": "TOO_LARGE", "kind": "image_omitted"} the text is the quoted reason,
    // read with kind 2.
    const std::string text = early->value.dump();
    Cursor again(text);
    // Tells the nested readers that they read a held value, which allows positions as kinds there.
    again.set_reading_held();
    auto v = read_value(*kind, again);
    if (!v) {
      ReadError error = std::move(v.error());
      // Offsets from the second cursor start at 0 in the dumped text, so the place of the held
      // value in the source is added.
      error.offset += early->offset;
      // This read happens outside read_record, so the key has to be added to the error by hand.
      return std::unexpected(std::move(error).in_key("value"));
    }
    value = std::move(*v);
  }
  return std::move(*value);
}

}  // namespace

// Turns the kind's position into the matching alternative: 0 for text, 1 for an image. What
// remains is 2, an omitted image, as read_tagged passes on only positions within kPartKinds.
Read<UdfPart> deserialize_udf_part(Cursor& c) {
  return read_tagged<UdfPart>(c, "UdfPart", kPartKinds, [](std::size_t kind, Cursor& cur) -> Read<UdfPart> {
    if (kind == 0) {
      auto t = deserialize_udf_text(cur);
      if (!t) return std::unexpected(std::move(t.error()));
      return UdfPart{std::move(*t)};
    }
    if (kind == 1) {
      auto image = deserialize_udf_image(cur);
      if (!image) return std::unexpected(std::move(image.error()));
      return UdfPart{std::move(*image)};
    }
    auto reason = read_enum<UdfOmitReason>(cur, kOmitReasons);
    if (!reason) return std::unexpected(std::move(reason.error()));
    return UdfPart{*reason};
  });
}

// Reads the parts one by one through deserialize_udf_part, so an error deep inside a run carries
// the index of its part.
Read<UdfParagraph> deserialize_udf_paragraph(Cursor& c) {
  static constexpr std::array<std::string_view, 6> kFields = {"align",     "left_indent_pt",       "right_indent_pt",
                                                              "first_line_indent_pt", "list", "parts"};
  static constexpr std::array<std::string_view, 1> kOptional = {"list"};
  UdfParagraph p;
  UDF_CHECK(read_record(c, {"UdfParagraph", kFields, kOptional}, [&](std::size_t i, Cursor& cur) -> Read<void> {
    switch (i) {
      case 0: return into(p.align, read_enum<UdfAlign>(cur, kAligns));
      case 1: return into(p.left_indent_pt, read_f32(cur));
      case 2: return into(p.right_indent_pt, read_f32(cur));
      case 3: return into(p.first_line_indent_pt, read_f32(cur));
      // The list reader handles null itself, so the result is already the optional that the member
      // needs.
      case 4: return into(p.list, deserialize_udf_list(cur));
      default: return into(p.parts, read_sequence<UdfPart>(cur, deserialize_udf_part));
    }
  }));
  return p;
}

namespace {

Read<std::vector<UdfParagraph>> read_paragraphs(Cursor& c) {
  return read_sequence<UdfParagraph>(c, deserialize_udf_paragraph);
}

}  // namespace

// A cell holds paragraphs but no tables, so the readers nest to a fixed depth however large the
// document is.
Read<UdfCell> deserialize_udf_cell(Cursor& c) {
  static constexpr std::array<std::string_view, 4> kFields = {"colspan", "fill", "valign", "paragraphs"};
  static constexpr std::array<std::string_view, 1> kOptional = {"fill"};
  UdfCell cell;
  UDF_CHECK(read_record(c, {"UdfCell", kFields, kOptional}, [&](std::size_t i, Cursor& cur) -> Read<void> {
    switch (i) {
      // Any 32-bit number is accepted; the limit of 64 applies only when the document is read from
      // XML.
      case 0: return into(cell.colspan, read_u32(cur));
      case 1: return into(cell.fill, read_optional_string(cur));
      case 2: return into(cell.valign, read_enum<UdfVAlign>(cur, kVAligns));
      default: return into(cell.paragraphs, read_paragraphs(cur));
    }
  }));
  return cell;
}

// Both fields are required, and a row without cells is valid as an empty array.
Read<UdfRow> deserialize_udf_row(Cursor& c) {
  static constexpr std::array<std::string_view, 2> kFields = {"header", "cells"};
  UdfRow row;
  UDF_CHECK(read_record(c, {"UdfRow", kFields, {}}, [&](std::size_t i, Cursor& cur) -> Read<void> {
    if (i == 0) return into(row.header, read_bool(cur));
    return into(row.cells, read_sequence<UdfCell>(cur, deserialize_udf_cell));
  }));
  return row;
}

Read<UdfTable> deserialize_udf_table(Cursor& c) {
  static constexpr std::array<std::string_view, 3> kFields = {"bordered", "column_widths", "rows"};
  UdfTable table;
  UDF_CHECK(read_record(c, {"UdfTable", kFields, {}}, [&](std::size_t i, Cursor& cur) -> Read<void> {
    if (i == 0) return into(table.bordered, read_bool(cur));
    // Each width goes through read_f32, so a null or a number too large for a float fails the
    // table. The sum of the widths is not checked.
    if (i == 1) return into(table.column_widths, read_sequence<float>(cur, read_f32));
    return into(table.rows, read_sequence<UdfRow>(cur, deserialize_udf_row));
  }));
  return table;
}

// Works like deserialize_udf_part with two alternatives, so every kind other than 0 is a table.
Read<UdfBlock> deserialize_udf_block(Cursor& c) {
  return read_tagged<UdfBlock>(c, "UdfBlock", kBlockKinds, [](std::size_t kind, Cursor& cur) -> Read<UdfBlock> {
    if (kind == 0) {
      auto p = deserialize_udf_paragraph(cur);
      if (!p) return std::unexpected(std::move(p.error()));
      return UdfBlock{std::move(*p)};
    }
    auto t = deserialize_udf_table(cur);
    if (!t) return std::unexpected(std::move(t.error()));
    return UdfBlock{std::move(*t)};
  });
}

// The key must be one of the names in kPropertyKeys; an unknown key fails the read instead of
// being skipped.
Read<UdfProperty> deserialize_udf_property(Cursor& c) {
  static constexpr std::array<std::string_view, 2> kFields = {"key", "value"};
  UdfProperty property;
  UDF_CHECK(read_record(c, {"UdfProperty", kFields, {}}, [&](std::size_t i, Cursor& cur) -> Read<void> {
    if (i == 0) return into(property.key, read_enum<UdfPropertyKey>(cur, kPropertyKeys));
    return into(property.value, read_string(cur));
  }));
  return property;
}

// A note name missing from kNotes is an error, so a reader must know all notes that the writer can
// raise.
Read<UdfRenderNote> deserialize_udf_render_note(Cursor& c) { return read_enum<UdfRenderNote>(c, kNotes); }

namespace {

// Fills a default document field by field and returns it only if all of them read; a failure
// anywhere gives up the whole document.
Read<UdfDocument> read_document(Cursor& c) {
  static constexpr std::array<std::string_view, 9> kFields = {"format_id",  "page",       "header",
                                                              "body",       "footer",     "properties",
                                                              "properties_signed", "warnings", "incomplete"};
  UdfDocument d;
  UDF_CHECK(read_record(c, {"UdfDocument", kFields, {}}, [&](std::size_t i, Cursor& cur) -> Read<void> {
    switch (i) {
      case 0: return into(d.format_id, read_string(cur));
      case 1: return into(d.page, deserialize_udf_page(cur));
      case 2: return into(d.header, read_paragraphs(cur));
      case 3: return into(d.body, read_sequence<UdfBlock>(cur, deserialize_udf_block));
      case 4: return into(d.footer, read_paragraphs(cur));
      case 5: return into(d.properties, read_sequence<UdfProperty>(cur, deserialize_udf_property));
      case 6: return into(d.properties_signed, read_bool(cur));
      // Notes are taken as written, without udf_add_note, so duplicates in the input stay and
      // `incomplete` is not derived from them.
      case 7: return into(d.warnings, read_sequence<UdfRenderNote>(cur, deserialize_udf_render_note));
      // The flag comes from its own field and may differ from what the notes would give.
      default: return into(d.incomplete, read_bool(cur));
    }
  }));
  return d;
}

// True (and the null consumed) when the next value is null.
Read<bool> take_null(Cursor& c) {
  auto token = c.peek();
  if (!token) return std::unexpected(std::move(token.error()));
  // Nothing has been consumed at this point, so the caller can go on to read the value with the
  // same cursor.
  if (*token != json::Token::Null) return false;
  UDF_CHECK(c.skip());
  return true;
}

}  // namespace

// Used for paragraphs in the body, header, footer and cells, so they share one layout. It writes a
// bare value, and the caller sets the key or array around it.
void serialize_udf_paragraph(TextWriter& out, const UdfParagraph& p) {
  out.begin_object();
  out.key("align");
  out.string(name_of(kAligns, p.align));
  out.key("left_indent_pt");
  write_length(out, p.left_indent_pt);
  out.key("right_indent_pt");
  write_length(out, p.right_indent_pt);
  out.key("first_line_indent_pt");
  write_length(out, p.first_line_indent_pt);
  out.key("list");
  // A paragraph outside a list gets null here, so the key is present in every record.
  if (p.list) {
    out.begin_object();
    out.key("numbered");
    out.boolean(p.list->numbered);
    out.key("level");
    out.unsigned_number(p.list->level);
    out.key("number");
    // Bulleted items carry no number, which shows as null and is read back as an empty optional.
    if (p.list->number) {
      out.unsigned_number(*p.list->number);
    } else {
      out.null();
    }
    out.end_object();
  } else {
    out.null();
  }
  out.key("parts");
  out.begin_array();
  for (const UdfPart& part : p.parts) write_part(out, part);
  out.end_array();
  out.end_object();
}

// Writes key and array together, so it must be called inside an open object; an empty list becomes
// an empty array.
void serialize_udf_paragraph_list(TextWriter& out, std::string_view key, const std::vector<UdfParagraph>& list) {
  out.key(key);
  out.begin_array();
  for (const UdfParagraph& p : list) serialize_udf_paragraph(out, p);
  out.end_array();
}

// Writes the properties as an array of key and value records, which keeps their order and allows a
// key to appear twice.
void serialize_udf_properties(TextWriter& out, const std::vector<UdfProperty>& properties) {
  out.key("properties");
  out.begin_array();
  for (const UdfProperty& property : properties) {
    out.begin_object();
    out.key("key");
    out.string(name_of(kPropertyKeys, property.key));
    out.key("value");
    out.string(property.value);
    out.end_object();
  }
  out.end_array();
}

// Written under "warnings", the name of the model's field, in the order the notes were raised.
void serialize_udf_notes(TextWriter& out, const std::vector<UdfRenderNote>& notes) {
  out.key("warnings");
  out.begin_array();
  for (UdfRenderNote note : notes) out.string(name_of(kNotes, note));
  out.end_array();
}

// Adds the "udf" key to an enclosing object that the caller has open, whereas udf_document_json
// writes the same value on its own.
void serialize_udf_document(TextWriter& out, const UdfDocument* document) {
  out.key("udf");
  write_document(out, document);
}

// Reads only the value, so the caller must already be past the "udf" key. Null is tested first
// because read_document expects a record.
Read<std::optional<UdfDocument>> deserialize_udf_document(Cursor& c) {
  auto is_null = take_null(c);
  if (!is_null) return std::unexpected(std::move(is_null.error()));
  if (*is_null) return std::optional<UdfDocument>();
  auto d = read_document(c);
  if (!d) return std::unexpected(std::move(d.error()));
  return std::optional<UdfDocument>(std::move(*d));
}

// Margins only have to be finite: the 0 to 400 range applied when reading XML is not enforced
// here.
Read<UdfPage> deserialize_udf_page(Cursor& c) {
  static constexpr std::array<std::string_view, 5> kFields = {"landscape", "margin_left_pt", "margin_right_pt",
                                                              "margin_top_pt", "margin_bottom_pt"};
  UdfPage page;
  UDF_CHECK(read_record(c, {"UdfPage", kFields, {}}, [&](std::size_t i, Cursor& cur) -> Read<void> {
    switch (i) {
      case 0: return into(page.landscape, read_bool(cur));
      case 1: return into(page.margin_left_pt, read_f32(cur));
      case 2: return into(page.margin_right_pt, read_f32(cur));
      case 3: return into(page.margin_top_pt, read_f32(cur));
      default: return into(page.margin_bottom_pt, read_f32(cur));
    }
  }));
  return page;
}

// The outer optional tells whether the paragraph is in a list at all, the inner one whether the
// item has a number.
Read<std::optional<UdfList>> deserialize_udf_list(Cursor& c) {
  auto is_null = take_null(c);
  if (!is_null) return std::unexpected(std::move(is_null.error()));
  if (*is_null) return std::optional<UdfList>();
  static constexpr std::array<std::string_view, 3> kFields = {"numbered", "level", "number"};
  static constexpr std::array<std::string_view, 1> kOptional = {"number"};
  UdfList list;
  UDF_CHECK(read_record(c, {"UdfList", kFields, kOptional}, [&](std::size_t i, Cursor& cur) -> Read<void> {
    if (i == 0) return into(list.numbered, read_bool(cur));
    // Accepts 0 to 255, wider than the 1 to 9 that the XML reader produces.
    if (i == 1) return into(list.level, read_u8(cur));
    // Null must be taken before read_u32, which accepts only a number.
    auto none = take_null(cur);
    if (!none) return std::unexpected(std::move(none.error()));
    if (*none) {
      list.number.reset();
      return {};
    }
    return into(list.number, read_u32(cur));
  }));
  return std::optional<UdfList>(list);
}

std::string udf_document_json(const UdfDocument* document) {
  std::string text;
  // The writer appends to `text`, so the finished JSON is there once write_document returns.
  TextWriter out(text);
  write_document(out, document);
  return text;
}

// Reads a text that consists of the document alone, the counterpart of udf_document_json; a JSON
// null succeeds with an empty optional.
Read<std::optional<UdfDocument>> read_udf_document_json(std::string_view text) {
  Cursor c(text);
  auto document = deserialize_udf_document(c);
  if (!document) return document;
  // Runs after the value is read, and its error takes precedence over a document that read well.
  UDF_CHECK(c.finish());
  return document;
}

}  // namespace dravik_qes_core::verify::udf
