/*
 * Measures how fast a token signs when one session serves a whole batch. The digests are built
 * before the clock starts; then login, signing, checking and session end are all timed. A failed
 * login ends the run early with an error text.
 */
#include "proto3_rate.h"

#include <chrono>

#include "app_dirs/digest.h"
#include "child/child_program_locator.h"
#include "worker/proto3_client.h"
#include "worker/signature_check.h"

namespace dravik_bench {

namespace wk = dravik_qes_core::worker;

std::vector<std::uint8_t> bench_digest(int i) {
  const std::string text = "belge " + std::to_string(i);
  const auto hex = dravik_qes_core::app_dirs::sha256_hex(std::string_view(text));
  std::vector<std::uint8_t> d;
  // Each pair of hex digits becomes one byte, "0a" giving 10, so the 64 digits yield 32 bytes.
  for (std::size_t k = 0; k + 1 < hex.size(); k += 2) {
    d.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(k, 2), nullptr, 16)));
  }
  return d;
}

SignRate proto3_sign_rate(wk::TokenWorker& worker, const dravik_qes_core::pkcs11::CertInfo& info,
                          const std::vector<std::uint8_t>& cert_der, dravik_qes_core::sign_proto::KeyKind kind,
                          const std::string& sealrunner, int count, const std::vector<std::uint8_t>& pin) {
  std::vector<std::vector<std::uint8_t>> digests;
  for (int i = 0; i < count; ++i) digests.push_back(bench_digest(i));
  SignRate rate;
  rate.count = count;
  const auto start = std::chrono::steady_clock::now();
  {
    // The inner block destroys the client before the clock is read, so its teardown counts too.
    wk::Proto3Client client(worker, info, false, {}, dravik_qes_core::child::fixed_program(sealrunner));
    auto login = wk::proto3_login_wait(client, wk::SecretBytes(pin));
    if (!login) {
      rate.error = "login failed: " + dravik_qes_core::pkcs11::token_worker_error_text(login.error());
      return rate;
    }
    for (const auto& d : digests) {
      auto sig = wk::proto3_sign_wait(client, d);
      // A digest that fails to sign or verify is only left uncounted; the loop goes on.
      if (sig && wk::verify_card_signature(cert_der, kind, d, *sig)) ++rate.verified;
    }
    wk::proto3_end_wait(client);
  }
  rate.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return rate;
}

}  // namespace dravik_bench
