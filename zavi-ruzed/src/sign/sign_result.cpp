/*
 * Converts the outcome of a signing call and its progress steps into the JSON that the page
 * receives. A result goes through sign_pdf_result_json, which picks the members by variant type,
 * and then sign_pdf_result_text, which turns that value into text. Progress takes a shorter path:
 * the step's name is placed in a fixed text and handed to the channel. The status and step strings
 * are what the receiver can tell cases apart by, so changing one changes the protocol.
 */
#include "sign/sign_result.h"

#include <type_traits>

#include "json/write.h"

namespace dravik_zozo_derez::sign {

namespace json = dravik_qes_core::json;

namespace {

json::Value opt_text(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(nullptr); }

}  // namespace

json::Value sign_pdf_result_json(const SignPdfResult& result) {
  json::Value o = json::Value::object();
  // The branch is chosen at compile time for each alternative. The last else takes whatever the
  // tests above did not name, at present RevocationUnavailableConfirmRequired, so a new
  // alternative needs its own branch before it.
  std::visit(
      [&](const auto& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, SignPdfResult::Signed>) {
          o["status"] = "signed";
          o["output_path"] = r.output_path;
          o["achieved_level"] = r.achieved_level;
          o["timestamp_degraded"] = opt_text(r.timestamp_degraded);
          o["gate_warning"] = opt_text(r.gate_warning);
          if (r.signer_name) o["signer_name"] = *r.signer_name;
        } else if constexpr (std::is_same_v<T, SignPdfResult::Cancelled>) {
          o["status"] = "cancelled";
        } else if constexpr (std::is_same_v<T, SignPdfResult::PinIncorrect>) {
          o["status"] = "pin_incorrect";
          // The test asks whether a hint exists, not whether it is nonzero: a hint of 0 is written
          // as 0, and null means no hint was given.
          o["remaining_hint"] = r.remaining_hint ? json::Value(static_cast<unsigned>(*r.remaining_hint))
                                                 : json::Value(nullptr);
          o["final_try"] = r.final_try;
          o["count_low"] = r.count_low;
          o["remaining_unknown"] = r.remaining_unknown;
        } else if constexpr (std::is_same_v<T, SignPdfResult::FinalTryConfirmRequired>) {
          o["status"] = "final_try_confirm_required";
          o["count_low"] = r.count_low;
          o["confirmed"] = r.confirmed;
        } else if constexpr (std::is_same_v<T, SignPdfResult::TimestampFailed>) {
          o["status"] = "timestamp_failed";
          o["message_tr"] = r.message_tr;
          o["retryable"] = r.retryable;
          o["waivable"] = r.waivable;
        } else if constexpr (std::is_same_v<T, SignPdfResult::TokenLocked>) {
          o["status"] = "token_locked";
        } else if constexpr (std::is_same_v<T, SignPdfResult::CertInvalid>) {
          o["status"] = "cert_invalid";
          o["code"] = r.code;
          o["message_tr"] = r.message_tr;
        } else {
          o["status"] = "revocation_unavailable_confirm_required";
          o["code"] = r.code;
          o["message_tr"] = r.message_tr;
          o["recent_override_count"] = r.recent_override_count;
        }
      },
      result.value);
  return o;
}

std::expected<std::string, std::string> sign_pdf_result_text(const SignPdfResult& result) {
  // Serialising can fail, and the caller then gets the error text with a "sign: " prefix instead
  // of partial JSON.
  auto text = json::dump_compact(sign_pdf_result_json(result));
  if (!text) return std::unexpected("sign: " + text.error().message);
  return std::move(*text);
}

std::string_view sign_step_name(SignStep step) {
  switch (step) {
    case SignStep::DocumentCheck: return "document_check";
    case SignStep::CertRevocationCheck: return "cert_revocation_check";
    case SignStep::CertRevocationPartial: return "cert_revocation_partial";
    case SignStep::CertRevocationSkipped: return "cert_revocation_skipped";
    case SignStep::PinAndSign: return "pin_and_sign";
    case SignStep::Timestamp: return "timestamp";
    case SignStep::Saving: return "saving";
  }
  // Reached when the value matches no enumerator, for example after a cast from an integer; the
  // first step's name stands in.
  return "document_check";
}

std::string sign_progress_text(SignStep step) {
  // Joining the text without escaping works because the step names are fixed literals with no
  // quotes or backslashes. Saving gives {"type":"step_started","step":"saving"}.
  return R"({"type":"step_started","step":")" + std::string(sign_step_name(step)) + "\"}";
}

void send_sign_progress(const ProgressChannel& channel, SignStep step) {
  // Calling an empty std::function throws std::bad_function_call, so a missing channel has to be
  // caught before the call.
  if (!channel) return;
  (void)channel(sign_progress_text(step));
}

}  // namespace dravik_zozo_derez::sign
