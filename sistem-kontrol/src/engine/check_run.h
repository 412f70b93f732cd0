// What one engine call works on and returns: the run's targets, and the
// record of a finished run that a later re-run starts from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/outcome.h"
#include "real/check_env.h"

namespace dravik_sistem_kontrol::engine {

// The timestamp target of a run: the product's proxy, a server the user
// configured, or none.
struct TsaDravikProxy {
  bool operator==(const TsaDravikProxy&) const = default;
};
struct TsaDirect {
  std::string url;
  bool operator==(const TsaDirect&) const = default;
};
struct TsaNotApplicable {
  bool operator==(const TsaNotApplicable&) const = default;
};
using TsaTarget = std::variant<TsaDravikProxy, TsaDirect, TsaNotApplicable>;

// The endpoints and platform facts of one run.
struct CheckTargets {
  std::string version;
  std::string web_domain;
  std::string web_root;    // "https://" + web_domain + "/"
  std::string health_url;  // "https://" + API host + "/health"
  std::string update_url;
  std::uint16_t port = 443;
  TsaTarget tsa = TsaNotApplicable{};
  bool edition_flag = false;
};

struct CheckRun {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> readers_snapshot;  // (listed, with a card)
  std::optional<std::uint64_t> cert_fingerprint;
  std::string check_time;
  std::vector<StepOutcome> rows;  // at most one per step, sorted by id
  std::string app_version;
  std::string platform_text;
  // Working fields of the timestamp and revocation step.
  std::vector<std::string> cert_revocation_hosts;
  real::RevocationProbe revocation_probe;
  std::uint64_t cert_unrecognised_hosts = 0;
  bool edition_flag = false;
};

// Replaces the row with the same id, or appends the row and sorts again.
void upsert_row(CheckRun& run, StepOutcome row);

// The row of `id`, or none.
const StepOutcome* find_row(const CheckRun& run, CheckItemId id);

}  // namespace dravik_sistem_kontrol::engine
