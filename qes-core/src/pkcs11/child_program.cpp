// Checks on the path of a child program before it is started.
#include "pkcs11/child_program.h"

#include "pkcs11/gate.h"
#include "pkcs11/module_path.h"

namespace dravik_qes_core::pkcs11 {

// Turns a program path into a launch description, refusing a path that is not absolute and, in
// checked_child_program, a route whose architecture flag does not fit.
std::expected<ChildLaunch, TokenWorkerError> require_absolute_child_path(const std::string& path) {
  if (!module_path_absolute(path, kGatePlatform)) {
    return std::unexpected(TokenWorkerError::DerParse{"child program path must be absolute"});
  }
  return ChildLaunch{path, false};
}

std::expected<ChildLaunch, TokenWorkerError> checked_child_program(const std::string& path,
                                                                  std::uint8_t child_arch_flag) {
  auto launch = require_absolute_child_path(path);
  if (!launch) return launch;
  // The launch is marked as not translated, so flags 0 and 2 pass while 1 and 3 are refused;
  // higher bits are ignored.
  if (((child_arch_flag & 1) != 0) != launch->runs_translated) {
    return std::unexpected(TokenWorkerError::ModuleArch{pkcs11::ModuleArchError::RouteArchMismatch});
  }
  return launch;
}

}  // namespace dravik_qes_core::pkcs11
