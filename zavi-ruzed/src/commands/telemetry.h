// The four crash-report consent commands of the main page.
#pragma once

#include <expected>
#include <string>

namespace dravik_zozo_derez::telemetry {
struct TelemetryState;
}

namespace dravik_zozo_derez::commands {

inline constexpr const char* kNoHomeText = "no home directory";

// "never_asked", "declined" or "accepted"; never fails.
std::string telemetry_consent_status();

// Stores the choice with notice version 2 (read-change-save of config.json:
// defaults only when the file is missing, a damaged file is never replaced),
// then starts or stops the client at once.
std::expected<void, std::string> telemetry_set_consent(telemetry::TelemetryState& state, bool consent);

// True when consent is given under a notice older than version 2; any failure reads as false.
bool telemetry_notice_pending();

// Marks notice version 2 as seen when the notice was pending; writes nothing otherwise.
std::expected<void, std::string> telemetry_acknowledge_notice();

}  // namespace dravik_zozo_derez::commands
