// SignPdfResult and SignProgress: what a signing call answers and announces, with their JSON forms.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/strict.h"

namespace dravik_zozo_derez::sign {

struct SignPdfResult {
  struct Signed {
    std::string output_path;
    std::string achieved_level;
    std::optional<std::string> timestamp_degraded;
    std::optional<std::string> gate_warning;
    std::optional<std::string> signer_name;  // left out of the JSON when unknown
    bool operator==(const Signed&) const = default;
  };
  struct Cancelled {
    bool operator==(const Cancelled&) const = default;
  };
  struct PinIncorrect {
    std::optional<std::uint8_t> remaining_hint;
    bool final_try = false;
    bool count_low = false;
    bool remaining_unknown = false;
    bool operator==(const PinIncorrect&) const = default;
  };
  struct FinalTryConfirmRequired {
    bool count_low = false;
    bool confirmed = false;
    bool operator==(const FinalTryConfirmRequired&) const = default;
  };
  struct TimestampFailed {
    std::string message_tr;
    bool retryable = false;
    bool waivable = false;
    bool operator==(const TimestampFailed&) const = default;
  };
  struct TokenLocked {
    bool operator==(const TokenLocked&) const = default;
  };
  struct CertInvalid {
    std::string code;
    std::string message_tr;
    bool operator==(const CertInvalid&) const = default;
  };
  struct RevocationUnavailableConfirmRequired {
    std::string code;
    std::string message_tr;
    std::uint32_t recent_override_count = 0;
    bool operator==(const RevocationUnavailableConfirmRequired&) const = default;
  };
  std::variant<Signed, Cancelled, PinIncorrect, FinalTryConfirmRequired, TimestampFailed, TokenLocked, CertInvalid,
               RevocationUnavailableConfirmRequired>
      value;
  bool operator==(const SignPdfResult&) const = default;
};

// `status` first, then the variant's members in their order; absent optional
// texts are null except signer_name, which is left out.
dravik_qes_core::json::Value sign_pdf_result_json(const SignPdfResult& result);
// The compact text of the above, written whole or not at all.
std::expected<std::string, std::string> sign_pdf_result_text(const SignPdfResult& result);

// The steps of one signing call, in the order of a full run.
enum class SignStep : std::uint8_t {
  DocumentCheck = 0,
  CertRevocationCheck,
  CertRevocationPartial,
  CertRevocationSkipped,
  PinAndSign,
  Timestamp,
  Saving,
};
std::string_view sign_step_name(SignStep step);

// {"type":"step_started","step":"<step>"}.
std::string sign_progress_text(SignStep step);

// The page's progress channel: true when the event was taken.
using ProgressChannel = std::function<bool(std::string_view event_json)>;

// Sends one step over the channel; a refused or missing channel is ignored, so
// progress never fails a signature.
void send_sign_progress(const ProgressChannel& channel, SignStep step);

}  // namespace dravik_zozo_derez::sign
