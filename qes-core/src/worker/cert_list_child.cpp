// The certificate-list child mode: the child that lists one module's certificates, and its parent.
#include "worker/cert_list_child.h"

#include <unistd.h>

#include <chrono>

#include <fmt/format.h>

#include "child/bounded_child.h"
#include "child/child_diagnosis.h"
#include "child/child_env.h"
#include "child/child_write.h"
#include "logging/log.h"
#include "pkcs11/certs.h"
#include "pkcs11/child_program.h"
#include "pkcs11/loader.h"
#include "pkcs11/record_json.h"
#include "platform/process.h"
#include "util/utf8.h"

namespace dravik_qes_core::worker {

using pkcs11::TokenWorkerError;

namespace {

// Lists one PKCS#11 module's certificates in a child process, so a module that crashes or hangs
// takes down the child and not the caller. The parent passes the module path through the
// environment, waits under a time limit and captures both output streams. The child reports
// progress as text markers and the certificates as a JSON block between two markers. The parent
// then derives one CertListOutcome from the markers, the block and the exit status, so both sides
// must agree on the markers and on when each is written.
constexpr std::string_view kTarget = "dravik_qes_core::worker";
constexpr std::chrono::milliseconds kListLimit{12000};

TokenWorkerError der_text(std::string t) { return TokenWorkerError(TokenWorkerError::DerParse{std::move(t)}); }

CertListOutcome failed(TokenWorkerError e, std::optional<int> signal = std::nullopt) {
  return CertListOutcome{CertListOutcome::Failed{std::move(e), signal}};
}

std::string optional_number(std::optional<int> n) { return n ? fmt::format("Some({})", *n) : std::string("None"); }

}  // namespace

// What goes to standard error here is not just for logs: after a failed exit without a readable
// block, the parent builds its failure text from it.
int list_certs_child_main(const pkcs11::ModuleFile& module, int out_fd) {
  auto loaded = pkcs11::pkcs11_load_module(module, std::nullopt);
  if (!loaded) {
    child::write_fd_all(STDERR_FILENO, "try_load failed: " + pkcs11::token_worker_error_text(loaded.error()) + "\n");
    return 5;
  }
  // Has to go out before the listing starts: if the module then hangs or crashes, this marker is
  // how the parent tells a module that loaded from one that did not.
  child::write_fd_all(out_fd, kModuleLoadedMarker);

  auto scan = pkcs11::pkcs11_list_certs(*loaded);
  if (!scan) {
    if (scan.error().is<TokenWorkerError::NoTokenPresent>()) {
      child::write_fd_all(out_fd, kNoTokenMarker);
      // The empty block is needed beside the marker, since the parent looks at the no-token marker
      // only once a block has parsed.
      child::write_fd_all(out_fd, std::string(kListJsonBegin) + "[]" + std::string(kListJsonEnd) + "\n");
      return 0;
    }
    child::write_fd_all(STDERR_FILENO,
                        "list_certificates failed: " + pkcs11::token_worker_error_text(scan.error()) + "\n");
    return 4;
  }

  if (scan->token_info_unreadable > 0) child::write_fd_all(out_fd, kTokenInfoUnreadableMarker);
  // True when no slot with a token could be read: with 3 such slots, 1 unreadable and 2 failed
  // give 1 + 2 == 3. If one of the 3 was read but held no certificate, the sum falls short and the
  // empty list stands as a real result.
  if (scan->certs.empty() && scan->slots_failed > 0 &&
      scan->token_info_unreadable + scan->slots_failed == scan->slots_with_token) {
    child::write_fd_all(out_fd, kAllSlotsFailedMarker);
  }

  // Serialized in memory first, so a failure here leaves no half-written block on `out_fd`.
  std::string json;
  if (auto written = pkcs11::write_cert_list_json(scan->certs, pkcs11::string_sink(json)); !written) {
    child::write_fd_all(STDERR_FILENO, "serialize failed: " + written.error() + "\n");
    return 3;
  }
  child::write_fd_all(out_fd, std::string(kListJsonBegin) + json + std::string(kListJsonEnd) + "\n");
  return 0;
}

std::string cert_list_outcome_debug(const CertListOutcome& outcome) {
  // std::visit needs an overload for each alternative, so one added to CertListOutcome does not
  // compile until it is handled here.
  struct Debug {
    std::string operator()(const CertListOutcome::Certs& c) const {
      return fmt::format("Certs([{} certs])", c.certs.size());
    }
    std::string operator()(const CertListOutcome::NoToken&) const { return "NoToken"; }
    std::string operator()(const CertListOutcome::TimedOut& t) const {
      return fmt::format("TimedOut {{ module_loaded: {} }}", t.module_loaded);
    }
    std::string operator()(const CertListOutcome::ListFailed& f) const { return fmt::format("ListFailed({})", f.text); }
    std::string operator()(const CertListOutcome::Failed& f) const {
      return fmt::format("Failed {{ error: {}, signal: {} }}", pkcs11::token_worker_error_debug(f.error),
                         optional_number(f.signal));
    }
  };
  return std::visit(Debug{}, outcome.value);
}

CertListOutcome read_list_child_output(const std::string& module_path, std::string_view stdout_bytes,
                                       std::string_view stderr_bytes, std::optional<int> code,
                                       std::optional<int> signal) {
  const bool loaded = stdout_bytes.find(kModuleLoadedMarker) != std::string_view::npos;
  const std::string out = util::utf8_lossy(stdout_bytes);
  const std::string err = util::utf8_lossy(stderr_bytes);
  // A child ended by a signal has no exit code and so counts as unsuccessful.
  const bool success = code && *code == 0;

  std::optional<std::vector<pkcs11::CertInfo>> list;
  // Set when a block does not parse, or when a clean exit left no block.
  std::optional<TokenWorkerError> interim;
  const auto end = out.find(kListJsonEnd);
  const auto begin = end == std::string::npos ? std::string::npos : out.find(kListJsonBegin);
  // The last test keeps `end - body_at` from wrapping when the end marker comes first. The begin
  // marker is 26 characters long, so with begin at 40 and end at 68 the body starts at 66 and is
  // the two characters "[]".
  if (end != std::string::npos && begin != std::string::npos && begin + kListJsonBegin.size() <= end) {
    const auto body_at = begin + kListJsonBegin.size();
    auto parsed = pkcs11::parse_cert_list_json(std::string_view(out).substr(body_at, end - body_at));
    if (!parsed) {
      interim = der_text("list subprocess stdout parse: " + parsed.error());
    } else {
      if (!success) {
        logging::warn(kTarget,
                      "list subprocess for {} delivered a complete block, then exited with code {} signal {} "
                      "(teardown crash); list kept",
                      module_path, optional_number(code), optional_number(signal));
      }
      list = std::move(*parsed);
    }
  } else {
    if (!success) {
      // Checked ahead of the loaded marker, and only when there is no block to use.
      if (auto arch = pkcs11::bad_cpu_type(err)) return failed(std::move(*arch), signal);
    } else {
      interim = der_text(fmt::format("list subprocess stdout missing markers (raw={} bytes)", stdout_bytes.size()));
    }
  }

  if (list) {
    // Comes first because a no-token run also delivers an empty list, which would otherwise pass
    // for a token without certificates.
    if (out.find(kNoTokenMarker) != std::string::npos) return CertListOutcome{CertListOutcome::NoToken{}};
    // Counts only with an empty list, so one unreadable slot does not hide certificates found in
    // others. When the all-slots marker is present too, this text wins.
    if (list->empty() && out.find(kTokenInfoUnreadableMarker) != std::string::npos) {
      return CertListOutcome{CertListOutcome::ListFailed{std::string(kListFailedTokenInfo)}};
    }
    if (out.find(kAllSlotsFailedMarker) != std::string::npos) {
      return CertListOutcome{CertListOutcome::ListFailed{std::string(kListFailedAllSlots)}};
    }
    return CertListOutcome{CertListOutcome::Certs{std::move(*list)}};
  }
  // A block that did not parse ends here too if the exit failed; the exit text then replaces the
  // parse error.
  if (!success) {
    std::string text = fmt::format("list subprocess for {} exited: code={} signal={}: {}", module_path,
                                   optional_number(code), optional_number(signal), child::classify_child_failure(err));
    if (loaded) return CertListOutcome{CertListOutcome::ListFailed{std::move(text)}};
    return failed(der_text(std::move(text)), signal);
  }
  // `interim` holds a value here: the exit was clean and there is no list, and both paths that
  // lead to this set it.
  if (loaded) return CertListOutcome{CertListOutcome::ListFailed{pkcs11::token_worker_error_text(*interim)}};
  return failed(std::move(*interim));
}

CertListRun list_certificates_via_child(const std::string& module_path, const std::optional<std::string>& trial_token,
                                        const child::ProgramLocator& program) {
  auto path = program();
  if (!path) return CertListRun{failed(pkcs11::child_program_error(path.error())), 2};
  auto launch = pkcs11::require_absolute_child_path(*path);
  if (!launch) return CertListRun{failed(launch.error()), 2};

  dravik_platform::ChildCommand command(launch->program);
  command.env(kListCertsModuleEnv, module_path);
  command.env_remove("DRAVIK_TOKEN_FLAGS_MODULE");
  command.env_remove("DRAVIK_TOKEN_FLAGS_SLOT");
  child::child_env(command);
  // Only a trial token passed on purpose reaches the child.
  if (trial_token) command.env(kModuleTrialTokenEnv, *trial_token);
  command.stdin_mode(dravik_platform::Stdio::Null)
      .stdout_mode(dravik_platform::Stdio::Pipe)
      .stderr_mode(dravik_platform::Stdio::Pipe);

  auto child = dravik_platform::spawn(command);
  if (!child) return CertListRun{failed(der_text("spawn list subprocess: " + child.error().message)), 2};

  auto run = child::run_child_bounded(*child, kListLimit, module_path + " (list)");
  // The output captured before the limit still shows whether the module had loaded when time ran
  // out.
  if (const auto* t = run.get_if<child::ChildRun::TimedOut>()) {
    const bool loaded = t->stdout_bytes.find(kModuleLoadedMarker) != std::string::npos;
    logging::warn(kTarget, "list subprocess for {} timed out after {} (module_loaded_sentinel={})", module_path,
                  child::duration_text(kListLimit), loaded);
    return CertListRun{CertListOutcome{CertListOutcome::TimedOut{loaded}}, 0};
  }
  if (run.get_if<child::ChildRun::WaitFailed>() != nullptr) {
    return CertListRun{failed(der_text(fmt::format("list subprocess for {} wait failed", module_path))), 0};
  }
  if (run.get_if<child::ChildRun::OutputTooLarge>() != nullptr) {
    return CertListRun{
        failed(der_text(fmt::format("list subprocess for {} wrote more than {} bytes", module_path, child::kChildOutputCap))),
        0};
  }
  // Relies on Exited being what remains after the three returns above; another ChildRun
  // alternative would need its own branch before this dereference.
  const auto& exited = *run.get_if<child::ChildRun::Exited>();
  return CertListRun{read_list_child_output(module_path, exited.stdout_bytes, exited.stderr_bytes, exited.status.code,
                                            exited.status.signal),
                     0};
}

}  // namespace dravik_qes_core::worker
