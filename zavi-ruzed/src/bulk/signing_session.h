// SigningSession: the bulk run's protocol-3 signing session, its callbacks turned into awaitable results on the runtime.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "bulk/error_codes.h"
#include "worker/proto3_client.h"

namespace dravik_zozo_derez::bulk {

// A failed signature: the token's own failure, or one that already names its code.
using SignFailure = std::variant<dravik_qes_core::pkcs11::TokenWorkerError, BulkErrorCode>;

// The code of a failed signature.
BulkErrorCode sign_failure_code(const SignFailure& failure);

class SigningSession {
 public:
  explicit SigningSession(std::shared_ptr<dravik_qes_core::worker::Proto3Signer> signer)
      : signer_(std::move(signer)) {}

  // Starts the child and logs in; the PIN is wiped by the signer.
  asio::awaitable<dravik_qes_core::worker::WorkerResult<void>> open(dravik_qes_core::worker::SecretBytes pin);
  // The raw signature over a 32-, 48- or 64-byte digest.
  asio::awaitable<std::expected<std::vector<std::uint8_t>, SignFailure>> sign_digest(
      std::span<const std::uint8_t> digest);
  // The card's token flags read again through the open session.
  asio::awaitable<dravik_qes_core::worker::WorkerResult<std::uint64_t>> token_flags();
  // Ends the child; never fails.
  asio::awaitable<void> shut();
  // The token flags the session last received, or none.
  std::optional<std::uint64_t> last_token_flags() const { return signer_->last_error_flags(); }

 private:
  std::shared_ptr<dravik_qes_core::worker::Proto3Signer> signer_;
};

}  // namespace dravik_zozo_derez::bulk
