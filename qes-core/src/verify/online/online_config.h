// What the desktop program tells the verification child about an online run: its notion of now, the time
// left for online checks and whether CRLs are asked for before OCSP. Absent for an offline run.
#pragma once

#include <cstdint>
#include <optional>

#include "json/cursor.h"
#include "json/text_writer.h"

namespace dravik_qes_core::verify::online {

struct OnlineConfig {
  std::int64_t now_unix = 0;
  std::optional<std::uint64_t> run_budget_ms;  // none: no budget
  bool crl_first = false;

  bool operator==(const OnlineConfig&) const = default;
};

// The value (not a key): the object with its three keys, or null for none.
void serialize_online_config(json::TextWriter& writer, const std::optional<OnlineConfig>& config);

// null gives none; an object or the array of the three values gives the config. "now_unix" and "crl_first"
// are required, "run_budget_ms" missing or null gives none; an unknown key is refused.
json::Read<std::optional<OnlineConfig>> deserialize_online_config(json::Cursor& cursor);

}  // namespace dravik_qes_core::verify::online
