// Why a verification child run gave no result, and the report that stands in for it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "verify/report.h"

namespace dravik_zozo_derez::verify_child {

enum class VerifyChildFailure : std::uint8_t { Spawn = 0, Deadline = 1, NoResult = 2, Malformed = 3, Cancelled = 4 };

// "Spawn", "Deadline", "NoResult", "Malformed", "Cancelled".
std::string_view verify_child_failure_name(VerifyChildFailure failure);

inline constexpr std::string_view kVerifyCancelledNote =
    "Doğrulama isteğiniz üzerine durduruldu; bu belge denetlenmedi. Bu sonuç, belgenin geçerli veya geçersiz "
    "olduğunu göstermez.";
inline constexpr std::string_view kVerifyLimitsNote =
    "Bu belge doğrulanamadı: doğrulama, belge için ayrılan bellek veya süre sınırı içinde tamamlanamadı ya da "
    "belge okunamadı. Bu sonuç, belgenin geçerli veya geçersiz olduğunu göstermez; belgede imza varsa, bu "
    "imzalar denetlenemedi. Doğrulamayı yeniden deneyebilir veya belgeyi size gönderen kişiden yeni bir kopya "
    "isteyebilirsiniz.";

// Logs the failure and gives its report: the stop note for Cancelled, the limits note for the others.
dravik_qes_core::verify::VerifyReport verify_child_failure_text(VerifyChildFailure failure);

}  // namespace dravik_zozo_derez::verify_child
