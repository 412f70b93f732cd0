// ASiC containers: an ASiC-S container with one CAdES signature over one data file is verified; the other
// shapes are refused with a note.
#pragma once

#include <string_view>

#include "verify/report.h"
#include "verify/verify_context.h"

namespace dravik_qes_core::verify {

inline constexpr std::uint64_t kAsicMaxEntries = 4096;
inline constexpr std::uint64_t kAsicMaxBytes = 536870912;

bool is_asic_cades_signature_name(std::string_view name);
bool is_asic_xades_signature_name(std::string_view name);
bool is_asic_data_name(std::string_view name);

VerifyReport verify_asic(std::string_view container, const VerifyContext& context);

}  // namespace dravik_qes_core::verify
