/*
 * Each operation packs its signer call into a lambda that takes a completion callback, and a
 * shared helper starts it and waits for the result. Ending the session follows the same path
 * without the helper. Failures come back as values, and a failed signature is translated to a bulk
 * code in a separate step.
 */
#include "bulk/signing_session.h"

#include <utility>

#include <asio/async_result.hpp>
#include <asio/associated_executor.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace dravik_zozo_derez::bulk {
namespace {

namespace worker = dravik_qes_core::worker;

// The session outlives every operation it starts (the run owns both), so the
// signer is lent by pointer. Starts an operation of the signer and resumes the awaiting task on its own
// executor when the signer's thread calls back; no runtime thread blocks.
// (g++ 12 mishandles temporaries inside a co_await operand: every operand is a named value.)
template <class R, class Start>
asio::awaitable<R> await_signer(Start start) {
  // Taken before the operation starts, since the callback runs outside this coroutine and needs to
  // know where to resume it.
  auto ex = co_await asio::this_coro::executor;
  // The completion handler can only be moved and must be called once, so each lambda is mutable
  // and passes it on by move.
  auto initiation = [ex, start = std::move(start)](auto handler) mutable {
    start([ex, handler = std::move(handler)](R result) mutable {
      // post never runs the handler inside the call, so the coroutine is not resumed within the
      // signer's callback, even if that callback comes at once.
      asio::post(ex, [handler = std::move(handler), result = std::move(result)]() mutable {
        std::move(handler)(std::move(result));
      });
    });
  };
  auto op = asio::async_initiate<decltype(asio::use_awaitable), void(R)>(std::move(initiation), asio::use_awaitable);
  R result = co_await std::move(op);
  co_return result;
}

}  // namespace

BulkErrorCode sign_failure_code(const SignFailure& failure) {
  if (const auto* code = std::get_if<BulkErrorCode>(&failure)) return *code;
  return bulk_code_for_worker_error(std::get<dravik_qes_core::pkcs11::TokenWorkerError>(failure));
}

asio::awaitable<worker::WorkerResult<void>> SigningSession::open(worker::SecretBytes pin) {
  // The PIN is moved into the lambda and from there to the signer, so no second copy stays in this
  // coroutine.
  auto start = [signer = signer_.get(), pin = std::move(pin)](auto done) mutable {
    signer->login(std::move(pin), std::move(done));
  };
  auto op = await_signer<worker::WorkerResult<void>>(std::move(start));
  worker::WorkerResult<void> result = co_await std::move(op);
  co_return result;
}

asio::awaitable<std::expected<std::vector<std::uint8_t>, SignFailure>> SigningSession::sign_digest(
    std::span<const std::uint8_t> digest) {
  // The span only borrows the caller's bytes; the signer gets a vector of its own.
  auto start = [signer = signer_.get(), copy = std::vector<std::uint8_t>(digest.begin(), digest.end())](auto done) mutable {
    signer->sign(std::move(copy), std::move(done));
  };
  auto op = await_signer<worker::WorkerResult<std::vector<std::uint8_t>>>(std::move(start));
  worker::WorkerResult<std::vector<std::uint8_t>> result = co_await std::move(op);
  if (!result) co_return std::unexpected(SignFailure(std::move(result.error())));
  co_return std::move(*result);
}

asio::awaitable<worker::WorkerResult<std::uint64_t>> SigningSession::token_flags() {
  auto start = [signer = signer_.get()](auto done) mutable { signer->token_flags(std::move(done)); };
  auto op = await_signer<worker::WorkerResult<std::uint64_t>>(std::move(start));
  worker::WorkerResult<std::uint64_t> result = co_await std::move(op);
  co_return result;
}

asio::awaitable<void> SigningSession::shut() {
  auto ex = co_await asio::this_coro::executor;
  // The end callback carries no value, so await_signer, which expects a result of type R, does not
  // fit; hence the void() signature.
  auto initiation = [signer = signer_.get(), ex](auto handler) mutable {
    signer->end([ex, handler = std::move(handler)]() mutable {
      asio::post(ex, [handler = std::move(handler)]() mutable { std::move(handler)(); });
    });
  };
  auto op = asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiation), asio::use_awaitable);
  co_await std::move(op);
}

}  // namespace dravik_zozo_derez::bulk
