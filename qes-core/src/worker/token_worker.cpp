// TokenWorker: the handle that starts the token worker thread on first use and carries requests to it.
#include "worker/token_worker.h"

#include <openssl/crypto.h>
#include <pthread.h>

#include <system_error>
#include <thread>

#include "app_dirs/config.h"
#include "logging/log.h"

namespace dravik_qes_core::worker {

namespace {

template <class T, class Build>
PendingReply<T> send_request(const TokenSender& sender, Build build) {
  auto [tx, rx] = OneShot<WorkerResult<T>>::make();
  TokenRequest request{build(std::move(tx))};
  // On a closed channel the request, and with it the reply slot, is dropped here.
  TokenSender copy = sender;
  (void)copy.send(std::move(request));
  return PendingReply<T>(std::move(rx));
}

}  // namespace

TokenWorker::TokenWorker(TokenWorkerConfig config) : config_(std::move(config)) {}

TokenSender TokenWorker::sender() {
  std::lock_guard lock(mutex_);
  if (sender_) return *sender_;

  app_dirs::pending_module_trial();
  auto [tx, rx] = Channel<TokenRequest>::make();
  try {
    std::thread thread([rx = std::move(rx), config = config_]() mutable {
      token_worker_loop(std::move(rx), config);
      // The thread is detached and may still be ending when the process exits: hand back
      // OpenSSL's per-thread state (its error queue) now rather than in a thread-exit hook.
      OPENSSL_thread_stop();
    });
    pthread_setname_np(thread.native_handle(), "pkcs11-worker");
    thread.detach();
  } catch (const std::system_error& e) {
    logging::error("dravik_qes_core::worker", "pkcs11-worker thread could not be started: {}", e.what());
    // `rx` went with the failed start: this sender's requests are refused at once.
    return tx;
  }
  sender_ = tx;
  return tx;
}

PendingReply<std::vector<pkcs11::CertInfo>> token_worker_request(const TokenSender& sender) {
  return send_request<std::vector<pkcs11::CertInfo>>(
      sender, [](auto tx) { return TokenRequest::ListCerts{std::move(tx)}; });
}

PendingReply<TokenFlagsReply> token_worker_flags_request(const TokenSender& sender, const std::string& thumbprint) {
  return send_request<TokenFlagsReply>(
      sender, [&](auto tx) { return TokenRequest::TokenFlags{thumbprint, std::move(tx)}; });
}

PendingReply<std::vector<std::uint8_t>> token_worker_sign_request(const TokenSender& sender,
                                                                  const pkcs11::CertInfo& cert, SecretBytes pin,
                                                                  std::vector<std::uint8_t> digest) {
  return send_request<std::vector<std::uint8_t>>(sender, [&](auto tx) {
    return TokenRequest::Sign{cert_info_clone(cert), std::move(pin), std::move(digest), std::move(tx)};
  });
}

PendingReply<SigningTarget> token_worker_resolve_request(const TokenSender& sender, const pkcs11::CertInfo& cert) {
  return send_request<SigningTarget>(
      sender, [&](auto tx) { return TokenRequest::Resolve{cert_info_clone(cert), std::move(tx)}; });
}

PendingReply<std::vector<ModuleListing>> token_worker_module_report(const TokenSender& sender) {
  return send_request<std::vector<ModuleListing>>(
      sender, [](auto tx) { return TokenRequest::ModuleReport{std::move(tx)}; });
}

}  // namespace dravik_qes_core::worker
