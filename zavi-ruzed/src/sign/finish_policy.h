// The decisions of a signature's finishing that need no I/O: the timestamp outcome, the fail-closed
// policy, the long-term stage's outcome table, the suggested file name, and the card's login answer.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "lta/lta_augment.h"
#include "pades/error.h"
#include "pades/finish.h"
#include "pkcs11/token_worker_error.h"
#include "sign/sign_result.h"

namespace dravik_zozo_derez::sign {

// What the finishing carries from the embedding to the save.
struct FinishState {
  std::string achieved_level;         // "B-B", "B-T", "B-LT", "B-LTA"
  std::optional<std::string> code;    // for the success audit record
  std::optional<std::string> notice;  // the result's timestamp_degraded
  bool operator==(const FinishState&) const = default;
};

// A timestamp that could not be obtained, as the client reported it.
struct KeptTsaFailure {
  std::string code;
  std::string message;
};

// Whether asking again may help after the engine rejected the authority's token.
bool timestamp_rejection_retryable(dravik_qes_core::pades::TsaCheckCode code);

// The state after a successful embedding, from the engine's report and the kept failure.
FinishState finish_state_after_embedding(bool timestamp_embedded,
                                         const std::optional<dravik_qes_core::pades::TimestampDegradation>& issue,
                                         const std::optional<KeptTsaFailure>& failure);

// A finishing that ends without saving: its audit record and its answer.
struct FinishAbort {
  std::string audit_code;
  std::string audit_level;
  SignPdfResult::TimestampFailed result;
  bool operator==(const FinishAbort&) const = default;
};

// The fail-closed policy: a timestamped request whose timestamp did not land is never saved.
std::optional<FinishAbort> fail_closed_decision(bool timestamped, bool embedded, const FinishState& state,
                                                bool revocation_unverified);

// The engine refused the authority's token before embedding it.
FinishAbort timestamp_rejected_abort(dravik_qes_core::pades::TsaCheckCode code, bool timestamped);

// The long-term stage's measured level.
enum class LtLevel : std::uint8_t { BB, BT, BLT, BLTA, XadesXl, XadesA };
std::string_view lt_level_name(LtLevel level);

struct LtvOutcome {
  std::string output;
  LtLevel level = LtLevel::BB;
  std::optional<std::string> archive_self_check;  // "OZ_DENETIM_…" when the archive timestamp was left out
};
struct LtvTaskDied {};
// What the job gave: the task ended abnormally, a failure text, or an outcome.
using LtvJobResult = std::variant<LtvTaskDied, std::string, LtvOutcome>;

// How the outcome changes the state; `replace_output` says whether the job's bytes are saved.
struct LtvMapping {
  bool replace_output = false;
  std::optional<std::string> log_error;  // logged at error level
  std::optional<std::string> log_warn;   // logged at warn level
  std::optional<std::string> crash_code; // sent under "oz_denetim"
};
// The long-term writer's answer as the job's: its level (0 B-B … 3 B-LTA) and the code of an archive timestamp
// left out; a failed self-check of the extended output as "SELF_CHECK:" and its code, any other failure as its
// English text.
std::expected<LtvOutcome, std::string> ltv_outcome_of(
    std::expected<dravik_qes_core::lta::LtaResult, dravik_qes_core::pades::PadesError> augmented);

LtvMapping apply_ltv_outcome(const LtvJobResult& result, std::uint8_t level, bool archive_source_given,
                             FinishState& state);

// "<stem>_imzali.pdf" after the source's last path component ("belge" for a blank or missing stem).
std::string default_signed_name(std::string_view pdf_path);

// CK_TOKEN_INFO flag bits read by the PIN checks.
inline constexpr std::uint64_t kFlagUserPinCountLow = 1ULL << 16;
inline constexpr std::uint64_t kFlagUserPinFinalTry = 1ULL << 17;
inline constexpr std::uint64_t kFlagUserPinLocked = 1ULL << 18;
inline constexpr std::uint64_t kFlagErrorState = 1ULL << 24;

bool flags_locked(std::uint64_t flags);
// The answer to a failed login, from the flags read afterwards (none: not readable).
SignPdfResult::PinIncorrect pin_incorrect_from_flags(std::optional<std::uint64_t> flags);

// The machine-readable detail of a card failure for the crash report: the variant's name and its codes,
// never free text.
std::string token_failure_detail(const dravik_qes_core::pkcs11::TokenWorkerError& error);

}  // namespace dravik_zozo_derez::sign
