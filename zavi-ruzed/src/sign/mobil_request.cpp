/*
 * Turns the page's JSON value into a typed mobile-signature request, or into the text of the first
 * problem found. visit_struct hands over members by index, the lambda stores them by type, and the
 * required ones are checked afterwards. The index ties the name table, the switch and the array
 * form together.
 */
#include "sign/mobil_request.h"

#include <string_view>

#include "json/describe.h"
#include "json/struct_read.h"
#include "sign/request_fields.h"

namespace dravik_zozo_derez::sign {
namespace {

namespace json = dravik_qes_core::json;
using Err = std::unexpected<std::string>;
using Step = std::expected<void, std::string>;

Step read_text(const json::Value& f, std::string& out) {
  if (!f.is_string()) return Err(json::invalid_type_text(f, "a string"));
  out = f.get<std::string>();
  return {};
}

// Null and a missing member both end as an absent optional, whereas an empty string is kept as a
// value.
Step read_opt_text(const json::Value& f, std::optional<std::string>& out) {
  if (f.is_null()) {
    out.reset();
    return {};
  }
  // emplace() creates the string first so that read_text can fill it in place. If that fails, the
  // whole request is dropped.
  return read_text(f, out.emplace());
}

}  // namespace

std::expected<SignPdfMobilRequest, std::string> read_sign_pdf_mobil_request(const json::Value& v) {
  // The position here is the case number in the switch below and the place in an array, so a
  // reordered entry must move in all of them.
  static constexpr std::string_view kNames[] = {"pdf_path",        "field",          "appearance",
                                                "shown_reason",    "expected_sha256", "level",
                                                "archive_tsa_url", "timestamp_source", "operator",
                                                "notice_accepted"};
  // Nine is the shortest array accepted: the tenth value, notice_accepted, may be left out and
  // stays false.
  static constexpr json::StructShape kShape{"SignPdfMobilRequest", kNames, 9};
  SignPdfMobilRequest r;
  auto present = json::visit_struct(v, kShape, [&](std::size_t i, const json::Value& f) -> Step {
    switch (i) {
      case 0: return read_text(f, r.pdf_path);
      case 1: return read_field_member(f, r.field);
      case 2: return read_appearance_member(f, r.appearance);
      case 3: return read_opt_text(f, r.shown_reason);
      case 4: return read_opt_text(f, r.expected_sha256);
      case 5: return read_opt_text(f, r.level);
      case 6: return read_opt_text(f, r.archive_tsa_url);
      case 7: return read_timestamp_source_member(f, r.timestamp_source);
      case 8: return read_text(f, r.operator_name);
      // Index 9 is notice_accepted. Null keeps the default false; a number or string is refused,
      // not converted.
      default:
        if (f.is_null()) return {};
        if (!f.is_boolean()) return Err(json::invalid_type_text(f, "a boolean"));
        r.notice_accepted = f.get<bool>();
        return {};
    }
  });
  if (!present) {
    // The optional entries 4 to 8 of a short array are taken as given, so the first entry whose absence is
    // reported is `operator`: every array of 3 to 8 elements reports the length 8.
    if (v.is_array() && v.size() >= 3 && v.size() <= 8 && present.error().starts_with("invalid length ")) {
      return Err("invalid length 8, expected " + json::struct_with_elements_text(kShape));
    }
    return Err(present.error());
  }
  // Presence is checked in this order, so an object lacking both `field` and `operator` names
  // `field`. The other members may be absent.
  for (std::size_t i : {0u, 1u, 2u, 8u}) {
    if (!(*present)[i]) return Err(json::missing_field_text(kNames[i]));
  }
  return r;
}

}  // namespace dravik_zozo_derez::sign
