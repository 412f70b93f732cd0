/*
 * Runs one confined child per call and turns its output into a result or a failure. The two public
 * functions fill a RunPlan and parse the returned frame; run_child does the work between. It
 * spawns the child, hands pipe reading and writing to two threads, and loops on the frame channel,
 * answering fetch asks through the relay until a result, an error, the deadline or a cancel ends
 * the run. Each way out of the loop passes through the same teardown, which kills, joins and
 * reaps.
 */
#include "verify_child/child_run.h"

#include <algorithm>
#include <future>
#include <system_error>
#include <thread>

#include "logging/log.h"
#include "platform/pipe_io.h"
#include "platform/process.h"
#include "verify_child/child_io.h"
#include "verify_child/frame_channel.h"
#include "verify_child/pipe_thread_start.h"
#include "verify_child/run_limits.h"

namespace dravik_zozo_derez::verify_child {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a cancelled run may still take to end by itself. With 30 s left a cancel moves the
// deadline to 5 s from now; with 2 s left the deadline stays.
constexpr milliseconds kCancelGrace{5000};
// The longest single wait for a frame, so a cancel set meanwhile is noticed within about 100 ms.
constexpr milliseconds kLoopWake{100};

milliseconds until(Clock::time_point deadline) {
  const auto now = Clock::now();
  if (now >= deadline) return milliseconds(0);
  // Rounded up, so that a wait never ends just before the deadline and spins.
  return std::chrono::ceil<milliseconds>(deadline - now);
}

// The document and original are views: the caller's buffers must stay alive and unchanged until
// run_child returns.
struct RunPlan {
  ChildMode mode = ChildMode::Verify;
  Request request;
  std::string_view document;
  std::optional<std::string_view> original;
  std::uint64_t memory_limit = 0;
  milliseconds budget{0};
};

void log_spawn_failure(std::optional<int> code) {
  namespace logging = dravik_qes_core::logging;
  if (!logging::enabled(logging::Level::Warn, "dravik_zozo_derez::verify_child")) return;
  logging::emit(logging::Level::Warn, "dravik_zozo_derez::verify_child", "dogrulama cocugu sinirlanamadi",
                {{"code", code ? std::to_string(*code) : std::string()}});
}

// The result frame of the run (kind 11 in verify mode, 12 in scan mode), or why there is none. The child is
// ended, both pipe threads joined and the child reaped before this returns.
std::expected<Frame, VerifyChildFailure> run_child(const dravik_qes_core::child::ProgramLocator& locate,
                                                   const RunPlan& plan, const FetchRelay& relay,
                                                   const CancelFlag& cancel) {
  // A run cancelled beforehand ends here, without starting a process.
  if (cancel && cancel->load()) return std::unexpected(VerifyChildFailure::Cancelled);
  auto program = locate ? locate() : std::unexpected(dravik_qes_core::child::ChildProgramError{});
  if (!program) return std::unexpected(VerifyChildFailure::Spawn);

  const std::optional<std::uint64_t> limit =
      kAddressSpaceLimitApplies ? std::optional<std::uint64_t>(plan.memory_limit) : std::nullopt;
  // Spawned on this thread: the child's death signal follows the thread that started it.
  auto spawned = dravik_platform::spawn(verify_child_command(*program, limit));
  if (!spawned) {
    log_spawn_failure(spawned.error().os_error);
    return std::unexpected(VerifyChildFailure::Spawn);
  }
  dravik_platform::Child child = std::move(*spawned);
  dravik_platform::UniqueFd to_child = child.take_stdin();
  dravik_platform::UniqueFd from_child = child.take_stdout();
  // The child is already running at this point, so it must be killed and reaped before the early
  // return.
  if (!to_child || !from_child) {
    child.kill_group();
    (void)child.reap_within(std::chrono::hours(24));
    return std::unexpected(VerifyChildFailure::Spawn);
  }
  const std::size_t sending = plan.document.size() + (plan.original ? plan.original->size() : 0);
  dravik_platform::widen_pipe(to_child.get(), sending);
  // The budget starts after the spawn, so locating and starting the program does not use it up.
  Clock::time_point deadline = Clock::now() + plan.budget;

  auto [sender, receiver] = frame_channel();
  std::promise<std::optional<dravik_platform::UniqueFd>> hand_back;
  std::future<std::optional<dravik_platform::UniqueFd>> handed = hand_back.get_future();
  const ChildInput input{plan.request, plan.document, plan.original};
  // Pipe reads and writes can block, so they get their own threads and this one stays free to
  // watch the flag and the deadline.
  std::thread reader;
  std::thread writer;
  try {
    reader = start_pipe_thread(PipeThread::Reader,
                               [fd = std::move(from_child), mode = plan.mode, s = std::move(sender)]() mutable {
                                 read_child_frames(std::move(fd), mode, std::move(s));
                               });
    // The writer borrows `input` from this stack frame, which is why it must be joined before the
    // function returns.
    writer = start_pipe_thread(PipeThread::Writer, [fd = std::move(to_child), &input, p = std::move(hand_back)]() mutable {
      p.set_value(send_child_input(std::move(fd), input));
    });
  } catch (const std::system_error&) {
    // A thread that cannot be started ends the run abnormally, but never with the child still running or a
    // pipe thread left unjoined: the child goes first, so the reader that did start sees its pipe break.
    child.kill_group();
    // Still open here if the reader failed to start; if the writer failed, the handle already went
    // into its lambda and this does nothing.
    to_child.reset();
    from_child.reset();
    if (reader.joinable()) reader.join();
    { FrameReceiver gone = std::move(receiver); }
    (void)child.reap_within(std::chrono::hours(24));
    throw;
  }

  dravik_platform::UniqueFd answers;  // the child's standard input, once the writer handed it back
  bool have_answers = false;
  bool grace = false;
  std::uint32_t requests = 0;
  const std::uint8_t result_kind =
      static_cast<std::uint8_t>(plan.mode == ChildMode::Scan ? FrameKind::ScanFacts : FrameKind::Verified);

  auto loop = [&]() -> std::expected<Frame, VerifyChildFailure> {
    for (;;) {
      // Taken once per run: without the `grace` check each pass would push the cancel deadline on.
      // A result frame that arrives during the grace time is still returned as a success.
      if (!grace && cancel && cancel->load()) {
        deadline = std::min(deadline, Clock::now() + kCancelGrace);
        grace = true;
      }
      std::optional<FrameItem> item;
      const auto wait = receiver.receive_for(std::min(until(deadline), kLoopWake), item);
      if (wait == FrameReceiver::Wait::TimedOut) {
        // Most timeouts are just the 100 ms wake; only a used-up deadline ends the run, and
        // `grace` tells a cancel from a plain overrun.
        if (until(deadline).count() == 0) {
          return std::unexpected(grace ? VerifyChildFailure::Cancelled : VerifyChildFailure::Deadline);
        }
        continue;
      }
      if (wait == FrameReceiver::Wait::Ended) return std::unexpected(VerifyChildFailure::NoResult);
      if (!*item) {
        // A frame over its limit means the child broke the protocol; other read errors, such as a
        // pipe that ended early, count as no result.
        return std::unexpected((*item).error().kind == FrameError::Kind::OverLimit ? VerifyChildFailure::Malformed
                                                                                   : VerifyChildFailure::NoResult);
      }
      Frame frame = std::move(**item);
      if (frame.kind == static_cast<std::uint8_t>(FrameKind::FetchAsk)) {
        // Only the first ask waits for the writer, because a future gives its value once; later
        // asks reuse `answers`.
        if (!have_answers) {
          if (handed.wait_for(until(deadline)) != std::future_status::ready) {
            return std::unexpected(VerifyChildFailure::Deadline);
          }
          std::optional<dravik_platform::UniqueFd> back;
          try {
            back = handed.get();
          } catch (const std::future_error&) {
            back.reset();
          }
          if (!back) return std::unexpected(VerifyChildFailure::NoResult);
          answers = std::move(*back);
          have_answers = true;
        }
        const milliseconds remaining = until(deadline);
        if (remaining.count() == 0) return std::unexpected(VerifyChildFailure::Deadline);
        // The relay gets the number of this ask, starting at 1, and the time left in the run.
        // Without a relay, as in a scan, the answer is HostNotAllowed.
        ++requests;
        const RelayReply reply = relay ? relay(frame.payload, requests, remaining)
                                       : RelayReply{FrameKind::FetchError,
                                                    fetch_failure_payload(FetchFailure::HostNotAllowed)};
        if (!write_frame(answers.get(), static_cast<std::uint8_t>(reply.kind), reply.payload)) {
          return std::unexpected(VerifyChildFailure::NoResult);
        }
        continue;
      }
      // Only the result kind of this mode is accepted: a ScanFacts frame in a verification is
      // Malformed.
      if (frame.kind == result_kind) return frame;
      return std::unexpected(VerifyChildFailure::Malformed);
    }
  };
  auto outcome = loop();

  // The end of every run, in this order: the child and its group go, so both pipe threads see a broken
  // pipe and end; then the threads are joined and the child is reaped.
  child.kill_group();
  answers.reset();
  // Lets go of a handle the writer gave back but no ask collected, so it can close once the
  // writer's promise is gone too.
  handed = {};
  reader.join();
  writer.join();
  { FrameReceiver gone = std::move(receiver); }
  child.kill_group();
  (void)child.reap_within(std::chrono::hours(24));
  return outcome;
}

}  // namespace

milliseconds OnlineRun::budget_left(Clock::time_point now) const {
  // With a budget of 60000 ms and 45000 ms used, 15000 ms are left; at 60000 ms or more used the
  // result is 0, not a negative time.
  const auto used = std::chrono::duration_cast<milliseconds>(now - made_at);
  return used >= run_budget ? milliseconds(0) : run_budget - used;
}

std::expected<WireVerified, VerifyChildFailure> verify_child_run(std::string_view document,
                                                                 std::optional<std::string_view> original,
                                                                 const ChildRunSettings& settings,
                                                                 const CancelFlag& cancel) {
  const std::uint64_t total = document.size() + (original ? original->size() : 0);
  RunPlan plan;
  plan.mode = ChildMode::Verify;
  plan.document = document;
  plan.original = original;
  plan.memory_limit = verify_child_memory_limit(document, total);
  // What is left of the online budget goes on top of the time the document's size allows; offline
  // adds nothing.
  const milliseconds extra = settings.online ? settings.online->budget_left(Clock::now()) : milliseconds(0);
  plan.budget = verify_child_time_budget(document, total, extra);
  plan.request.has_original = original.has_value();
  if (settings.online) {
    OnlineConfig config;
    config.now_unix = settings.online->now_unix;
    config.crl_first = settings.online->crl_first;
    // Computed again, later than `extra`, so the child is given at most the online time that the
    // parent added to its own deadline.
    config.run_budget_ms = static_cast<std::uint64_t>(settings.online->budget_left(Clock::now()).count());
    plan.request.online = config;
  }
  auto frame = run_child(settings.program, plan, settings.relay, cancel);
  if (!frame) return std::unexpected(frame.error());
  // The payload comes from a process that handled an untrusted document, so one that does not
  // parse becomes a failure instead of a partial result.
  auto verified = read_wire_verified(frame->kind, frame->payload);
  if (!verified) return std::unexpected(VerifyChildFailure::Malformed);
  return std::move(*verified);
}

std::expected<ScanFacts, VerifyChildFailure> verify_child_scan_run(std::string_view pdf, const CancelFlag& cancel,
                                                                   const dravik_qes_core::child::ProgramLocator& program) {
  RunPlan plan;
  plan.mode = ChildMode::Scan;
  plan.document = pdf;
  plan.memory_limit = verify_child_memory_limit(pdf, pdf.size());
  plan.budget = scan_child_time_budget(pdf.size());
  plan.request.scan = true;
  // The empty relay means that a scan gets no network answers, whatever its child asks for.
  auto frame = run_child(program, plan, FetchRelay{}, cancel);
  if (!frame) return std::unexpected(frame.error());
  auto facts = read_scan_facts(frame->kind, frame->payload);
  if (!facts) return std::unexpected(VerifyChildFailure::Malformed);
  return std::move(*facts);
}

}  // namespace dravik_zozo_derez::verify_child
