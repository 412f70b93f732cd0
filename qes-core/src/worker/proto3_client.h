// Protocol-3 session client: the long-lived signing session of a bulk run (one login, many signatures), with sticky failure.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "child/child_program_locator.h"
#include "pkcs11/records.h"
#include "worker/secret_bytes.h"
#include "worker/token_request.h"
#include "worker/token_worker.h"

namespace dravik_qes_core::worker {

struct Proto3Timeouts {
  std::chrono::milliseconds handshake{10000};
  std::chrono::milliseconds ready{10000};
  std::chrono::milliseconds login{60000};
  std::chrono::milliseconds sign{30000};
  std::chrono::milliseconds token_flags{12000};
  std::chrono::milliseconds end_reply{5000};
  std::chrono::milliseconds end_exit{5000};
};

// What a bulk run holds for its signatures. The operations are asynchronous:
// each runs on a thread of its own and calls `done` once, on that thread,
// after the session's state has been updated. One operation at a time.
class Proto3Signer {
 public:
  template <class T>
  using Done = std::move_only_function<void(WorkerResult<T>)>;

  virtual ~Proto3Signer() = default;
  // Resolves the certificate through the token worker, starts sealrunner and logs in. The PIN is wiped.
  virtual void login(SecretBytes pin, Done<void> done) = 0;
  // The signature bytes of the reply, unchanged.
  virtual void sign(std::vector<std::uint8_t> digest, Done<std::vector<std::uint8_t>> done) = 0;
  // Ends the session (never fails).
  virtual void end(std::move_only_function<void()> done) = 0;
  // The token's CK_TOKEN_INFO flags.
  virtual void token_flags(Done<std::uint64_t> done) = 0;
  // The flags of the latest failure that carried any; never cleared.
  virtual std::optional<std::uint64_t> last_error_flags() const = 0;
};

// Blocking forms for callers that run on a blocking-pool thread.
WorkerResult<void> proto3_login_wait(Proto3Signer& signer, SecretBytes pin);
WorkerResult<std::vector<std::uint8_t>> proto3_sign_wait(Proto3Signer& signer, std::vector<std::uint8_t> digest);
WorkerResult<std::uint64_t> proto3_token_flags_wait(Proto3Signer& signer);
void proto3_end_wait(Proto3Signer& signer);

// The copy of a session's failure that its caller gets, the first time and every later time: a module that
// failed to load and a failed card session read as a dead worker; every other failure is itself.
pkcs11::TokenWorkerError proto3_error_copy(const pkcs11::TokenWorkerError& error);

class Proto3Client final : public Proto3Signer {
 public:
  Proto3Client(TokenWorker& worker, pkcs11::CertInfo cert, bool confirm_final_try, Proto3Timeouts timeouts = {},
               child::ProgramLocator sealrunner = child::sealrunner_locator());
  // Dropping a live client closes the child's input without PROTO3_END; the
  // child is killed if it has not ended within the end_exit time.
  ~Proto3Client() override;
  Proto3Client(const Proto3Client&) = delete;
  Proto3Client& operator=(const Proto3Client&) = delete;

  void login(SecretBytes pin, Done<void> done) override;
  void sign(std::vector<std::uint8_t> digest, Done<std::vector<std::uint8_t>> done) override;
  void end(std::move_only_function<void()> done) override;
  void token_flags(Done<std::uint64_t> done) override;
  std::optional<std::uint64_t> last_error_flags() const override;

  struct Core;

 private:
  TokenWorker& worker_;
  std::shared_ptr<Core> core_;
};

}  // namespace dravik_qes_core::worker
