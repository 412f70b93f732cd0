// SignPdfRequest and PreviewSigner: what the page sends to sign one PDF or to preview a signer, and their readers.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "appearance/policy.h"
#include "json/strict.h"
#include "pades/placement.h"
#include "sign/timestamp_source.h"
#include "worker/secret_bytes.h"

namespace dravik_zozo_derez::sign {

// Fields in declaration order; the array form follows it. The PIN lives in a
// buffer that is zeroed when the request goes away.
struct SignPdfRequest {
  std::string pdf_path;
  dravik_qes_core::pades::PlacementInput field;
  dravik_qes_core::appearance::AppearancePolicy appearance;  // converted from the wire record
  std::string cert_thumbprint;
  std::optional<std::string> shown_reason;
  std::optional<std::string> expected_sha256;
  std::optional<std::string> level;
  std::optional<std::string> archive_tsa_url;
  std::optional<TimestampSource> timestamp_source;
  bool confirm_final_try = false;
  bool confirm_pin_precheck_unavailable = false;
  bool confirm_revocation_unavailable = false;
  bool timestamp_waived = false;
  dravik_qes_core::worker::SecretBytes pin;
};

struct PreviewSigner {
  std::string common_name;
  std::string issuer_common_name;
  bool operator==(const PreviewSigner&) const = default;
};

// Reads the `request` argument of sign_pdf: an object (exact member names,
// unknown members skipped, the first missing required field named in the order
// pdf_path, field, appearance, cert_thumbprint, pin) or an array of 14 values in
// declaration order (fields 4 to 12 may be cut off only if the PIN still comes
// 14th, so fewer than 14 fails). A type error names only the kind of the value
// found, never the value: a PIN sent as a number must not reach a message.
std::expected<SignPdfRequest, std::string> read_sign_pdf_request(const dravik_qes_core::json::Value& v);

// Overwrites the PIN held in a request's JSON value (the `pin` member, or the
// 14th element of the array form) with zero bytes, so the parsed argument does
// not keep it after the request was read.
void wipe_request_pin(dravik_qes_core::json::Value& v);

// Reads the `signer` argument of preview_appearance (the caller treats an
// absent or null argument as no signer).
std::expected<PreviewSigner, std::string> read_preview_signer(const dravik_qes_core::json::Value& v);

}  // namespace dravik_zozo_derez::sign
