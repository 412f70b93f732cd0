// The compact JSON forms of the token records, written by the child modes and read back by their parents.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "json/strict.h"
#include "pkcs11/records.h"

namespace dravik_qes_core::pkcs11 {

// Receives text pieces; a failure ends the write and becomes its error.
using TextSink = std::function<std::expected<void, std::string>(std::string_view)>;

// A sink that appends to a string and never fails.
TextSink string_sink(std::string& out);

// The JSON array of the records, "[]" when empty. Keys of each object:
// thumbprint, subject, issuer, valid_from, valid_to, der (byte array), ckaid
// (only when not empty), slot_id, object_handle, token (only its non-empty texts).
std::expected<void, std::string> write_cert_list_json(const std::vector<CertInfo>& certs, const TextSink& sink);

// {"token_present":...,"certs":[...]}
std::expected<void, std::string> write_probe_result_json(const ProbeResult& result, const TextSink& sink);

// The array of entries, each with its 17 keys always present (null for an absent optional text).
std::expected<void, std::string> write_cert_view_list_json(const std::vector<CertView>& views, const TextSink& sink);

// Readers. Unknown keys are skipped; a missing required key fails with
// "missing field `name`"; a repeated key fails (the strict reader refuses it).
std::expected<CertInfo, std::string> read_cert_info_json(const json::Value& value);
std::expected<TokenIdentity, std::string> read_token_identity_json(const json::Value& value);
std::expected<ProbeResult, std::string> read_probe_result_json(const json::Value& value);

// Whole texts through the strict reader (nothing but white space may follow).
std::expected<ProbeResult, std::string> parse_probe_result_json(std::string_view text);
std::expected<std::vector<CertInfo>, std::string> parse_cert_list_json(std::string_view text);

}  // namespace dravik_qes_core::pkcs11
