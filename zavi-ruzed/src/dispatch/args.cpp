/*
 * Checks a call's JSON against the argument list of its command and keeps the accepted values for
 * the handlers. read_args looks up each key, check_form compares the value with the declared form,
 * and the first problem is wrapped by invalid_args_text. Accepted values are copied into an
 * ArgValues, whose typed getters give nothing when a value is absent or of another type. Since
 * values may be secret, the parsed tree is wiped after copying and the ArgValues wipes its own
 * copy at its end.
 */
#include "dispatch/args.h"

#include <cmath>
#include <limits>

#include "commands/system_check_run.h"
#include "ipc/wipe.h"
#include "json/strict.h"

namespace dravik_zozo_derez::dispatch {
namespace {

// What a value is, for the reader's messages. Texts are never repeated back:
// a misplaced PIN must not travel further than it already has.
std::string describe(const Value& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
  // Must come before the signed test, because is_number_integer is also true for unsigned values
  // and reading a very large one as int64 would print a wrong number.
  if (v.is_number_unsigned()) return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
  if (v.is_number_integer()) return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
  if (v.is_number_float()) return "floating point `" + v.dump() + "`";
  if (v.is_string()) return "string";
  if (v.is_array()) return "sequence";
  return "map";
}

std::string invalid_type(const Value& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

// For a value of the right kind but outside the range: -1 for a U32 argument gives "invalid value:
// integer `-1`, expected u32".
std::string invalid_value(const Value& v, std::string_view expected) {
  return "invalid value: " + describe(v) + ", expected " + std::string(expected);
}

std::string_view range_name(IntRange r) {
  switch (r) {
    case IntRange::U32: return "u32";
    case IntRange::U64: return "u64";
    case IntRange::I64: break;
  }
  return "i64";
}

// Empty when the value has the form of the argument.
std::string check_form(const ArgSpec& arg, const Value& v) {
  switch (arg.form) {
    case ArgForm::Text:
      return v.is_string() ? "" : invalid_type(v, "a string");
    case ArgForm::Boolean:
      return v.is_boolean() ? "" : invalid_type(v, "a boolean");
    case ArgForm::Integer: {
      // A floating point value is refused even when it is whole; integers are not made from it by
      // rounding.
      if (!v.is_number_integer()) return invalid_type(v, range_name(arg.range));
      if (arg.range == IntRange::I64) {
        // Unsigned values can exceed the signed range, so 9223372036854775808 is refused here
        // while 9223372036854775807 passes.
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
          return invalid_value(v, "i64");
        }
        return "";
      }
      // A negative number is stored as signed and therefore stops here for both U32 and U64.
      if (!v.is_number_unsigned()) return invalid_value(v, range_name(arg.range));
      // 4294967295 is the largest value that passes; 4294967296 is answered as an invalid value.
      if (arg.range == IntRange::U32 && v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
        return invalid_value(v, "u32");
      }
      return "";
    }
    case ArgForm::Number:
      return v.is_number() ? "" : invalid_type(v, "f64");
    case ArgForm::TextList:
      if (!v.is_array()) return invalid_type(v, "a sequence");
      // An empty list passes. The first item that is not a text is the one described, and texts()
      // relies on this check when it reads the items.
      for (const auto& item : v) {
        if (!item.is_string()) return invalid_type(item, "a string");
      }
      return "";
    case ArgForm::Record:
      // The owner's reader checks the fields when the body reads the record.
      return v.is_null() ? invalid_type(v, std::string(arg.record_type)) : "";
    case ArgForm::StepId: {
      auto id = commands::read_check_item_id(v);
      return id ? "" : id.error();
    }
    case ArgForm::Channel:
      if (!v.is_string()) return invalid_type(v, "a string");
      if (!ipc::parse_channel_ref(v.get_ref<const std::string&>())) {
        return "invalid value: string, expected a string starting with `__CHANNEL__:`";
      }
      return "";
  }
  return "";
}

}  // namespace

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string bytes_payload_reason(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

// The old values are wiped before they are replaced, as the move alone would not zero them. The
// self-assignment test matters because the wipe would otherwise destroy the values about to be
// kept. The source is left with an empty object, as after default construction.
ArgValues& ArgValues::operator=(ArgValues&& other) noexcept {
  if (this != &other) {
    ipc::wipe(values_);
    values_ = std::move(other.values_);
    channels_ = std::move(other.channels_);
    other.values_ = Value::object();
  }
  return *this;
}

ArgValues::~ArgValues() { ipc::wipe(values_); }

// The pointer leads into this object's own values, so it must not be kept past the object's end or
// an assignment to it.
const Value* ArgValues::find(std::string_view key) const {
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : &*it;
}

std::optional<std::string> ArgValues::text(std::string_view key) const {
  const Value* v = find(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<bool> ArgValues::boolean(std::string_view key) const {
  const Value* v = find(key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<std::int64_t> ArgValues::integer(std::string_view key) const {
  const Value* v = find(key);
  if (!v || !v->is_number_integer()) return std::nullopt;
  return v->get<std::int64_t>();
}

// Gives nothing for a negative number, even if the argument's I64 range allowed it; use integer()
// for those.
std::optional<std::uint64_t> ArgValues::unsigned_integer(std::string_view key) const {
  const Value* v = find(key);
  if (!v || !v->is_number_unsigned()) return std::nullopt;
  return v->get<std::uint64_t>();
}

// Integers are accepted too and converted, so 3 reads as 3.0.
std::optional<double> ArgValues::number(std::string_view key) const {
  const Value* v = find(key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<std::vector<std::string>> ArgValues::texts(std::string_view key) const {
  const Value* v = find(key);
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<std::string> out;
  // get throws on an item that is not a text, so this depends on the TextList check in check_form
  // having passed.
  for (const auto& item : *v) out.push_back(item.get<std::string>());
  return out;
}

ipc::ChannelPtr ArgValues::channel(std::string_view key) const {
  auto it = channels_.find(key);
  return it == channels_.end() ? nullptr : it->second;
}

std::expected<ArgValues, std::string> read_args(const CommandSpec& spec, const ipc::Payload& payload,
                                                const ipc::WebviewRef& webview) {
  ArgValues out;
  if (spec.args.empty()) return out;
  // A bytes payload has no keys to look up, so the error names the first argument of the row. Text
  // that does not parse is reported under the first key too.
  if (std::holds_alternative<ipc::ArgsBytes>(payload)) {
    const auto& key = spec.args.front().key;
    return std::unexpected(invalid_args_text(key, spec.name, bytes_payload_reason(spec.name, key)));
  }
  auto parsed = dravik_qes_core::json::parse_strict(std::get<ipc::ArgsText>(payload).text());
  if (!parsed) {
    const auto& key = spec.args.front().key;
    return std::unexpected(invalid_args_text(key, spec.name, parsed.error().message));
  }
  Value& all = *parsed;
  std::expected<ArgValues, std::string> result;
  for (const ArgSpec& arg : spec.args) {
    const Value* v = nullptr;
    // JSON that is not an object, such as an array, is treated as having no keys: required
    // arguments are reported missing and optional ones are skipped.
    if (all.is_object()) {
      auto it = all.find(arg.key);
      if (it != all.end()) v = &*it;
    }
    // Null counts as absent just for optional arguments. A required null goes on to check_form,
    // which for a text answers "invalid type: null, expected a string".
    if (!v || (v->is_null() && arg.optional)) {
      if (arg.optional) continue;
      result = std::unexpected(invalid_args_text(arg.key, spec.name, missing_key_reason(spec.name, arg.key)));
      break;
    }
    std::string problem = check_form(arg, *v);
    if (!problem.empty()) {
      result = std::unexpected(invalid_args_text(arg.key, spec.name, problem));
      break;
    }
    if (arg.form == ArgForm::Channel) {
      // The same parse succeeded in check_form, so the id can be dereferenced without another
      // test.
      auto id = ipc::parse_channel_ref(v->get_ref<const std::string&>());
      out.channels_.emplace(std::string(arg.key),
                            std::make_shared<ipc::Channel>(webview.host, webview.webview_label, *id));
    }
    out.values_[std::string(arg.key)] = *v;
  }
  // Reached on failure as well, which is why the loop breaks instead of returning: a direct return
  // would leave the parsed secrets unwiped. It must follow the loop, since v points into this
  // tree. Values already copied into out are wiped by its destructor when an error is returned.
  ipc::wipe(all);
  if (!result) return result;
  return out;
}

}  // namespace dravik_zozo_derez::dispatch
