/*
 * Creates online contexts, checks them against their limits and keeps the calling thread's current
 * one. A run works on a copy with its own request counter, while the cache, cancel flag, child
 * counter and failure memo stay shared through their pointers. The slot holds a bare pointer, so
 * an installed context has to outlive its stay there, until the previous pointer is put back.
 */
#include "verify/online/online_context.h"

#include <limits>

namespace dravik_qes_core::verify::online {
namespace {

thread_local OnlineContext* t_context = nullptr;

}  // namespace

OnlineContext online_context_new(std::shared_ptr<RevocationFetcher> fetcher, std::shared_ptr<std::atomic<bool>> cancelled,
                                 std::int64_t now_unix) {
  OnlineContext context;
  context.fetcher = std::move(fetcher);
  // A null flag leaves the context's own default flag, initially false, in place.
  if (cancelled) context.cancelled = std::move(cancelled);
  context.now_unix = now_unix;
  return context;
}

void online_context_set_deadline(OnlineContext& context, std::uint64_t budget_ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point now = context.now();
  // Cutting the budget to the milliseconds left before the clock's largest time point keeps the
  // addition below from overflowing.
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now).count();
  const std::uint64_t capped = std::min<std::uint64_t>(budget_ms, static_cast<std::uint64_t>(room));
  context.deadline = now + std::chrono::milliseconds(static_cast<std::int64_t>(capped));
}

OnlineContext online_context_for_run(const OnlineContext& context) {
  OnlineContext run = context;
  run.run_requests = std::make_shared<std::atomic<std::uint32_t>>(0);
  return run;
}

BudgetAnswer online_budget_check(const OnlineContext& context) {
  if (context.cancelled && context.cancelled->load()) return BudgetAnswer::Cancelled;
  if (context.deadline && context.now() >= *context.deadline) return BudgetAnswer::LimitReached;
  // Equality already stops: with 30 requests counted for the run, a 31st gets LimitReached.
  if (context.child_requests->load() >= kChildRequestLimit || context.run_requests->load() >= kRunRequestLimit) {
    return BudgetAnswer::LimitReached;
  }
  return BudgetAnswer::GoOn;
}

OnlineContext* online_context_current() { return t_context; }

OnlineContext* online_context_install(OnlineContext* context) {
  OnlineContext* previous = t_context;
  t_context = context;
  return previous;
}

void online_context_restore(OnlineContext* previous) { t_context = previous; }

}  // namespace dravik_qes_core::verify::online
