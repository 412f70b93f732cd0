// run_child_bounded over the platform's bounded wait, with the worker's log lines.
#include "child/bounded_child.h"

#include <cstring>

#include "logging/log.h"
#include "platform/bounded_wait.h"

namespace dravik_qes_core::child {

namespace {

// Maps the platform's bounded wait on a child to one of the four ChildRun outcomes, with a warning
// for each one except a normal exit. duration_text only words the limit for the time-out warning
// here.
constexpr std::string_view kTarget = "dravik_qes_core::worker";

}  // namespace

std::string duration_text(std::chrono::milliseconds d) {
  const auto ms = d.count();
  // Whole seconds leave first, zero included ("0s"), so the fraction built below has at least one
  // non-zero digit.
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
  if (ms < 1000) return std::to_string(ms) + "ms";
  std::string frac = std::to_string(ms % 1000);
  // The padding keeps the place value: 1050 ms leaves "50", padded to "050" and trimmed to "05",
  // giving "1.05s" and not "1.5s".
  frac.insert(0, 3 - frac.size(), '0');
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  return std::to_string(ms / 1000) + "." + frac + "s";
}

ChildRun run_child_bounded(dravik_platform::Child& child, std::chrono::milliseconds limit, std::string_view label) {
  dravik_platform::BoundedWaitOptions options;
  options.limit = limit;
  options.keep_bytes = kChildOutputCap;
  options.poll_interval = std::chrono::milliseconds(50);
  auto run = dravik_platform::wait_bounded(child, options);

  switch (run.end) {
    case dravik_platform::BoundedWait::End::WaitFailed:
      logging::warn(kTarget, "subprocess {} wait failed: {}", label, std::strerror(run.wait_error));
      return ChildRun{ChildRun::WaitFailed{}};
    case dravik_platform::BoundedWait::End::TimedOut:
      logging::warn(kTarget,
                    "subprocess {} exceeded {} without exiting — killing it (likely blocked in a native PKCS#11 "
                    "call, e.g. no reader present or the token was removed mid-call)",
                    label, duration_text(limit));
      return ChildRun{ChildRun::TimedOut{std::move(run.out.bytes), std::move(run.err.bytes)}};
    case dravik_platform::BoundedWait::End::Exited: break;
  }
  // Reached only after an exit, so a timed-out child keeps its TimedOut outcome however much it
  // wrote. Overflow on stderr does not change the outcome.
  if (run.out.overflowed) {
    logging::warn(kTarget, "subprocess {} wrote more than {} bytes to stdout, discarding", label, kChildOutputCap);
    return ChildRun{ChildRun::OutputTooLarge{}};
  }
  return ChildRun{ChildRun::Exited{std::move(run.out.bytes), std::move(run.err.bytes), run.status}};
}

}  // namespace dravik_qes_core::child
