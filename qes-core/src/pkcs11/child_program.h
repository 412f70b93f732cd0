// Checks on the path of a child program before it is started.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "pkcs11/token_worker_error.h"

namespace dravik_qes_core::pkcs11 {

// What will be started: the program and whether it runs translated (an
// x86-64 program under Rosetta; never on this platform).
struct ChildLaunch {
  std::string program;
  bool runs_translated = false;
  bool operator==(const ChildLaunch&) const = default;
};

// The launch for an absolute program path, else DerParse
// "child program path must be absolute".
std::expected<ChildLaunch, pkcs11::TokenWorkerError> require_absolute_child_path(const std::string& path);

// As above, and ModuleArch(RouteArchMismatch) when bit 0 of the route's
// child_arch_flag differs from the launch's runs-translated mark.
std::expected<ChildLaunch, pkcs11::TokenWorkerError> checked_child_program(const std::string& path,
                                                                          std::uint8_t child_arch_flag);

}  // namespace dravik_qes_core::pkcs11
