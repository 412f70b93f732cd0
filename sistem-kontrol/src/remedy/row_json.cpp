// Writing rows and event payloads.
#include "remedy/row_json.h"

#include "json/write.h"
#include "util/utf8.h"

namespace dravik_sistem_kontrol::remedy {

namespace {

using dravik_qes_core::json::Value;

// A redacted technical text may still hold bytes that are not UTF-8 (a
// reader name, an OS text); the JSON writer refuses those.
std::string valid(const std::string& text) { return dravik_qes_core::util::utf8_lossy(text); }

// Keeps absent and empty apart: no value becomes null, while an empty string stays "".
Value optional_text(const std::optional<std::string>& text) { return text ? Value(valid(*text)) : Value(nullptr); }

}  // namespace

void serialize_check_id_field(Value& object, engine::CheckItemId id) {
  object["id"] = std::string(engine::check_item_json_name(id));
}

// Builds the one row form that both check_rows_json and check_result_json embed, so a change here
// reaches the full list and the single-row event alike.
Value check_row_json(const CheckRow& row) {
  Value v = Value::object();
  serialize_check_id_field(v, row.id);
  v["label"] = valid(row.label);
  v["status"] = std::string(engine::step_status_json(row.status));
  v["detail"] = valid(row.detail);
  v["raw"] = optional_text(row.raw);
  v["elapsedMs"] = row.elapsed_ms;
  v["fromPreviousRun"] = optional_text(row.from_previous_run);
  if (row.remedy) {
    Value r = Value::object();
    // Copied without valid(), as is the tone below. check_row_view fills both from fixed texts; a
    // CheckRow built another way must keep them valid UTF-8.
    r["code"] = row.remedy->code;
    r["title"] = valid(row.remedy->title);
    r["body"] = valid(row.remedy->body);
    Value steps = Value::array();
    for (const std::string& s : row.remedy->steps) steps.push_back(valid(s));
    r["steps"] = std::move(steps);
    r["link"] = valid(row.remedy->link);
    v["remedy"] = std::move(r);
  } else {
    v["remedy"] = nullptr;
  }
  if (row.tone) v["tone"] = *row.tone;
  return v;
}

// Rows keep the order of the vector, and an empty vector still gives "rows": []. The generation is
// passed through unchanged.
Value check_rows_json(std::uint64_t generation, const std::vector<CheckRow>& rows) {
  Value v = Value::object();
  v["generation"] = generation;
  Value list = Value::array();
  for (const CheckRow& row : rows) list.push_back(check_row_json(row));
  v["rows"] = std::move(list);
  return v;
}

// Uses the same JSON names as the "id" member of a row, so a started step can be matched with its
// later result.
Value check_started_json(std::uint64_t generation, const std::vector<engine::CheckItemId>& ids) {
  Value v = Value::object();
  v["generation"] = generation;
  Value list = Value::array();
  for (engine::CheckItemId id : ids) list.push_back(std::string(engine::check_item_json_name(id)));
  v["ids"] = std::move(list);
  return v;
}

Value check_result_json(std::uint64_t generation, const CheckRow& row) {
  Value v = Value::object();
  v["generation"] = generation;
  v["view"] = check_row_json(row);
  return v;
}

// If the writer returns no text, the result is "{}", so the caller receives well-formed JSON
// without members and gets no error signal.
std::string row_json_text(const Value& value) {
  // Every text above went through valid(); the writer has nothing to refuse.
  return dravik_qes_core::json::dump_compact(value).value_or("{}");
}

}  // namespace dravik_sistem_kontrol::remedy
