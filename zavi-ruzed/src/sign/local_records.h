// Small services of the signing flow over local files: the recent gate-override count and CSV quote doubling.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dravik_zozo_derez::sign {

// How many audit records of the past seven days (ts not before now − 604800 s)
// hold an `error` that begins with "CERT_GATE_OVERRIDE_". 0 when the data folder
// or its audit.log cannot be read; lines that do not parse are skipped.
std::uint32_t recent_gate_override_count();
// The same over a given data folder and current time (Unix seconds).
std::uint32_t recent_gate_override_count(const std::optional<std::filesystem::path>& data_dir, std::int64_t now);

// Every `"` written twice; nothing else changes.
std::string csv_escape_quotes(std::string_view text);

}  // namespace dravik_zozo_derez::sign
