// Host facts and the module architecture report.
#include "real/host_facts.h"

#include <array>

#include "child/child_paths.h"

namespace dravik_sistem_kontrol::real {

namespace {

using dravik_qes_core::pkcs11::ArchKind;
using dravik_qes_core::pkcs11::ArchVerdict;

// Folds a path that was not found and a file that could not be read into the same empty result,
// which module_arch_report takes as no executable to compare with.
std::optional<ModuleBinary> read_facts(const std::expected<std::string, dravik_qes_core::child::ChildProgramError>& path) {
  if (!path) return std::nullopt;
  auto facts = dravik_qes_core::pkcs11::read_module_file(*path);
  if (!facts) return std::nullopt;
  return *facts;
}

}  // namespace

HostFacts current_host_facts() {
  HostFacts f;
  // Both paths are final: the own-executable link resolved, the child beside it.
  f.own_exe = read_facts(dravik_qes_core::child::own_exe_for_child());
  f.sealrunner_exe = read_facts(dravik_qes_core::child::sealrunner_path());
  f.rosetta = false;
  f.kind = dravik_qes_core::pkcs11::current_host_kind();
  return f;
}

std::string arch_text(const dravik_qes_core::pkcs11::ModuleArch& arch) {
  switch (arch.kind) {
    case ArchKind::X86_64: return "x86_64";
    case ArchKind::Arm64: return "arm64";
    case ArchKind::Arm64e: return "arm64e";
    case ArchKind::X86: return "x86";
    case ArchKind::Other: break;
  }
  // Keeps an unnamed machine visible by its number: machine 40 gives "cpu-40".
  return "cpu-" + std::to_string(arch.machine);
}

ModuleArchReport module_arch_report(const HostFacts& facts, const std::string& path) {
  auto module = dravik_qes_core::pkcs11::read_module_file(path);
  // Sets incompatible as well as unreadable, so a caller that tests only the first flag still
  // turns the module down. The architecture list stays empty.
  if (!module) return ModuleArchReport{{}, true, ModuleArchError::UnsupportedModule, true};
  ModuleArchReport report;
  for (const auto& a : module->archs) report.archs.push_back(arch_text(a));
  // An unreadable own executable does not fail the module; the check then rests on host and module
  // alone. The code is kept even for a compatible verdict, because it is compared again below.
  const ArchVerdict first =
      facts.own_exe ? dravik_qes_core::pkcs11::module_arch_supported_pair(facts.kind, facts.rosetta, *module, facts.own_exe->archs)
                    : dravik_qes_core::pkcs11::module_arch_matches_pair(facts.kind, facts.rosetta, *module);
  report.incompatible = first.incompatible;
  report.reason = first.code;
  // A refusal by the first verdict keeps its own reason, and without facts about the child the
  // first verdict stands.
  if (first.incompatible || !facts.sealrunner_exe) return report;
  const ArchVerdict child =
      dravik_qes_core::pkcs11::module_arch_supported_pair(facts.kind, facts.rosetta, *module, facts.sealrunner_exe->archs);
  // Two compatible verdicts with different codes also count as a mismatch. If the first is
  // compatible and the child's is NoCommonArch, the report says RouteArchMismatch, not the child's
  // code.
  if (child.incompatible || child.code != first.code) {
    report.incompatible = true;
    report.reason = ModuleArchError::RouteArchMismatch;
  }
  return report;
}

std::string_view host_kind_name(HostKind kind) {
  switch (kind) {
    case HostKind::MacIntel: return "Intel Mac";
    case HostKind::MacAppleSilicon: return "Apple Silicon Mac";
    case HostKind::Windows: return "64-bit Windows";
    case HostKind::LinuxX86_64: return "64-bit Linux";
    case HostKind::LinuxArm64: return "ARM Linux";
    case HostKind::Other: break;
  }
  // Reached by Other and by a value outside the enumeration.
  return "bu bilgisayar";
}

std::string_view module_arch_error_name_tr(ModuleArchError e) {
  switch (e) {
    case ModuleArchError::ModuleArm64OnlyOnIntel: return "yalnız Apple Silicon";
    case ModuleArchError::RosettaMissing: return "Rosetta gerekli ama yok";
    case ModuleArchError::Module32BitOnly: return "yalnız 32-bit";
    case ModuleArchError::UnsupportedModule: return "uyumsuz";
    case ModuleArchError::NoCommonArch: return "uygulama ile ortak mimari yok";
    case ModuleArchError::RouteArchMismatch: return "zozo bileşeni farklı mimaride";
  }
  return "uyumsuz";
}

std::string_view module_vendor_name(ModuleVendor vendor) {
  // The order must follow the ModuleVendor numbers, since the vendor is used as the index.
  static constexpr std::array<std::string_view, 6> names = {
      "AKİS", "E-Tuğra", "TürkTrust", "E-Güven", "EGM-SM", "elle seçilen kart yazılımı"};
  // An unknown number, such as 9, falls back to entry 5, the manually chosen module, instead of
  // reading past the array.
  return vendor < names.size() ? names[vendor] : names[kManualModuleVendor];
}

}  // namespace dravik_sistem_kontrol::real
