// Why one revocation fetch gave no body; the same codes on the parent's fetcher, the frames between parent
// and child, and the child's online checks.
#pragma once

#include <cstdint>
#include <string_view>

namespace dravik_qes_core::verify::online {

enum class FetchFailure : std::uint8_t {
  HostNotAllowed = 0,  // refused before any network contact
  Offline = 1,         // name not resolved or no connection
  NoResponse = 2,      // no answer in time, not sent, not read, or cancelled
  BadResponse = 3,     // an unusable answer or a malformed exchange
};

constexpr std::string_view fetch_failure_name(FetchFailure failure) {
  constexpr std::string_view kNames[] = {"HOST_NOT_ALLOWED", "OFFLINE", "NO_RESPONSE", "BAD_RESPONSE"};
  return kNames[static_cast<std::uint8_t>(failure)];
}

}  // namespace dravik_qes_core::verify::online
