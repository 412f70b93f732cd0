// The module probe, parent side: every candidate module tried in its own --probe child, the answers combined.
#include "pkcs11/probe.h"

#include <chrono>
#include <unordered_set>

#include "child/bounded_child.h"
#include "child/child_diagnosis.h"
#include "child/child_env.h"
#include "logging/log.h"
#include "pkcs11/child_output.h"
#include "pkcs11/probe_child.h"
#include "pkcs11/probe_vendor.h"
#include "pkcs11/record_json.h"
#include "pkcs11/token_worker_error.h"
#include "platform/process.h"
#include "util/utf8.h"

namespace dravik_qes_core::pkcs11 {

namespace {

// Starts the program once per candidate module with --probe, so that a driver that crashes or
// hangs takes down a child and not this process. The candidates run one after another; each
// child's output is searched for its result line, and the answers are merged into one
// ProbeOutcome. A candidate that fails is logged and passed over. After the loop the certificates
// are reduced to one per thumbprint and middleware_found is derived from the chosen name.
constexpr std::string_view kTarget = "dravik_zozo_derez::commands::token";
// The limit applies to each child separately, so three hanging candidates take about 30 seconds
// together.
constexpr std::chrono::milliseconds kProbeLimit{10000};

bool leading_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

// Walking from the end lets whatever a driver printed before the result line be passed over.
std::optional<ProbeResult> probe_result_from_output(std::string_view text) {
  LineCursor cursor(text);
  while (auto line = next_line_from_end(cursor)) {
    std::string_view l = *line;
    // The newline goes first, so that for a line ending in "\r\n" the carriage return is then last
    // and can go too.
    if (!l.empty() && l.back() == '\n') l.remove_suffix(1);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    // 20 is the length of the prefix, including its final space.
    if (l.size() < 20 || l.substr(0, kProbeResultPrefix.size()) != kProbeResultPrefix) continue;
    std::string_view json = l.substr(kProbeResultPrefix.size());
    while (!json.empty() && leading_space(json.front())) json.remove_prefix(1);
    auto parsed = parse_probe_result_json(json);
    // An unreadable result line ends the search; earlier lines are not tried instead.
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
  }
  return std::nullopt;
}

ProbeOutcome probe_module_in_child() {
  return probe_module_in_child(module_autoload_candidates(), child::own_exe_locator());
}

ProbeOutcome probe_module_in_child(const std::vector<ModuleCandidate>& candidates,
                                   const child::ProgramLocator& program) {
  ProbeOutcome outcome;
  if (candidates.empty()) return outcome;
  auto exe = program();
  if (!exe) {
    logging::warn(kTarget, "probe: current_exe failed: {}",
                  token_worker_error_text(child_program_error(exe.error())));
    return outcome;
  }

  for (const auto& candidate : candidates) {
    const std::string name(probe_vendor_display_name(candidate.vendor));
    dravik_platform::ChildCommand command(*exe);
    // The order matches what probe_mode_main reads: path first, then the vendor word that
    // probe_vendor_from_word turns back into a vendor.
    command.arg("--probe").arg(candidate.path).arg(std::string(probe_vendor_word(candidate.vendor)));
    child::child_env(command);
    command.stdin_mode(dravik_platform::Stdio::Null)
        .stdout_mode(dravik_platform::Stdio::Pipe)
        .stderr_mode(dravik_platform::Stdio::Pipe);
    auto child = dravik_platform::spawn(command);
    if (!child) {
      logging::warn(kTarget, "probe spawn failed for {}: {}", candidate.path, child.error().message);
      continue;
    }
    auto run = child::run_child_bounded(*child, kProbeLimit, candidate.path);
    if (const auto* exited = run.get_if<child::ChildRun::Exited>()) {
      auto result = probe_result_from_output(util::utf8_lossy(exited->stdout_bytes));
      const std::string status = dravik_platform::exit_status_fields(exited->status);
      if (!result) {
        logging::warn(kTarget, "probe {} produced no result line ({}): {}", candidate.path, status,
                      child::classify_child_failure(util::utf8_lossy(exited->stderr_bytes)));
        continue;
      }
      // A failing exit status does not discard a result that was already delivered; it is only
      // logged.
      if (!exited->status.success()) {
        logging::warn(kTarget, "probe {} delivered a result but exited {} (post-flush middleware teardown)",
                      candidate.path, status);
      }
      // The first candidate to answer gives the name, and a later one replaces it only if it has a
      // token. With A (no token), B (token) and C (no token) the name goes from A to B and stays
      // B.
      if (!outcome.middleware || result->token_present) outcome.middleware = name;
      for (auto& c : result->certs) outcome.certs.push_back(std::move(c));
      if (result->token_present) outcome.token_present = true;
    } else if (const auto* timed_out = run.get_if<child::ChildRun::TimedOut>()) {
      // The marker shows that the module loaded before the time ran out. It counts as middleware
      // only: token_present is untouched and a name already found is kept.
      if (timed_out->stdout_bytes.find(kProbeLoadedMarker) != std::string::npos) {
        logging::info(kTarget, "probe {}: driver loaded but the slot scan hung with no token — counting as present",
                      candidate.path);
        if (!outcome.middleware) outcome.middleware = name;
      }
    }
    // WaitFailed and OutputTooLarge: the bounded run has logged them; next candidate.
  }

  std::unordered_set<std::string> seen;
  std::vector<CertInfo> unique;
  for (auto& c : outcome.certs) {
    // The thumbprint is copied into the set before the record is moved away; the first record with
    // a given thumbprint is kept.
    if (seen.insert(c.thumbprint).second) unique.push_back(std::move(c));
  }
  outcome.certs = std::move(unique);
  outcome.middleware_found = outcome.middleware.has_value();
  return outcome;
}

}  // namespace dravik_qes_core::pkcs11
