// SignPdfMobilRequest: what the page sends to sign one PDF with a mobile signature, and its reader.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "appearance/policy.h"
#include "json/strict.h"
#include "pades/placement.h"
#include "sign/timestamp_source.h"

namespace dravik_zozo_derez::sign {

// Fields in declaration order; the array form follows it.
struct SignPdfMobilRequest {
  std::string pdf_path;
  dravik_qes_core::pades::PlacementInput field;
  dravik_qes_core::appearance::AppearancePolicy appearance;  // converted from the wire record
  std::optional<std::string> shown_reason;
  std::optional<std::string> expected_sha256;
  std::optional<std::string> level;
  std::optional<std::string> archive_tsa_url;
  std::optional<TimestampSource> timestamp_source;
  std::string operator_name;  // `operator` in JSON
  bool notice_accepted = false;
};

// An object (exact member names, unknown members skipped, null optionals absent; the first missing required
// field named in the order pdf_path, field, appearance, operator) or an array of 9 or 10 values in
// declaration order. Values are taken as sent.
std::expected<SignPdfMobilRequest, std::string> read_sign_pdf_mobil_request(const dravik_qes_core::json::Value& v);

}  // namespace dravik_zozo_derez::sign
