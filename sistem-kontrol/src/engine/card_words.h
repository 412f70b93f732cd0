// The short names under which the card-software rows show vendors, computers, architecture failures
// and module files. A module is named by its vendor and file extension, never by its folder.
#pragma once

#include <string>
#include <string_view>

#include "real/check_env.h"
#include "real/host_facts.h"

namespace dravik_sistem_kontrol::engine {

// The words themselves live with the host facts; these are their names in the card steps.
// 0 "AKİS" … 4 "EGM-SM", 5 "elle seçilen kart yazılımı".
inline std::string_view vendor_name(real::ModuleVendor vendor) { return real::module_vendor_name(vendor); }
// "Intel Mac", "Apple Silicon Mac", "64-bit Windows", "64-bit Linux", "ARM Linux", "bu bilgisayar".
inline std::string_view host_name(real::HostKind kind) { return real::host_kind_name(kind); }
// The word of a module-architecture failure in raw texts ("yalnız 32-bit", …).
inline std::string_view arch_reason_word(real::ModuleArchError reason) { return real::module_arch_error_name_tr(reason); }

// The vendor name and, when the file name has a short alphanumeric extension, " (.ext)" in lower case.
std::string module_label(std::string_view path, real::ModuleVendor vendor);

// A SafeNet eToken or IDPrime module (an "eToken.framework" component, or one of its library names).
bool is_safenet_module(std::string_view path);

}  // namespace dravik_sistem_kontrol::engine
