// The online context of one verification run and its per-thread slot: the fetcher that reaches the parent,
// the caches, the cancel flag, the request counters and budgets, and the switches for intermediate and
// timestamp-authority queries. An empty slot means the verification on this thread is offline.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "verify/online/cert_key.h"
#include "verify/online/online_cache.h"
#include "verify/online/revocation_fetcher.h"
#include "verify/report.h"

namespace dravik_qes_core::verify::online {

using OnlineClock = std::function<std::chrono::steady_clock::time_point()>;

inline constexpr std::uint32_t kChildRequestLimit = 200;
inline constexpr std::uint32_t kRunRequestLimit = 30;
inline constexpr std::size_t kFailureMemoLimit = 255;
inline constexpr std::chrono::seconds kCertificateBudget{8};
inline constexpr std::chrono::seconds kSingleFetchLimit{5};

// Failures remembered for CA and timestamp-authority certificates, by certificate key.
struct FailureMemo {
  std::mutex mutex;
  std::map<CertKey, RevocationUncheckedReason> reasons;
};

// Copies share every member that is behind a pointer; a run's copy gets a fresh `run_requests`.
struct OnlineContext {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::shared_ptr<RevocationFetcher> fetcher;
  std::shared_ptr<OnlineCache> cache = std::make_shared<OnlineCache>();
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::uint32_t>> child_requests = std::make_shared<std::atomic<std::uint32_t>>(0);
  std::shared_ptr<std::atomic<std::uint32_t>> run_requests = std::make_shared<std::atomic<std::uint32_t>>(0);
  std::shared_ptr<FailureMemo> failure_memo = std::make_shared<FailureMemo>();
  std::shared_ptr<const OnlineClock> clock =
      std::make_shared<const OnlineClock>([] { return std::chrono::steady_clock::now(); });
  std::int64_t now_unix = 0;
  bool crl_first = false;
  bool check_intermediates = false;
  bool check_timestamp_authorities = false;

  std::chrono::steady_clock::time_point now() const { return (*clock)(); }
};

// Both counters 0, an empty memo, no deadline, every switch off.
OnlineContext online_context_new(std::shared_ptr<RevocationFetcher> fetcher, std::shared_ptr<std::atomic<bool>> cancelled,
                                 std::int64_t now_unix);
// The run's deadline: the context's clock now plus `budget_ms` (saturating).
void online_context_set_deadline(OnlineContext& context, std::uint64_t budget_ms);
// A copy for one run: every shared member shared, `run_requests` fresh.
OnlineContext online_context_for_run(const OnlineContext& context);

enum class BudgetAnswer : std::uint8_t { GoOn, Cancelled, LimitReached };
// Cancelled first, then the run's deadline, then the child's 200 and the run's 30 requests.
BudgetAnswer online_budget_check(const OnlineContext& context);

// The context installed on the calling thread, or null.
OnlineContext* online_context_current();
// Installs `context` (null empties the slot) and returns what the slot held before.
OnlineContext* online_context_install(OnlineContext* context);
// Puts back what online_context_install returned.
void online_context_restore(OnlineContext* previous);

// Installs a context for the life of the object and restores the slot afterwards, whatever happens between.
class OnlineContextInstalled {
 public:
  explicit OnlineContextInstalled(OnlineContext* context) : previous_(online_context_install(context)) {}
  ~OnlineContextInstalled() { online_context_restore(previous_); }
  OnlineContextInstalled(const OnlineContextInstalled&) = delete;
  OnlineContextInstalled& operator=(const OnlineContextInstalled&) = delete;

 private:
  OnlineContext* previous_;
};

// Empties the slot for the life of the object and restores it afterwards, whatever happens in between.
class OnlineContextSuspended {
 public:
  OnlineContextSuspended() : previous_(online_context_install(nullptr)) {}
  ~OnlineContextSuspended() { online_context_restore(previous_); }
  OnlineContextSuspended(const OnlineContextSuspended&) = delete;
  OnlineContextSuspended& operator=(const OnlineContextSuspended&) = delete;

 private:
  OnlineContext* previous_;
};

}  // namespace dravik_qes_core::verify::online
