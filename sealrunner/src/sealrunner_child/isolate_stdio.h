// isolate_stdio: the protocol's private copies of standard input and output, with fd 0 on the null device and fd 1 on standard error.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace dravik_qes_core::sealrunner_child {

struct ProtocolStdio {
  dravik_platform::UniqueFd in;
  dravik_platform::UniqueFd out;
};

struct IsolationFailure {
  std::string step;  // "standard handles", "dup stdin", "dup stdout", "open NUL", "stdin to NUL", "stdout to stderr"
  std::optional<dravik_platform::UniqueFd> out;  // a copy of the private output, once it exists
};

// After this, nothing in the process (the PKCS#11 module included) can read
// the protocol input or write to the protocol output except through the two
// private descriptors: fd 0 reads the null device and fd 1 writes to fd 2.
std::expected<ProtocolStdio, IsolationFailure> isolate_stdio();

}  // namespace dravik_qes_core::sealrunner_child
