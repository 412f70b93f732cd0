// The desktop side of one verification child run: start the child under its limits, feed it the request
// and the inputs, relay its fetch requests, wait for its one result within the deadline or the cancel grace,
// and always end it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>

#include "child/child_program_locator.h"
#include "verify_child/cancel_slot.h"
#include "verify_child/frame.h"
#include "verify_child/messages.h"
#include "verify_child/relay_reply.h"
#include "verify_child/run_failure.h"
#include "verify_child/wire_verified.h"

namespace dravik_zozo_derez::verify_child {

// Answers one fetch request of the child: the FetchAsk payload as the child sent it, the number of the
// request within this run (from 1) and the time left until the run's deadline (0 once it passed).
using FetchRelay = std::function<RelayReply(std::string_view fetch_ask_payload, std::uint32_t request_number,
                                            std::chrono::milliseconds remaining)>;

// What the child is told about an online run and how much time it adds to the run.
struct OnlineRun {
  std::int64_t now_unix = 0;
  bool crl_first = false;
  std::chrono::milliseconds run_budget{0};
  std::chrono::steady_clock::time_point made_at = std::chrono::steady_clock::now();  // when the budget started

  // The budget minus the time since `made_at`, not below 0.
  std::chrono::milliseconds budget_left(std::chrono::steady_clock::time_point now) const;
};

struct ChildRunSettings {
  // The program started as the child.
  dravik_qes_core::child::ProgramLocator program = dravik_qes_core::child::own_exe_locator();
  // None: an offline run.
  std::optional<OnlineRun> online;
  // Empty: no relay context; every fetch request is answered with HOST_NOT_ALLOWED.
  FetchRelay relay;
};

// One verify-mode run. Blocking: runs on a pool thread, which also spawns the child (the child dies with it).
std::expected<WireVerified, VerifyChildFailure> verify_child_run(std::string_view document,
                                                                 std::optional<std::string_view> original,
                                                                 const ChildRunSettings& settings,
                                                                 const CancelFlag& cancel);

// One scan-mode run over a PDF.
std::expected<ScanFacts, VerifyChildFailure> verify_child_scan_run(
    std::string_view pdf, const CancelFlag& cancel,
    const dravik_qes_core::child::ProgramLocator& program = dravik_qes_core::child::own_exe_locator());

}  // namespace dravik_zozo_derez::verify_child
