// The JSON forms of the folder rows, the folder reply and the e-Defter rows of a result: every key written,
// in record order, an absent value as null. Rows are read back only from the child's result, where unknown
// keys are skipped like in the report they carry.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/cursor.h"
#include "json/text_writer.h"
#include "verify/bulk_entry.h"

namespace dravik_qes_core::verify {

// The array of rows (an empty list gives []).
void serialize_bulk_verify_entries(json::TextWriter& writer, const std::vector<BulkVerifyEntry>& entries);
// The entry "edefter": the rows, or null.
void serialize_edefter_field(json::TextWriter& writer, const std::optional<std::vector<BulkVerifyEntry>>& rows);
// The reply text of the folder commands: the folder object, or null without a folder result.
std::string serialize_folder_result(const std::optional<FolderVerifyResult>& result);

// One row, as an object or the array of its six values.
json::Read<BulkVerifyEntry> deserialize_bulk_verify_row(json::Cursor& cursor);
// The value of "edefter": null gives none, an array the rows in order.
json::Read<std::optional<std::vector<BulkVerifyEntry>>> deserialize_bulk_verify_entry(json::Cursor& cursor);

}  // namespace dravik_qes_core::verify
