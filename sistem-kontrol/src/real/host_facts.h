// What the check knows about this computer and its two programs, and the
// architecture report of a card module judged against them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pkcs11/module_binary.h"
#include "real/check_env.h"

namespace dravik_sistem_kontrol::real {

using dravik_qes_core::pkcs11::ModuleBinary;

struct HostFacts {
  std::optional<ModuleBinary> own_exe;         // the desktop program's executable
  std::optional<ModuleBinary> sealrunner_exe;  // the signing child beside it
  bool rosetta = false;
  HostKind kind = HostKind::Other;
};

// The facts of this build: both executables read through their final paths
// (either none when it cannot be read), no Rosetta, the build's host kind.
HostFacts current_host_facts();

// Judges the module file at `path` for these facts: unreadable (code 3), the
// verdict against the own executable (or the host alone), then against the
// signing child, which must agree (else code 5).
ModuleArchReport module_arch_report(const HostFacts& facts, const std::string& path);

// "x86_64", "arm64", "arm64e", "x86", or "cpu-" and the machine number.
std::string arch_text(const dravik_qes_core::pkcs11::ModuleArch& arch);

// The names the rows print.
std::string_view host_kind_name(HostKind kind);               // "64-bit Linux", … "bu bilgisayar"
std::string_view module_arch_error_name_tr(ModuleArchError e);  // "yalnız 32-bit", …
std::string_view module_vendor_name(ModuleVendor vendor);     // "AKİS", … "elle seçilen kart yazılımı"

}  // namespace dravik_sistem_kontrol::real
