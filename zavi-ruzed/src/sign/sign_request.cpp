/*
 * Turns JSON arguments from the page into typed structs and clears the PIN from the JSON
 * afterwards. Both readers give visit_struct a name table and a callback that receives a member's
 * index, then check the returned presence flags for required names. The index ties a name to its
 * destination, so the table and the callback must keep the same order. The wipe has to run after
 * the request is read, because it empties the string the PIN is read from.
 */
#include "sign/sign_request.h"

#include <cstdint>

#include <openssl/crypto.h>
#include <span>
#include <string_view>
#include <vector>

#include "json/describe.h"
#include "json/struct_read.h"
#include "sign/request_fields.h"

namespace dravik_zozo_derez::sign {

namespace json = dravik_qes_core::json;

namespace {

using Err = std::unexpected<std::string>;
using Step = std::expected<void, std::string>;

}  // namespace

std::expected<SignPdfRequest, std::string> read_sign_pdf_request(const json::Value& v) {
  static constexpr std::string_view kNames[] = {
      "pdf_path",        "field",           "appearance",        "cert_thumbprint",
      "shown_reason",    "expected_sha256", "level",             "archive_tsa_url",
      "timestamp_source", "confirm_final_try", "confirm_pin_precheck_unavailable",
      "confirm_revocation_unavailable", "timestamp_waived", "pin"};
  static constexpr json::StructShape kShape{"SignPdfRequest", kNames, 14};
  SignPdfRequest r;
  auto present = json::visit_struct(
      v, kShape,
      [&](std::size_t i, const json::Value& f) -> Step {
        // The case numbers are positions in kNames: index 6 is "level" and index 13, the default,
        // is "pin". A name added to the table needs its own case, or its value would be read into
        // the PIN.
        switch (i) {
          case 0: return read_text_member(f, r.pdf_path);
          case 1: return read_field_member(f, r.field);
          case 2: return read_appearance_member(f, r.appearance);
          case 3: return read_text_member(f, r.cert_thumbprint);
          case 4: return read_opt_text_member(f, r.shown_reason);
          case 5: return read_opt_text_member(f, r.expected_sha256);
          case 6: return read_opt_text_member(f, r.level);
          case 7: return read_opt_text_member(f, r.archive_tsa_url);
          case 8: return read_timestamp_source_member(f, r.timestamp_source);
          case 9: return read_flag_member(f, r.confirm_final_try);
          case 10: return read_flag_member(f, r.confirm_pin_precheck_unavailable);
          case 11: return read_flag_member(f, r.confirm_revocation_unavailable);
          case 12: return read_flag_member(f, r.timestamp_waived);
          default: return read_pin_member(f, r.pin);
        }
      },
      /*name_value_in_type_error=*/false);
  if (!present) return Err(present.error());
  // Members 4 to 12 are optional and keep their defaults. With both "field" and "pin" missing,
  // index 1 is tested first and the error names "field".
  for (std::size_t i : {0u, 1u, 2u, 3u, 13u}) {
    if (!(*present)[i]) return Err(json::missing_field_text(kNames[i]));
  }
  return r;
}

void wipe_request_pin(json::Value& v) {
  json::Value* pin = nullptr;
  if (v.is_object()) {
    auto it = v.find("pin");
    if (it != v.end()) pin = &*it;
  } else if (v.is_array() && v.size() >= 14) {
    pin = &v[13];
  }
  if (pin == nullptr || !pin->is_string()) return;
  auto& s = pin->get_ref<std::string&>();
  // The bytes are overwritten before clear(), which sets the size to 0 and would leave nothing to
  // cleanse. OPENSSL_cleanse is used because a plain memset on a buffer that is not read again may
  // be optimised away.
  OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

std::expected<PreviewSigner, std::string> read_preview_signer(const json::Value& v) {
  static constexpr std::string_view kNames[] = {"common_name", "issuer_common_name"};
  static constexpr json::StructShape kShape{"PreviewSigner", kNames, 2};
  PreviewSigner s;
  auto present = json::visit_struct(v, kShape, [&](std::size_t i, const json::Value& f) -> Step {
    return read_text_member(f, i == 0 ? s.common_name : s.issuer_common_name);
  });
  if (!present) return Err(present.error());
  // Both names are required; if neither came, the error names "common_name".
  for (std::size_t i = 0; i < 2; ++i) {
    if (!(*present)[i]) return Err(json::missing_field_text(kNames[i]));
  }
  return s;
}

}  // namespace dravik_zozo_derez::sign
