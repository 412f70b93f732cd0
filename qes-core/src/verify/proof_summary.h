// The summary of the proof-of-existence search over a signature's timestamps, as the revocation texts read it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dravik_qes_core::verify {

// A timestamp whose authority could still be checked online.
struct PendingTsaCheck {
  std::optional<std::string> tsa_name;
  std::int64_t earliest = 0;
  std::int64_t gen_time = 0;
};

struct TimestampProofSummary {
  enum class Outcome : std::uint8_t { NoAcceptedTimestamp, NoneCheckedOnline, Chosen };
  std::vector<PendingTsaCheck> pending;
  // Every timestamp accepted as proof (sound, binding, its authority not revoked), in the order given.
  std::vector<PendingTsaCheck> accepted;
  Outcome outcome = Outcome::NoAcceptedTimestamp;
  // The chosen timestamp, engaged exactly when the outcome is Chosen.
  std::optional<PendingTsaCheck> chosen;
  std::int64_t latest_earliest = 0;
  std::int64_t latest_gen_time = 0;
};

}  // namespace dravik_qes_core::verify
