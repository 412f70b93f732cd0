// The compact JSON forms of the token records, written by the child modes and read back by their parents.
#include "pkcs11/record_json.h"

#include <fmt/format.h>

#include "json/write.h"

namespace dravik_qes_core::pkcs11 {
namespace {

// Turns certificate, token and probe records into compact JSON and reads the certificate, token
// and probe forms back. Writers build a json::Value tree and hand the finished text to a TextSink;
// readers parse strictly, then walk the members of each object and check their types. Errors
// travel as plain strings, and the first one ends the whole read. The two directions must stay in
// step: a field the reader requires has to be written even when it is empty.
json::Value byte_array(const std::vector<std::uint8_t>& bytes) {
  json::Value arr = json::Value::array();
  // Bytes are written as plain numbers: 0x01 0xA2 becomes [1,162], the form get_bytes accepts.
  for (std::uint8_t b : bytes) arr.push_back(static_cast<std::uint64_t>(b));
  return arr;
}

json::Value token_json(const TokenIdentity& t) {
  json::Value o = json::Value::object();
  auto put = [&](const char* key, const std::string& text) {
    // Empty texts are left out; the reader leaves an absent field empty, so the value survives the
    // round trip.
    if (!text.empty()) o[key] = text;
  };
  put("label", t.label);
  put("serial", t.serial);
  put("manufacturer", t.manufacturer);
  put("model", t.model);
  put("reader", t.reader);
  return o;
}

// All fields but ckaid are written unconditionally, since read_cert_info_json rejects a record
// that lacks one of its required keys.
json::Value cert_json(const CertInfo& c) {
  json::Value o = json::Value::object();
  o["thumbprint"] = c.thumbprint;
  o["subject"] = c.subject;
  o["issuer"] = c.issuer;
  o["valid_from"] = c.valid_from;
  o["valid_to"] = c.valid_to;
  o["der"] = byte_array(c.der);
  // Left out when empty; the reader accepts its absence and keeps an empty ckaid.
  if (!c.ckaid.empty()) o["ckaid"] = byte_array(c.ckaid);
  o["slot_id"] = c.slot_id;
  o["object_handle"] = c.object_handle;
  o["token"] = token_json(c.token);
  return o;
}

json::Value cert_list_json(const std::vector<CertInfo>& certs) {
  json::Value arr = json::Value::array();
  for (const auto& c : certs) arr.push_back(cert_json(c));
  return arr;
}

// An unset text becomes an explicit null, so the key is present either way.
json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

// The sink is called only once the whole text exists, so a failed dump writes nothing. An error
// from the sink is passed on as it is.
std::expected<void, std::string> write_value(const json::Value& value, const TextSink& sink) {
  auto text = json::dump_compact(value);
  if (!text) return std::unexpected(text.error().message);
  return sink(*text);
}

std::string missing(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string invalid(std::string_view key, std::string_view expected) {
  return fmt::format("invalid type for field `{}`: expected {}", key, expected);
}

std::expected<std::string, std::string> get_text(const json::Value& v, std::string_view key) {
  if (!v.is_string()) return std::unexpected(invalid(key, "a string"));
  return v.get<std::string>();
}

std::expected<std::uint64_t, std::string> get_u64(const json::Value& v, std::string_view key) {
  // Negative numbers, fractions and numbers in quotes are refused here, not converted.
  if (!v.is_number_unsigned()) return std::unexpected(invalid(key, "an unsigned integer"));
  return v.get<std::uint64_t>();
}

std::expected<std::vector<std::uint8_t>, std::string> get_bytes(const json::Value& v, std::string_view key) {
  if (!v.is_array()) return std::unexpected(invalid(key, "an array of bytes"));
  std::vector<std::uint8_t> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    // The type is tested before the value is read, and the range before the cast below: 255
    // passes, while 256 would otherwise wrap to 0.
    if (!item.is_number_unsigned() || item.get<std::uint64_t>() > 255) {
      return std::unexpected(invalid(key, "an array of bytes"));
    }
    out.push_back(static_cast<std::uint8_t>(item.get<std::uint64_t>()));
  }
  return out;
}

}  // namespace

TextSink string_sink(std::string& out) {
  // The sink keeps a reference to out, so the string must outlive it. Text is appended; what the
  // string already holds stays.
  return [&out](std::string_view piece) -> std::expected<void, std::string> {
    out.append(piece);
    return {};
  };
}

std::expected<void, std::string> write_cert_list_json(const std::vector<CertInfo>& certs, const TextSink& sink) {
  return write_value(cert_list_json(certs), sink);
}

// Both fields are written even for a probe without a token, because read_probe_result_json
// requires both: {"token_present":false,"certs":[]}, in whichever member order the JSON value
// keeps.
std::expected<void, std::string> write_probe_result_json(const ProbeResult& result, const TextSink& sink) {
  json::Value o = json::Value::object();
  o["token_present"] = result.token_present;
  o["certs"] = cert_list_json(result.certs);
  return write_value(o, sink);
}

std::expected<void, std::string> write_cert_view_list_json(const std::vector<CertView>& views,
                                                           const TextSink& sink) {
  json::Value arr = json::Value::array();
  for (const auto& v : views) {
    json::Value o = json::Value::object();
    o["thumbprint"] = v.thumbprint;
    o["subject_cn"] = v.subject_cn;
    o["issuer_cn"] = v.issuer_cn;
    // This field, exclusion and qc_limit_note are the optional ones, written as null when unset;
    // the others are written as they stand.
    o["issuer_provider"] = optional_text(v.issuer_provider);
    o["stamp_legal_note"] = v.stamp_legal_note;
    o["subject"] = v.subject;
    o["issuer"] = v.issuer;
    o["valid_from"] = v.valid_from;
    o["valid_to"] = v.valid_to;
    o["ckaid_hex"] = v.ckaid_hex;
    o["token_label"] = v.token_label;
    o["token_serial_last4"] = v.token_serial_last4;
    o["reader_name"] = v.reader_name;
    o["is_nes"] = v.is_nes;
    o["exclusion"] = optional_text(v.exclusion);
    o["qc_limit_note"] = optional_text(v.qc_limit_note);
    o["show_5070_notice"] = v.show_5070_notice;
    arr.push_back(std::move(o));
  }
  return write_value(arr, sink);
}

// No field is required: an empty object gives a TokenIdentity with empty texts.
std::expected<TokenIdentity, std::string> read_token_identity_json(const json::Value& value) {
  if (!value.is_object()) return std::unexpected(std::string("invalid type: expected a TokenIdentity object"));
  TokenIdentity t;
  for (const auto& [key, v] : value.items()) {
    std::string* field = nullptr;
    if (key == "label") field = &t.label;
    else if (key == "serial") field = &t.serial;
    else if (key == "manufacturer") field = &t.manufacturer;
    else if (key == "model") field = &t.model;
    else if (key == "reader") field = &t.reader;
    // Unknown keys are skipped before their type is checked, so an added field of any type does
    // not break this reader.
    if (field == nullptr) continue;
    auto text = get_text(v, key);
    if (!text) return std::unexpected(text.error());
    *field = std::move(*text);
  }
  return t;
}

std::expected<CertInfo, std::string> read_cert_info_json(const json::Value& value) {
  if (!value.is_object()) return std::unexpected(std::string("invalid type: expected a CertInfo object"));
  CertInfo c;
  // The flags tell an absent key from an empty value: "subject":"" is accepted, a record without
  // "subject" is not.
  bool seen_thumbprint = false, seen_subject = false, seen_issuer = false, seen_from = false, seen_to = false,
       seen_der = false, seen_slot = false, seen_handle = false;
  for (const auto& [key, v] : value.items()) {
    // Shared by the text fields. The flag is set only after the text was read, and a wrong type
    // comes back as an error naming the key.
    auto text_into = [&](std::string& field, bool& seen) -> std::expected<void, std::string> {
      auto text = get_text(v, key);
      if (!text) return std::unexpected(text.error());
      field = std::move(*text);
      seen = true;
      return {};
    };
    // Carries the outcome of the text branches to the check after the chain; the other branches
    // return their errors directly, and an unknown key leaves it successful.
    std::expected<void, std::string> r{};
    if (key == "thumbprint") r = text_into(c.thumbprint, seen_thumbprint);
    else if (key == "subject") r = text_into(c.subject, seen_subject);
    else if (key == "issuer") r = text_into(c.issuer, seen_issuer);
    else if (key == "valid_from") r = text_into(c.valid_from, seen_from);
    else if (key == "valid_to") r = text_into(c.valid_to, seen_to);
    else if (key == "der" || key == "ckaid") {
      auto bytes = get_bytes(v, key);
      if (!bytes) return std::unexpected(bytes.error());
      if (key == "der") {
        c.der = std::move(*bytes);
        seen_der = true;
      } else {
        // No flag is kept for ckaid, as the writer may omit it. The token has none either and
        // stays at its default when absent.
        c.ckaid = std::move(*bytes);
      }
    } else if (key == "slot_id" || key == "object_handle") {
      auto n = get_u64(v, key);
      if (!n) return std::unexpected(n.error());
      if (key == "slot_id") {
        c.slot_id = *n;
        seen_slot = true;
      } else {
        c.object_handle = *n;
        seen_handle = true;
      }
    } else if (key == "token") {
      auto token = read_token_identity_json(v);
      if (!token) return std::unexpected(token.error());
      c.token = std::move(*token);
    }
    if (!r) return std::unexpected(r.error());
  }
  // Checked in a fixed order after all members were read, so with several fields missing the error
  // names the first one in this list.
  if (!seen_thumbprint) return std::unexpected(missing("thumbprint"));
  if (!seen_subject) return std::unexpected(missing("subject"));
  if (!seen_issuer) return std::unexpected(missing("issuer"));
  if (!seen_from) return std::unexpected(missing("valid_from"));
  if (!seen_to) return std::unexpected(missing("valid_to"));
  if (!seen_der) return std::unexpected(missing("der"));
  if (!seen_slot) return std::unexpected(missing("slot_id"));
  if (!seen_handle) return std::unexpected(missing("object_handle"));
  return c;
}

namespace {

// One bad record fails the whole array; no partial list is returned. An empty array is valid and
// gives an empty list.
std::expected<std::vector<CertInfo>, std::string> read_cert_array(const json::Value& value) {
  if (!value.is_array()) return std::unexpected(std::string("invalid type: expected an array of CertInfo"));
  std::vector<CertInfo> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    auto c = read_cert_info_json(item);
    if (!c) return std::unexpected(c.error());
    out.push_back(std::move(*c));
  }
  return out;
}

}  // namespace

std::expected<ProbeResult, std::string> read_probe_result_json(const json::Value& value) {
  if (!value.is_object()) return std::unexpected(std::string("invalid type: expected a ProbeResult object"));
  ProbeResult r;
  // Both flags must be set by the end: a missing token_present is an error and is not taken as
  // false.
  bool seen_present = false, seen_certs = false;
  for (const auto& [key, v] : value.items()) {
    if (key == "token_present") {
      if (!v.is_boolean()) return std::unexpected(invalid(key, "a boolean"));
      r.token_present = v.get<bool>();
      seen_present = true;
    } else if (key == "certs") {
      auto certs = read_cert_array(v);
      if (!certs) return std::unexpected(certs.error());
      r.certs = std::move(*certs);
      seen_certs = true;
    }
  }
  if (!seen_present) return std::unexpected(missing("token_present"));
  if (!seen_certs) return std::unexpected(missing("certs"));
  return r;
}

// Syntax errors and shape errors come back through the same string channel, so the caller cannot
// tell them apart except by their text.
std::expected<ProbeResult, std::string> parse_probe_result_json(std::string_view text) {
  auto value = json::parse_strict(text);
  if (!value) return std::unexpected(value.error().message);
  return read_probe_result_json(*value);
}

// Expects the bare array that write_cert_list_json produces, not the object form of a probe
// result.
std::expected<std::vector<CertInfo>, std::string> parse_cert_list_json(std::string_view text) {
  auto value = json::parse_strict(text);
  if (!value) return std::unexpected(value.error().message);
  return read_cert_array(*value);
}

}  // namespace dravik_qes_core::pkcs11
