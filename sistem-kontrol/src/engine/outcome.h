// The engine's row of one step, its status, the remedy codes it may name and
// the row constructors every step builds its row with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/step_id.h"

namespace dravik_sistem_kontrol::engine {

// 2 and 3 count as failed for the prerequisite rule.
enum class StepStatus : std::uint8_t { Pass = 0, Warn = 1, Fail = 2, Skipped = 3 };

inline bool status_failed(StepStatus s) { return static_cast<std::uint8_t>(s) >= 2; }

// "pass", "warn", "fail", "skipped".
std::string_view step_status_json(StepStatus s);

// The 24 remedies, in table order (the remedy table holds their texts).
enum class RemedyCode : std::uint8_t {
  InternetYok = 0,
  AgEngeli,
  SistemSaati,
  SunucuYanitVermiyor,
  TsaErisilemiyor,
  IptalSunucusuErisilemiyor,
  KartServisiKapali,
  OkuyucuYok,
  KartTakiliDegil,
  SurucuYok,
  Surucu32Bit,
  SurucuYalnizArm,
  RosettaYok,
  RosettaGerekiyorGecici,
  SurucuMimariDesteklenmiyor,
  SurucuYuklenemedi,
  SurucuYanitVermiyor,
  SertifikaYok,
  SertifikaOkunamadi,
  SertifikaSuresiYaklasiyor,
  SertifikaSuresiDolmus,
  SertifikaTuruDesteklenmiyor,
  GuncellemeVar,
  GuncellemeSunucusuErisilemiyor,
};

inline constexpr std::size_t kRemedyCount = 24;

struct StepOutcome {
  CheckItemId id = CheckItemId::Internet;
  StepStatus status = StepStatus::Pass;
  std::string detail;                           // the Turkish sentence, never empty
  std::optional<std::string> raw;               // technical text
  std::uint64_t elapsed_ms = 0;                 // set when the engine finishes the row
  std::optional<std::string> from_previous_run;  // check time of the run that made a kept row
  std::optional<RemedyCode> remedy;

  bool operator==(const StepOutcome&) const = default;
};

StepOutcome outcome_pass(CheckItemId id, std::string_view text);
StepOutcome outcome_warn(CheckItemId id, RemedyCode remedy, std::string_view text);
StepOutcome outcome_fail(CheckItemId id, RemedyCode remedy, std::string_view text);
StepOutcome outcome_skipped(CheckItemId id, std::string_view text);

}  // namespace dravik_sistem_kontrol::engine
