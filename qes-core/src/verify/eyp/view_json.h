// The e-Yazışma view for the page: the package summary as an in-memory JSON value (objects sorted by key
// bytes), its text form in the verification child's result record, and the desktop process's reader.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/cursor.h"
#include "json/text_writer.h"
#include "verify/eyp/model.h"
#include "verify/report.h"

namespace dravik_qes_core::verify::eyp {

struct EypView {
  SimpleVerdict verdict = SimpleVerdict::Indeterminate;
  nlohmann::json json;  // the summary value; the desktop process keeps it opaque
};

// The package view of a package (nested packages under "icEyp" in the same form).
nlohmann::json eyp_metadata_value(const EypPackage& package);
// The summary value: the package view, the three reports (null when absent), verdict, assurance, flags, note.
nlohmann::json package_summary_value(const PackageSummary& summary);
// The view the verification child sends for a verified package.
EypView eyp_view_of(const PackageSummary& summary);

// The names the view writes for the package's codes.
std::string_view eyp_warning_code(EypWarningKind kind);
std::string_view eyp_digest_status_name(EypDigestStatus status);
std::string_view eyp_manifest_name(std::uint8_t katman);
std::string_view eyp_signature_group_name(std::uint8_t tur);

// Appends the entry "eyp" to the object being written: null without a view, else
// {"verdict": name, "json": the value with its keys in byte order}. Never fails: text that is not valid
// UTF-8 is written with U+FFFD.
void serialize_eyp_view(json::TextWriter& out, const EypView* view);
// Writes any in-memory value through the writer (objects in their stored order).
void write_json_value(json::TextWriter& out, const nlohmann::json& value);

// Reads the value of "eyp" at the cursor: null gives none; an object must hold "verdict" and "json" exactly
// once each and nothing else; an array exactly the two values in that order. "json" may be any value.
json::Read<std::optional<EypView>> deserialize_eyp_view(json::Cursor& c);

// The view value alone (or null) as one JSON text, and back; nothing may follow the value.
std::string eyp_view_json(const EypView* view);
json::Read<std::optional<EypView>> read_eyp_view_json(std::string_view text);

}  // namespace dravik_qes_core::verify::eyp
