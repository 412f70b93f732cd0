// The context of one verification call: the trusted anchors and the validation time.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "pades/input_digests.h"
#include "x509/cert_readers.h"

namespace dravik_qes_core::verify {

struct VerifyContext {
  // The built-in anchors in their own order, then the caller's extra roots in the caller's order.
  std::vector<x509::Der> anchors;
  // The validation time, Unix seconds given by the caller; verification never reads the clock.
  std::int64_t now = 0;
  // SHA-256 states the caller took over the first bytes of the very bytes being verified (each over its `len`
  // bytes), as the step that has just appended to a file it read holds them: a signature's range that starts with
  // such a prefix goes on from the state. Empty: every range is read.
  std::span<const pades::InputDigests> known_prefixes;
};

}  // namespace dravik_qes_core::verify
