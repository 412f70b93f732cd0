// The raw signing rate of a token through one protocol-3 session: start, one login, the digests signed one
// after another and each checked under the certificate, end. token-bench and bulk-bench measure it the same way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pkcs11/records.h"
#include "sign_proto/key_kind.h"
#include "worker/token_worker.h"

namespace dravik_bench {

struct SignRate {
  int count = 0;
  int verified = 0;
  double seconds = 0;
  std::string error;  // why the session did not start or log in; empty otherwise
  double per_second() const { return seconds > 0 ? count / seconds : 0; }
};

// The SHA-256 of "belge <i>": a distinct digest per signature.
std::vector<std::uint8_t> bench_digest(int i);

SignRate proto3_sign_rate(dravik_qes_core::worker::TokenWorker& worker, const dravik_qes_core::pkcs11::CertInfo& info,
                          const std::vector<std::uint8_t>& cert_der, dravik_qes_core::sign_proto::KeyKind kind,
                          const std::string& sealrunner, int count, const std::vector<std::uint8_t>& pin);

}  // namespace dravik_bench
