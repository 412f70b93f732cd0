// ChildProgramError: why the program to start as a child could not be located.
#pragma once

#include <string>

namespace dravik_qes_core::child {

struct ChildProgramError {
  std::string text;
  bool operator==(const ChildProgramError&) const = default;
};

}  // namespace dravik_qes_core::child
