/*
 * Sends the request from the calling coroutine and moves only the wait for its reply to a blocking
 * job.
 */
#include "bulk/token_flags_reply.h"

#include <memory>

#include "runtime/runtime.h"
#include "worker/token_worker.h"

namespace dravik_zozo_derez::bulk {

namespace wk = dravik_qes_core::worker;
namespace pk = dravik_qes_core::pkcs11;

asio::awaitable<wk::WorkerResult<wk::TokenFlagsReply>> request_token_flags(runtime::Runtime& rt,
                                                                          const wk::TokenSender& worker,
                                                                          std::string thumbprint) {
  // Shared with the job, so the pending reply stays alive until the wait has returned.
  auto pending = std::make_shared<wk::PendingReply<wk::TokenFlagsReply>>(wk::token_worker_flags_request(worker, thumbprint));
  auto job = [pending] { return pending->wait(); };
  auto outcome = co_await runtime::spawn_blocking(rt, std::move(job));
  // This covers a failure of the job itself; the worker's own error passes through unchanged
  // below.
  if (!outcome) co_return std::unexpected(pk::TokenWorkerError(pk::TokenWorkerError::WorkerDead{}));
  co_return std::move(*outcome);
}

}  // namespace dravik_zozo_derez::bulk
