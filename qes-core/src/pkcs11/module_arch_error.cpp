// Why a module or child program cannot run beside this application.
#include "pkcs11/module_arch_error.h"

namespace dravik_qes_core::pkcs11 {

// Turns a ModuleArchError into fixed text, either its identifier or a readable phrase. Both
// switches list every enumerator without a default, which lets a compiler warn when a new one is
// not handled. The returned views point at string literals and stay valid for the whole run.
std::string_view module_arch_error_name(ModuleArchError e) {
  switch (e) {
    case ModuleArchError::ModuleArm64OnlyOnIntel: return "ModuleArm64OnlyOnIntel";
    case ModuleArchError::RosettaMissing: return "RosettaMissing";
    case ModuleArchError::Module32BitOnly: return "Module32BitOnly";
    case ModuleArchError::UnsupportedModule: return "UnsupportedModule";
    case ModuleArchError::NoCommonArch: return "NoCommonArch";
    case ModuleArchError::RouteArchMismatch: return "RouteArchMismatch";
  }
  // Reached only by a number that no enumerator has, such as a cast 6.
  return "UnsupportedModule";
}

std::string_view module_arch_error_text(ModuleArchError e) {
  switch (e) {
    case ModuleArchError::ModuleArm64OnlyOnIntel: return "module is arm64-only but this Mac is Intel";
    case ModuleArchError::RosettaMissing: return "module is x86_64-only and Rosetta is not installed";
    case ModuleArchError::Module32BitOnly: return "module is 32-bit only";
    case ModuleArchError::UnsupportedModule: return "module format or architecture is not supported on this host";
    case ModuleArchError::NoCommonArch: return "module and application binary share no architecture";
    case ModuleArchError::RouteArchMismatch:
      return "child architecture differs from the one the certificate was listed with";
  }
  // Same wording as UnsupportedModule, so name and text agree for such a value.
  return "module format or architecture is not supported on this host";
}

}  // namespace dravik_qes_core::pkcs11
