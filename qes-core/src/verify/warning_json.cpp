/*
 * Writes signature warnings as JSON text or as a value tree, and reads them back. The position of
 * an alternative in the VerifyWarning variant ties the parts together: the field table, the names
 * used in errors and the building step are all selected by that index, so a change in the
 * variant's order must be carried into each of them. Reading turns the code into the index,
 * gathers the raw values in the table's order, and only then converts them to their types.
 */
#include "verify/warning_json.h"

#include <optional>
#include <string>
#include <utility>

#include "json/describe.h"
#include "verify/report_names.h"

namespace dravik_qes_core::verify {
namespace {

// Joins several lambdas into one visitor. A lambda for an exact type wins over the generic one, so
// the visits below name only the alternatives that carry fields.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

// The field names of each alternative, in the order they are written and read positionally.
std::span<const std::string_view> fields_of(std::size_t index) {
  // The arrays are static so that the returned span stays valid after the call.
  static constexpr std::string_view weak[] = {"bits"};
  static constexpr std::string_view legacy[] = {"algorithm"};
  static constexpr std::string_view qc[] = {"currency", "amount", "exponent"};
  static constexpr std::string_view mismatch[] = {"declared", "sniffed"};
  static constexpr std::string_view unchecked[] = {"declared"};
  static constexpr std::string_view embedded[] = {"pdfa3"};
  switch (index) {
    case 0: return weak;
    case 1: return legacy;
    case 2: return qc;
    case 4: return mismatch;
    case 5: return unchecked;
    case 8: return embedded;
    // Indexes 3, 6, 7, 9 and 10 carry no fields and share this empty result.
    default: return {};
  }
}

// Indexed by variant position like fields_of, but used only in error texts; the JSON codes are
// spelled differently, as WEAK_RSA_KEY is for WeakRsaKey.
constexpr std::string_view kVariantNames[] = {
    "WeakRsaKey",     "LegacyDigest",  "QcLimitValue",    "QcLimitUnreadable",
    "MimeMismatch",   "MimeUnchecked", "MimeAttrMissing", "MacroContent",
    "EmbeddedFiles",  "EmbeddedFilesAfterSigning", "ContentNotInspected"};

std::string struct_variant_text(std::size_t index) {
  const auto n = fields_of(index).size();
  // Index 0 gives "struct variant VerifyWarning::WeakRsaKey with 1 element"; index 2 ends in
  // "QcLimitValue with 3 elements".
  return "struct variant VerifyWarning::" + std::string(kVariantNames[index]) + " with " + std::to_string(n) +
         (n == 1 ? " element" : " elements");
}

template <class T>
std::unexpected<json::ReadError> pass(json::Read<T>& r, std::string_view key) {
  // Adds the field's name to the error, so that a refused value can be traced to the member it
  // came from.
  return std::unexpected(std::move(r.error()).in_key(key));
}

// Builds the alternative `index` from its fields, given in table order (absent ones already refused).
json::Read<VerifyWarning> build(std::size_t index, std::vector<json::Held>& f) {
  // The cases index f without a check, so it must hold as many values as fields_of(index) names;
  // both readers make sure of that before they call. String fields are moved out, which leaves f
  // unfit for a second use. Conversion stops at the first field that is refused.
  switch (index) {
    case 0: {
      auto bits = json::held_u32(f[0]);
      if (!bits) return pass(bits, "bits");
      return warning::WeakRsaKey{*bits};
    }
    case 1: {
      auto algorithm = json::held_string(std::move(f[0]));
      if (!algorithm) return pass(algorithm, "algorithm");
      return warning::LegacyDigest{std::move(*algorithm)};
    }
    case 2: {
      auto currency = json::held_string(std::move(f[0]));
      if (!currency) return pass(currency, "currency");
      auto amount = json::held_i64(f[1]);
      if (!amount) return pass(amount, "amount");
      auto exponent = json::held_i32(f[2]);
      if (!exponent) return pass(exponent, "exponent");
      return warning::QcLimitValue{std::move(*currency), *amount, *exponent};
    }
    case 3: return warning::QcLimitUnreadable{};
    case 4: {
      auto declared = json::held_string(std::move(f[0]));
      if (!declared) return pass(declared, "declared");
      auto sniffed = file_kind_from_value(f[1]);
      if (!sniffed) return pass(sniffed, "sniffed");
      return warning::MimeMismatch{std::move(*declared), *sniffed};
    }
    case 5: {
      auto declared = json::held_string(std::move(f[0]));
      if (!declared) return pass(declared, "declared");
      return warning::MimeUnchecked{std::move(*declared)};
    }
    case 6: return warning::MimeAttrMissing{};
    case 7: return warning::MacroContent{};
    case 8: {
      auto pdfa3 = json::held_bool(f[0]);
      if (!pdfa3) return pass(pdfa3, "pdfa3");
      return warning::EmbeddedFiles{*pdfa3};
    }
    case 9: return warning::EmbeddedFilesAfterSigning{};
    // Index 10 lands here.
    default: return warning::ContentNotInspected{};
  }
}

json::Read<VerifyWarning> read_object(json::Cursor& cursor) {
  // Taken before the object is entered, so a missing member is reported at the object and not at
  // the place where reading stopped.
  const std::size_t at = cursor.offset();
  if (auto ok = cursor.begin_object(); !ok) return std::unexpected(std::move(ok.error()));
  std::optional<std::size_t> index;
  // The code may come after the fields, so the values are kept raw until it is known which of them
  // the warning needs. Whatever the table does not name, message_tr included, is dropped without a
  // type check.
  std::vector<std::pair<std::string, json::Held>> set_aside;
  for (;;) {
    auto key = cursor.next_key();
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    auto held = cursor.hold();
    if (!held) return std::unexpected(std::move(held.error()));
    if (**key == "code") {
      // A code that maps to no index ends the read here, even when more members follow.
      auto code = verify_warning_code_index(*held);
      if (!code) return pass(code, "code");
      index = *code;
    } else {
      set_aside.emplace_back(std::move(**key), std::move(*held));
    }
  }
  if (!index) return std::unexpected(json::ReadError{json::missing_field_text("code"), {}, at});
  const auto names = fields_of(*index);
  std::vector<json::Held> fields(names.size());
  // Goes by table order, not input order: a QC_LIMIT_VALUE object that has only "exponent" fails
  // on "currency", the first name in the table, and "amount" is not reported.
  for (std::size_t i = 0; i < names.size(); ++i) {
    bool found = false;
    for (auto& [name, held] : set_aside) {
      // The cursor refuses a name given twice in one object, so the first match is the only one.
      if (name == names[i]) {
        fields[i] = std::move(held);
        found = true;
        break;
      }
    }
    if (!found) return std::unexpected(json::ReadError{json::missing_field_text(names[i]), {}, at});
  }
  return build(*index, fields);
}

json::Read<VerifyWarning> read_array(json::Cursor& cursor) {
  const std::size_t at = cursor.offset();
  if (auto ok = cursor.begin_array(); !ok) return std::unexpected(std::move(ok.error()));
  auto more = cursor.next_element();
  if (!more) return std::unexpected(std::move(more.error()));
  if (!*more) return std::unexpected(json::ReadError{"invalid length 0, expected internally tagged enum VerifyWarning", {}, at});
  auto code_value = cursor.hold();
  if (!code_value) return std::unexpected(std::move(code_value.error()));
  // The code must be mapped before any field is read, because it decides how many elements have to
  // follow.
  auto index = verify_warning_code_index(*code_value);
  if (!index) return std::unexpected(std::move(index.error()).in_index(0));
  const auto names = fields_of(*index);
  std::vector<json::Held> fields;
  for (std::size_t i = 0; i < names.size(); ++i) {
    more = cursor.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) {
      // The length counts the fields without the code. For QC_LIMIT_VALUE with one field, the loop
      // stops at i = 1 and the text is "invalid length 1, expected struct variant
      // VerifyWarning::QcLimitValue with 3 elements".
      return std::unexpected(json::ReadError{
          "invalid length " + std::to_string(i) + ", expected " + struct_variant_text(*index), {}, at});
    }
    auto held = cursor.hold();
    if (!held) return std::unexpected(std::move(held.error()));
    fields.push_back(std::move(*held));
  }
  // Surplus elements are counted to the end of the array before anything is refused, so that the
  // error can give the full length.
  std::size_t extra = 0;
  for (;;) {
    more = cursor.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    // A variant without fields ignores what follows its code; one with fields takes exactly its own.
    if (auto skipped = cursor.skip(); !skipped) return std::unexpected(std::move(skipped.error()));
    ++extra;
  }
  // A WEAK_RSA_KEY array with three values after the code has one named field and extra = 2, and
  // so reports length 1 + 2 = 3.
  if (extra > 0 && !names.empty()) {
    return std::unexpected(json::ReadError{"invalid length " + std::to_string(names.size() + extra) +
                                               ", expected " + struct_variant_text(*index),
                                           {}, at});
  }
  return build(*index, fields);
}

}  // namespace

void serialize_verify_warning(json::TextWriter& w, const VerifyWarning& warning) {
  w.begin_object();
  w.key("code");
  w.string(verify_warning_code(warning));
  // These key names must agree with fields_of, or read_object would not find what was written
  // here. The generic lambda at the end writes nothing for alternatives without fields; it would
  // also accept a new alternative that has fields, and leave them out without a compile error.
  std::visit(Overload{
                 [&](const warning::WeakRsaKey& v) {
                   w.key("bits");
                   w.unsigned_number(v.bits);
                 },
                 [&](const warning::LegacyDigest& v) {
                   w.key("algorithm");
                   w.string(v.algorithm);
                 },
                 [&](const warning::QcLimitValue& v) {
                   w.key("currency");
                   w.string(v.currency);
                   w.key("amount");
                   w.signed_number(v.amount);
                   w.key("exponent");
                   w.signed_number(v.exponent);
                 },
                 [&](const warning::MimeMismatch& v) {
                   w.key("declared");
                   w.string(v.declared);
                   w.key("sniffed");
                   w.string(enum_name(v.sniffed));
                 },
                 [&](const warning::MimeUnchecked& v) {
                   w.key("declared");
                   w.string(v.declared);
                 },
                 [&](const warning::EmbeddedFiles& v) {
                   w.key("pdfa3");
                   w.boolean(v.pdfa3);
                 },
                 [](const auto&) {},
             },
             warning);
  w.key("message_tr");
  w.string(verify_warning_text(warning));
  w.end_object();
}

void serialize_warnings(json::TextWriter& w, const std::vector<VerifyWarning>& warnings) {
  // A signature without warnings gets no "warnings" key at all, rather than an empty array.
  if (warnings.empty()) return;
  w.key("warnings");
  w.begin_array();
  for (const auto& warning : warnings) serialize_verify_warning(w, warning);
  w.end_array();
}

void exponent_entry_value(nlohmann::json& object, std::int32_t exponent) { object["exponent"] = exponent; }

void warnings_value(nlohmann::json& object, const std::vector<VerifyWarning>& warnings) {
  // Unlike serialize_warnings, this stores an entry for an empty list too, so the test for
  // emptiness lies with the caller.
  nlohmann::json list = nlohmann::json::array();
  for (const auto& warning : warnings) {
    // The order of the assignments does not show in the result, since nlohmann::json keeps object
    // keys sorted: a QcLimitValue comes out as amount, code, currency, exponent, message_tr.
    nlohmann::json item = nlohmann::json::object();
    item["code"] = std::string(verify_warning_code(warning));
    std::visit(Overload{
                   [&](const warning::WeakRsaKey& v) { item["bits"] = v.bits; },
                   [&](const warning::LegacyDigest& v) { item["algorithm"] = json::valid_text(v.algorithm); },
                   [&](const warning::QcLimitValue& v) {
                     item["currency"] = json::valid_text(v.currency);
                     item["amount"] = v.amount;
                     exponent_entry_value(item, v.exponent);
                   },
                   [&](const warning::MimeMismatch& v) {
                     item["declared"] = json::valid_text(v.declared);
                     item["sniffed"] = std::string(enum_name(v.sniffed));
                   },
                   [&](const warning::MimeUnchecked& v) { item["declared"] = json::valid_text(v.declared); },
                   [&](const warning::EmbeddedFiles& v) { item["pdfa3"] = v.pdfa3; },
                   [](const auto&) {},
               },
               warning);
    item["message_tr"] = json::valid_text(verify_warning_text(warning));
    list.push_back(std::move(item));
  }
  object["warnings"] = std::move(list);
}

json::Read<VerifyWarning> deserialize_verify_warning(json::Cursor& cursor) {
  // The token only selects the reader; read_object and read_array open the value themselves.
  auto token = cursor.peek();
  if (!token) return std::unexpected(std::move(token.error()));
  if (*token == json::Token::Object) return read_object(cursor);
  if (*token == json::Token::Array) return read_array(cursor);
  // A value of another type is still taken whole, so that the error can describe what was found
  // and point at its offset.
  auto held = cursor.hold();
  if (!held) return std::unexpected(std::move(held.error()));
  return std::unexpected(
      json::ReadError{json::invalid_type_text(held->value, "internally tagged enum VerifyWarning"), {}, held->offset});
}

}  // namespace dravik_qes_core::verify
