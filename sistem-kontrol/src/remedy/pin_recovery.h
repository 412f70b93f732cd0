// The help on a locked PIN that the system-check window shows: heading, three
// paragraphs and the steps of each certificate provider or group.
#pragma once

#include <string>
#include <vector>

#include "json/strict.h"

namespace dravik_sistem_kontrol::remedy {

struct PinRecoveryEntry {
  std::string name;
  std::vector<std::string> steps;
};

struct PinRecovery {
  std::string title;
  std::vector<std::string> intro;
  std::vector<PinRecoveryEntry> entries;
};

// The fixed content: seven entries, the providers first, then mobile signing and the rest.
const PinRecovery& pin_recovery_help();

// Writes the member "pinRecovery": {"title","intro":[...],"entries":[{"name","steps":[...]}...]}.
void serialize_pin_recovery(dravik_qes_core::json::Value& object, const PinRecovery& help);

}  // namespace dravik_sistem_kontrol::remedy
