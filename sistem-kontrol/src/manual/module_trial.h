// The trial of a manually chosen PKCS#11 module: path checks, the one-time trial approval, the listing and the approval.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "child/child_program_locator.h"
#include "manual/path_checks.h"
#include "manual/pending_pick.h"

namespace dravik_sistem_kontrol::manual {

struct ManualModuleOutcome {
  enum class Kind : std::uint8_t { Ok, NoToken, LoadFailed, RejectedPath };
  Kind kind = Kind::RejectedPath;
  std::size_t cert_count = 0;  // with Ok
  std::string message;         // with LoadFailed and RejectedPath
  bool operator==(const ManualModuleOutcome&) const = default;
};

inline constexpr const char* kNoPickText =
    "Önce \"Kart yazılımı dosyasını elle seç\" düğmesiyle bir dosya seçin.";
inline constexpr const char* kSettingsWriteText = "Ayar dosyası yazılamadı; kart yazılımı seçimi kaydedilemedi.";

// Runs on the blocking pool. `program` is the program started in the certificate-list child mode.
ManualModuleOutcome manual_module_trial(PendingManualPick& pick,
                                        const dravik_qes_core::child::ProgramLocator& program =
                                            dravik_qes_core::child::own_exe_locator());

// {"kind":"ok","certCount":n}, {"kind":"noToken"}, {"kind":"loadFailed"|"rejectedPath","message":...} as JSON text.
std::string manual_module_outcome_json(const ManualModuleOutcome& outcome);

}  // namespace dravik_sistem_kontrol::manual
