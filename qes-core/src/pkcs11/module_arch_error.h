// Why a module or child program cannot run beside this application.
#pragma once

#include <cstdint>
#include <string_view>

namespace dravik_qes_core::pkcs11 {

enum class ModuleArchError : std::uint8_t {
  ModuleArm64OnlyOnIntel = 0,
  RosettaMissing = 1,
  Module32BitOnly = 2,
  UnsupportedModule = 3,
  NoCommonArch = 4,
  RouteArchMismatch = 5,
};

// The kind's name ("NoCommonArch"), as log lines and Debug forms show it.
std::string_view module_arch_error_name(ModuleArchError e);

// The display text ("module is 32-bit only", ...).
std::string_view module_arch_error_text(ModuleArchError e);

}  // namespace dravik_qes_core::pkcs11
