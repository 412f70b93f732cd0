// Helpers of the bulk run that the per-file finish and the reveal share: the engine-failure code, the failure text and path equality.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bulk/error_codes.h"
#include "pades/error.h"

namespace dravik_zozo_derez::bulk {

// The code of a signing-engine failure. A failed self-check also sends one
// crash report "oz_denetim: <check code>" when crash reporting is on.
BulkErrorCode bulk_error_code(const dravik_qes_core::pades::PadesError& error);

// The code's message; after one or more timestamps it loses its trailing full
// stops and gains ". Belge yazılmadı. N zaman damgası kullanıldı.".
std::string bulk_failure_message(BulkErrorCode code, std::uint64_t timestamps_used);
// The same rule on any message text.
std::string with_timestamp_note(std::string_view message, std::uint64_t timestamps_used);
inline std::string bulk_failure_reason(BulkErrorCode code, std::uint64_t timestamps_used) {
  return bulk_failure_message(code, timestamps_used);
}

// True when both paths name the same place, component by component, without
// touching the disk: only "/" separates, repeated separators and a trailing one
// do not matter, "." components other than a leading one are dropped, ".." is
// kept as a name, names compare byte for byte. False when the first is absent.
bool same_path(const std::optional<std::string_view>& first, std::string_view second);

}  // namespace dravik_zozo_derez::bulk
