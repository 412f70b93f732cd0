// The context of one verification call: the trusted anchors and the validation time.
#pragma once

#include <cstdint>
#include <vector>

#include "x509/cert_readers.h"

namespace dravik_qes_core::verify {

struct VerifyContext {
  // The built-in anchors in their own order, then the caller's extra roots in the caller's order.
  std::vector<x509::Der> anchors;
  // The validation time, Unix seconds given by the caller; verification never reads the clock.
  std::int64_t now = 0;
};

}  // namespace dravik_qes_core::verify
