// Why a signed file could not be saved, in the words every signing road uses: no room, no right to write,
// a read-only disk, a folder that went away.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dravik_zozo_derez::sign {

enum class SaveFailureCause : std::uint8_t { Other = 0, NoSpace, NoPermission, ReadOnly, Vanished };

// The cause behind the system's error number of a failed write, folder creation or rename.
SaveFailureCause save_failure_cause(int os_error);

// The cause as one clause without a closing full stop, as a bulk row shows it: "Hedef klasörde yeterli disk
// alanı yok"; for a cause not named, "İmzalı dosya yazılamadı".
std::string_view save_failure_reason(SaveFailureCause cause);

// The single and mobile roads' text: "İmzalı dosya yazılamadı." followed by the cause, when one is named.
std::string save_failure_text(int os_error);

}  // namespace dravik_zozo_derez::sign
