// TokenWorker: the handle that starts the token worker thread on first use and carries requests to it.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pkcs11/records.h"
#include "worker/token_request.h"
#include "worker/token_worker_loop.h"

namespace dravik_qes_core::worker {

// A reply still to come. Closed without a reply (the worker is gone or dropped
// the request) it reads as WorkerDead.
template <class T>
class PendingReply {
 public:
  using Result = WorkerResult<T>;
  explicit PendingReply(typename OneShot<Result>::Receiver rx) : rx_(std::move(rx)) {}

  // Blocks the calling thread until the reply is there.
  Result wait() { return or_dead(rx_.wait()); }

  // Calls `done` once with the reply, on the worker thread (or here when it
  // has already arrived). The caller's task waits without holding a thread.
  void on_ready(std::move_only_function<void(Result)> done) {
    rx_.on_ready([done = std::move(done)](std::optional<Result> r) mutable { done(or_dead(std::move(r))); });
  }

 private:
  static Result or_dead(std::optional<Result> r) {
    if (r) return std::move(*r);
    return std::unexpected(pkcs11::TokenWorkerError(pkcs11::TokenWorkerError::WorkerDead{}));
  }
  typename OneShot<Result>::Receiver rx_;
};

class TokenWorker {
 public:
  explicit TokenWorker(TokenWorkerConfig config = default_token_worker_config());
  TokenWorker(const TokenWorker&) = delete;
  TokenWorker& operator=(const TokenWorker&) = delete;

  // token_worker_sender: a clone of the channel's sending end. The first call
  // clears an expired module trial and starts the "pkcs11-worker" thread;
  // concurrent first callers wait for that start. If the thread cannot be
  // started, the answer is a sender whose requests all get WorkerDead, and the
  // next call tries again.
  TokenSender sender();

  // The signing child this worker starts; a run that talks to the card through its own session starts the same.
  const child::ProgramLocator& sealrunner_program() const { return config_.sealrunner_program; }

 private:
  std::mutex mutex_;
  std::optional<TokenSender> sender_;
  TokenWorkerConfig config_;
};

inline TokenSender token_worker_sender(TokenWorker& worker) { return worker.sender(); }

// Puts a request with a new reply slot into the channel. A closed channel
// drops it at once, so its reply reads WorkerDead without waiting.
PendingReply<std::vector<pkcs11::CertInfo>> token_worker_request(const TokenSender& sender);
PendingReply<TokenFlagsReply> token_worker_flags_request(const TokenSender& sender, const std::string& thumbprint);
PendingReply<std::vector<std::uint8_t>> token_worker_sign_request(const TokenSender& sender,
                                                                  const pkcs11::CertInfo& cert, SecretBytes pin,
                                                                  std::vector<std::uint8_t> digest);
PendingReply<SigningTarget> token_worker_resolve_request(const TokenSender& sender, const pkcs11::CertInfo& cert);

// The ModuleReport reply is never an error; WorkerDead stands for a gone worker.
PendingReply<std::vector<ModuleListing>> token_worker_module_report(const TokenSender& sender);

// A deep copy of the record.
inline pkcs11::CertInfo cert_info_clone(const pkcs11::CertInfo& info) { return info; }

}  // namespace dravik_qes_core::worker
