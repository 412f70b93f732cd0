/*
 * Turns the stages of a mobile signature into compact JSON events and hands them to the caller's
 * channel. The builders only make text; sending is a separate step. An adapter lets the finishing
 * step report through the same channel by translating its events, and a formatter renders the
 * digest for display.
 */
#include "mobil/progress.h"

#include "json/strict.h"
#include "json/write.h"

namespace dravik_zozo_derez::mobil {
namespace {

using dravik_qes_core::json::Value;

std::string compact(const Value& v) {
  std::string out;
  out.reserve(128);
  auto text = dravik_qes_core::json::dump_compact(v);
  // A value that cannot be written gives an empty string, not an error.
  if (text) out = std::move(*text);
  return out;
}

}  // namespace

std::string_view mobil_step_name(MobilSignStep step) {
  switch (step) {
    case MobilSignStep::DocumentCheck: return "document_check";
    case MobilSignStep::OperatorQuery: return "operator_query";
    case MobilSignStep::SendingRequest: return "sending_request";
    case MobilSignStep::AwaitingPhone: return "awaiting_phone";
    case MobilSignStep::CertCheck: return "cert_check";
    case MobilSignStep::Timestamp: return "timestamp";
    case MobilSignStep::Saving: return "saving";
  }
  // Reached only by a value outside the enumeration, since each named step returns above.
  return "document_check";
}

std::string step_started_json(MobilSignStep step) {
  Value v = Value::object();
  v["type"] = "step_started";
  v["step"] = std::string(mobil_step_name(step));
  return compact(v);
}

std::string digest_ready_json(std::string_view fingerprint) {
  Value v = Value::object();
  v["type"] = "digest_ready";
  v["fingerprint"] = std::string(fingerprint);
  return compact(v);
}

std::string awaiting_phone_json(std::string_view fingerprint, std::string_view short_id, std::uint64_t timeout_secs) {
  Value v = Value::object();
  v["type"] = "awaiting_phone";
  v["fingerprint"] = std::string(fingerprint);
  v["short_id"] = std::string(short_id);
  v["timeout_secs"] = timeout_secs;
  return compact(v);
}

std::string cancel_closed_json() { return "{\"type\":\"cancel_closed\"}"; }

void send_mobil_progress(const sign::ProgressChannel& channel, const std::string& event) {
  if (!channel) return;
  (void)channel(event);
}

sign::ProgressChannel finishing_progress(sign::ProgressChannel mobile) {
  return [mobile = std::move(mobile)](std::string_view event) {
    auto parsed = dravik_qes_core::json::parse_strict(event);
    // Events that do not parse or carry no step are dropped, yet the answer is still true, so the
    // finishing step sees no delivery failure.
    if (!parsed || !parsed->is_object()) return true;
    auto step = parsed->find("step");
    if (step == parsed->end() || !step->is_string()) return true;
    const std::string name = step->get<std::string>();
    const std::string timestamp(sign::sign_step_name(sign::SignStep::Timestamp));
    const std::string saving(sign::sign_step_name(sign::SignStep::Saving));
    // The names compared come from the finishing step's own table, so a renamed step there still
    // matches here.
    if (name == timestamp) send_mobil_progress(mobile, step_started_json(MobilSignStep::Timestamp));
    if (name == saving) send_mobil_progress(mobile, step_started_json(MobilSignStep::Saving));
    return true;
  };
}

std::string digest_fingerprint(std::span<const std::uint8_t> digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // For 32 bytes this reserves 64 + 16 = 80 characters, one more than the 79 needed.
  out.reserve(digest.size() * 2 + digest.size() / 2);
  for (std::size_t i = 0; i < digest.size(); ++i) {
    // A space goes before every even index except 0, so the bytes ab cd ef 01 become "abcd ef01".
    if (i > 0 && i % 2 == 0) out.push_back(' ');
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0f]);
  }
  return out;
}

}  // namespace dravik_zozo_derez::mobil
