// The JSON form of the UDF display model: one writer for the child's result record and the command reply,
// one reader for the desktop process.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/cursor.h"
#include "json/text_writer.h"
#include "verify/udf/model.h"

namespace dravik_qes_core::verify::udf {

// Appends the entry "udf" to the object being written: the document, or null.
void serialize_udf_document(json::TextWriter& out, const UdfDocument* document);
// The pieces, for records that nest the same forms.
void serialize_udf_paragraph(json::TextWriter& out, const UdfParagraph& paragraph);
void serialize_udf_paragraph_list(json::TextWriter& out, std::string_view key, const std::vector<UdfParagraph>& list);
void serialize_udf_properties(json::TextWriter& out, const std::vector<UdfProperty>& properties);
void serialize_udf_notes(json::TextWriter& out, const std::vector<UdfRenderNote>& notes);

// Reads the value of "udf" at the cursor: a document, none for null, or the first refusal.
json::Read<std::optional<UdfDocument>> deserialize_udf_document(json::Cursor& c);
json::Read<UdfPage> deserialize_udf_page(json::Cursor& c);
json::Read<std::optional<UdfList>> deserialize_udf_list(json::Cursor& c);
// The readers of the sub-records, each taking an object or an array of its values in key order.
json::Read<UdfBlock> deserialize_udf_block(json::Cursor& c);
json::Read<UdfPart> deserialize_udf_part(json::Cursor& c);
json::Read<UdfParagraph> deserialize_udf_paragraph(json::Cursor& c);
json::Read<UdfText> deserialize_udf_text(json::Cursor& c);
json::Read<UdfImage> deserialize_udf_image(json::Cursor& c);
json::Read<UdfTable> deserialize_udf_table(json::Cursor& c);
json::Read<UdfRow> deserialize_udf_row(json::Cursor& c);
json::Read<UdfCell> deserialize_udf_cell(json::Cursor& c);
json::Read<UdfProperty> deserialize_udf_property(json::Cursor& c);
json::Read<UdfRenderNote> deserialize_udf_render_note(json::Cursor& c);

// The document object alone (or null) as one JSON text, and back; nothing may follow the value.
std::string udf_document_json(const UdfDocument* document);
json::Read<std::optional<UdfDocument>> read_udf_document_json(std::string_view text);

}  // namespace dravik_qes_core::verify::udf
