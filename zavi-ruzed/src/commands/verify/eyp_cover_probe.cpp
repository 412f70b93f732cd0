#include "commands/verify/eyp_cover_probe.h"

#include <pthread.h>

#include <atomic>
#include <future>
#include <memory>

namespace dravik_zozo_derez::commands::verify {
namespace {

using ProbeAnswer = std::expected<CoverPages, std::string>;

// Parser threads still reading. Each probe has its own, so a parse that never ends holds up only its own
// caller: the next cover letter is parsed all the same.
std::atomic<std::size_t> g_parsers_running{0};

struct ProbeWork {
  std::shared_ptr<const std::string> bytes;
  CoverPageReader reader;
  std::promise<ProbeAnswer> answer;
};

void* parser_main(void* arg) {
  std::unique_ptr<ProbeWork> work(static_cast<ProbeWork*>(arg));
  pthread_setname_np(pthread_self(), kCoverProbeThreadName);
  std::optional<ProbeAnswer> result;
  try {
    result = work->reader(*work->bytes);
  } catch (...) {
    // A parser that fails abnormally ends only this thread: the promise breaks and the waiter answers its text.
  }
  // Counted off before answering, so that a caller who saw this answer never still finds it counted.
  g_parsers_running.fetch_sub(1);
  if (result) {
    try {
      work->answer.set_value(std::move(*result));
    } catch (...) {
    }
  }
  return nullptr;
}

// Starts the detached parser thread; false when it could not be started (the work is then freed here).
bool start_parser(std::unique_ptr<ProbeWork>& work) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool started = pthread_attr_setstacksize(&attr, kCoverProbeStackBytes) == 0 &&
                 pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0;
  if (started) {
    pthread_t thread;
    started = pthread_create(&thread, &attr, parser_main, work.get()) == 0;
    if (started) work.release();  // the thread owns it now
  }
  pthread_attr_destroy(&attr);
  return started;
}

}  // namespace

std::size_t eyp_cover_parsers_running() { return g_parsers_running.load(); }

std::expected<CoverPages, std::string> eyp_cover_probe_job(std::shared_ptr<const std::string> bytes,
                                                           const CoverPageReader& reader) {
  if (!bytes) return std::unexpected(std::string(kCoverProbeFailedText));
  if (bytes->size() > kCoverLetterLimit) return std::unexpected(std::string(kCoverTooLargeText));

  auto work = std::make_unique<ProbeWork>(ProbeWork{std::move(bytes), reader, {}});
  std::future<ProbeAnswer> answer = work->answer.get_future();
  g_parsers_running.fetch_add(1);
  if (!start_parser(work)) {
    g_parsers_running.fetch_sub(1);
    return std::unexpected(std::string(kCoverProbeFailedText));
  }

  const auto deadline = std::chrono::steady_clock::now() + kCoverProbeWait;
  if (answer.wait_until(deadline) != std::future_status::ready) {
    return std::unexpected(std::string(kCoverProbeFailedText));
  }
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::unexpected(std::string(kCoverProbeFailedText));  // the thread ended without answering
  }
}

}  // namespace dravik_zozo_derez::commands::verify
