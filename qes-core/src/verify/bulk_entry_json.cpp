/*
 * Writes folder rows as JSON and reads single rows or the e-Defter list back through a cursor. The
 * writers append to one TextWriter in a fixed key order, and the row reader dispatches on the
 * position of a field in its own list, so the two must change together. Readers return the first
 * error they meet at once, leaving the caller no partial row. The fingerprint is not written, so a
 * row read back carries the default, Absent one.
 */
#include "verify/bulk_entry_json.h"

#include <string_view>

#include "json/record_read.h"
#include "verify/report_json.h"
#include "verify/report_names.h"
#include "verify/report_read.h"

namespace dravik_qes_core::verify {
namespace {

void write_row(json::TextWriter& w, const BulkVerifyEntry& row) {
  w.begin_object();
  w.key("file_name");
  w.string(row.file_name);
  w.key("verdict");
  w.string(row.verdict);
  w.key("signature_count");
  w.unsigned_number(row.signature_count);
  serialize_assurance(w, "assurance", row.assurance);
  w.key("note");
  if (row.note) {
    w.string(*row.note);
  } else {
    w.null();
  }
  // No key() call comes first, so serialize_verify_report has to write the key itself; the reader
  // looks for it as "report".
  serialize_verify_report(w, row.report);
  w.end_object();
}

// Takes the value out of the cursor before checking its type; the held value is then moved into
// the string conversion, so it must not be used afterwards.
json::Read<std::string> read_text(json::Cursor& c) {
  auto held = c.hold();
  if (!held) return std::unexpected(std::move(held.error()));
  return json::held_string(std::move(*held));
}

json::Read<std::optional<std::string>> read_optional_text(json::Cursor& c) {
  auto held = c.hold();
  if (!held) return std::unexpected(std::move(held.error()));
  // A null is a successful read of an empty optional, distinct from the unexpected result that
  // reports an error. The test must precede held_string, which is asked for a string.
  if (held->value.is_null()) return std::optional<std::string>();
  auto text = json::held_string(std::move(*held), "a string or null");
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

json::Read<std::uint64_t> read_count(json::Cursor& c) {
  auto held = c.hold();
  if (!held) return std::unexpected(std::move(held.error()));
  return json::held_u64(*held);
}

}  // namespace

void serialize_bulk_verify_entries(json::TextWriter& w, const std::vector<BulkVerifyEntry>& entries) {
  w.begin_array();
  for (const BulkVerifyEntry& row : entries) write_row(w, row);
  w.end_array();
}

// Keeps two cases apart: no rows at all gives null, while a present but empty list gives [].
void serialize_edefter_field(json::TextWriter& w, const std::optional<std::vector<BulkVerifyEntry>>& rows) {
  w.key("edefter");
  if (rows) {
    serialize_bulk_verify_entries(w, *rows);
  } else {
    w.null();
  }
}

std::string serialize_folder_result(const std::optional<FolderVerifyResult>& result) {
  std::string out;
  json::TextWriter w(out);
  // Without a result the whole reply is the text null, not an object with empty fields.
  if (!result) {
    w.null();
    return out;
  }
  w.begin_object();
  w.key("dir_name");
  w.string(result->dir_name);
  w.key("entries");
  serialize_bulk_verify_entries(w, result->entries);
  w.key("online_pending");
  w.boolean(result->online_pending);
  w.key("online_notice");
  w.boolean(result->online_notice);
  w.end_object();
  return out;
}

json::Read<BulkVerifyEntry> deserialize_bulk_verify_row(json::Cursor& c) {
  // The order here fixes the index passed to the lambda: "file_name" is 0 and "report" is 5, which
  // the default case takes. Moving or adding a name means renumbering the switch.
  static constexpr std::string_view kFields[] = {"file_name", "verdict", "signature_count",
                                                 "assurance", "note",    "report"};
  // A row may lack "note"; row.note then keeps its initial empty state, the same as after an
  // explicit null.
  static constexpr std::string_view kOptional[] = {"note"};
  BulkVerifyEntry row;
  auto read = json::read_record(c, {.name = "BulkVerifyEntry", .fields = kFields, .optional = kOptional},
                                [&row](std::size_t i, json::Cursor& cur) -> json::Read<void> {
                                  switch (i) {
                                    case 0: return json::store(row.file_name, read_text(cur));
                                    case 1: return json::store(row.verdict, read_text(cur));
                                    case 2: return json::store(row.signature_count, read_count(cur));
                                    case 3: return json::store(row.assurance, deserialize_report_enumeration<Assurance>(cur));
                                    case 4: return json::store(row.note, read_optional_text(cur));
                                    default: return json::store(row.report, deserialize_verify_report(cur));
                                  }
                                });
  if (!read) return std::unexpected(std::move(read.error()));
  return row;
}

json::Read<std::optional<std::vector<BulkVerifyEntry>>> deserialize_bulk_verify_entry(json::Cursor& c) {
  // Peeking leaves the value in place, so read_list can still consume the array from its start.
  auto token = c.peek();
  if (!token) return std::unexpected(std::move(token.error()));
  if (*token == json::Token::Null) {
    // The null has to be consumed as well, or the cursor would still stand on it when the caller
    // reads on.
    if (auto skipped = c.skip(); !skipped) return std::unexpected(std::move(skipped.error()));
    return std::optional<std::vector<BulkVerifyEntry>>();
  }
  auto rows = json::read_list<BulkVerifyEntry>(c, deserialize_bulk_verify_row);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return std::optional<std::vector<BulkVerifyEntry>>(std::move(*rows));
}

}  // namespace dravik_qes_core::verify
