// The second half of a signature: the CMS, an optional checked signature timestamp, the embedding and the read-back.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "pades/error.h"
#include "pades/tsa_requester.h"
#include "pades/types.h"

namespace dravik_qes_core::pades {

struct TsaRequesterSet {
  TsaRequester* primary = nullptr;  // borrowed, required
  TsaRequester* fallback = nullptr; // borrowed, optional: a public authority
  bool fallback_forbidden = false;
};

// Why the file carries no timestamp, or that it carries the fallback's.
enum class TimestampDegradation : std::uint8_t { NoTsaConfigured = 0, TsaUnavailable, ContentsOverflow, PublicTsaUsed };
std::string_view timestamp_degradation_name(TimestampDegradation d);

struct FinishedPdf {
  std::string pdf;
  bool timestamp_embedded = false;
  std::optional<TimestampDegradation> degradation;
};

// The container that goes into the window: the CMS, with a checked signature timestamp when `timestamped` and
// one could be obtained; else the plain CMS and why it has no timestamp. Nothing is written.
struct TimestampChoice {
  Bytes container;
  bool timestamp_embedded = false;
  std::optional<TimestampDegradation> degradation;
};
std::expected<TimestampChoice, PadesError> timestamp_choose(const PreparedPdf& prepared,
                                                            std::span<const std::uint8_t> signature, bool timestamped,
                                                            const std::optional<TsaRequesterSet>& requesters);

// The signed file without a timestamp.
std::expected<std::string, PadesError> pades_finish(PreparedPdf prepared, std::span<const std::uint8_t> signature);

// The signed file, with a checked signature timestamp when `timestamped` and one could be obtained.
std::expected<FinishedPdf, PadesError> timestamp_finish(PreparedPdf prepared, std::span<const std::uint8_t> signature,
                                                        bool timestamped, const std::optional<TsaRequesterSet>& requesters);

// One requester asked for a timestamp over `digest`: the CMS with the token, a rejection, or the failure.
struct TimestampRejection {
  TsaCheckCode code;
};
using TimestampAttempt = std::variant<Bytes, TimestampRejection, TsaClientError>;
TimestampAttempt timestamp_attempt(TsaRequester& requester, std::span<const std::uint8_t> cms,
                                   std::span<const std::uint8_t> digest);

}  // namespace dravik_qes_core::pades
