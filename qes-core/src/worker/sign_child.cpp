// Protocol 2 towards the signing child: marker first, then the PIN, then a bounded run and its evaluation.
#include "worker/sign_child.h"

#include <fmt/format.h>

#include "child/bounded_child.h"
#include "child/child_diagnosis.h"
#include "child/child_env.h"
#include "logging/log.h"
#include "pkcs11/child_output.h"
#include "platform/pipe_io.h"
#include "sign_proto/proto2.h"
#include "util/base64.h"
#include "util/utf8.h"
#include "worker/signature_check.h"

namespace dravik_qes_core::worker {

using pkcs11::TokenWorkerError;

namespace {

// Runs one signing child per signature and turns its result into signature bytes or a
// TokenWorkerError. run_sign_child drives the path: it builds the command, has spawn_sign_child
// exchange marker and PIN and collect the run, then judges exit code, output and signature in that
// order. Nothing is kept between calls, and the PIN, digest and certificate are spans that must
// stay valid until the call returns.
constexpr std::string_view kTarget = "dravik_qes_core::worker";
constexpr std::string_view kLabel = "sealrunner";

using Clock = std::chrono::steady_clock;

// DerParse serves here as the carrier for free text, for failures that have no variant of their
// own, not just for DER problems.
TokenWorkerError text(std::string t) { return TokenWorkerError(TokenWorkerError::DerParse{std::move(t)}); }

std::string timed_out_text(std::string_view label, std::chrono::milliseconds bound) {
  return fmt::format("{} timed out after {} — killed (kart yanıt vermiyor)", label, child::duration_text(bound));
}

}  // namespace

dravik_platform::ChildCommand sign_child_command(const SignChildArgs& args) {
  dravik_platform::ChildCommand command(args.program);
  command.args(sign_proto::proto2_arguments(args.module_path, args.digest, args.ckaid, args.key_kind, args.slot_id));
  command.env(sign_proto::kExpectTokenEnv, pkcs11::expected_token_env_value(args.expected.serial, args.expected.label));
  child::child_env(command);
  // The PIN travels through standard input, so it appears neither in the arguments nor in the
  // environment set above.
  command.stdin_mode(dravik_platform::Stdio::Pipe)
      .stdout_mode(dravik_platform::Stdio::Pipe)
      .stderr_mode(dravik_platform::Stdio::Pipe);
  return command;
}

std::expected<SignChildRun, TokenWorkerError> spawn_sign_child(const dravik_platform::ChildCommand& command,
                                                               std::span<const std::uint8_t> pin,
                                                               std::string_view label, const Proto2Timing& timing) {
  // Taken before the spawn, so starting the process counts against the marker wait: if the spawn
  // takes 2 s of the default 10 s, 8 s remain for the line.
  const auto start = Clock::now();
  auto child = dravik_platform::spawn(command);
  if (!child) {
    logging::error(kTarget, "{} spawn failed: {}", label, child.error().message);
    return std::unexpected(text(fmt::format("spawn {}: {}", label, child.error().message)));
  }
  if (child->stdout_fd() < 0) return std::unexpected(text(fmt::format("{} stdout missing", label)));

  // The PIN goes only to a child that has shown it speaks this protocol.
  const auto line =
      dravik_platform::read_line_until(child->stdout_fd(), sign_proto::kMarkerLineMax, start + timing.marker);
  // A line cut short by the deadline does not count, whatever bytes had arrived; after any other
  // end the bytes alone decide.
  const bool confirmed =
      line.end != dravik_platform::LineRead::End::Timeout && sign_proto::is_proto2_marker_line(line.bytes);

  if (confirmed) {
    // The write deadline is counted from here, so time spent waiting for the marker does not
    // shorten it.
    if (child->stdin_fd() >= 0) {
      // A failed write is left to the child to report.
      (void)dravik_platform::write_all_until(child->stdin_fd(), pin, Clock::now() + timing.run);
    }
    auto run = child::run_child_bounded(*child, timing.run, label);
    // Any exit counts as a completed run here, a non-zero status included; run_sign_child judges
    // the status.
    if (const auto* exited = run.get_if<child::ChildRun::Exited>()) {
      return SignChildRun{exited->status, exited->stdout_bytes, exited->stderr_bytes};
    }
    // Only a real time-out is the card not answering; a flood of output or a
    // failed wait is a fault of the child or the system, reported as such.
    if (run.get_if<child::ChildRun::OutputTooLarge>() != nullptr) {
      return std::unexpected(text(fmt::format("{} wrote more than {} bytes to stdout — killed", label,
                                              child::kChildOutputCap)));
    }
    if (run.get_if<child::ChildRun::WaitFailed>() != nullptr) {
      return std::unexpected(text(fmt::format("{} could not be waited for — killed", label)));
    }
    // Reached by elimination: an alternative added to ChildRun would be reported as a time-out
    // unless it is tested above.
    return std::unexpected(text(timed_out_text(label, timing.run)));
  }

  // Nothing more is wanted from this child's output, so the read end is closed and the group
  // killed. The bounded run still follows, because it collects the standard error that may explain
  // the missing marker.
  child->take_stdout().reset();
  child->kill_group();
  auto run = child::run_child_bounded(*child, timing.after_refusal, label);
  if (const auto* exited = run.get_if<child::ChildRun::Exited>()) {
    // A program built for another processor cannot print a marker, so that cause is reported in
    // place of the less exact protocol mismatch. Other outcomes of this run fall through to the
    // mismatch.
    if (auto arch = pkcs11::bad_cpu_type(util::utf8_lossy(exited->stderr_bytes))) return std::unexpected(*arch);
  }
  logging::error(kTarget, "{} did not confirm the call protocol; PIN was not written", label);
  return std::unexpected(TokenWorkerError(TokenWorkerError::WorkerProtocolMismatch{}));
}

// Codes 3 and 10 drop the diagnosis because their variants carry no text. A code without a case,
// such as 9, becomes "sealrunner exited with code 9: ..." with the diagnosis after it.
TokenWorkerError sign_child_exit_error(int code, std::string_view diagnosis) {
  switch (code) {
    case 3: return TokenWorkerError(TokenWorkerError::LoginFailed{});
    case 4: return text(fmt::format("sealrunner PKCS#11 protocol error: {}", diagnosis));
    case 5: return text(fmt::format("sealrunner dlopen failed: {}", diagnosis));
    case 6: return TokenWorkerError(TokenWorkerError::KeyResolutionFailed{std::string(diagnosis)});
    case 7: return TokenWorkerError(TokenWorkerError::UnsupportedKeyType{std::string(diagnosis)});
    case 8: return TokenWorkerError(TokenWorkerError::DigestLengthMismatch{std::string(diagnosis)});
    case 10: return TokenWorkerError(TokenWorkerError::TokenChanged{});
    default: return text(fmt::format("sealrunner exited with code {}: {}", code, diagnosis));
  }
}

std::expected<std::vector<std::uint8_t>, TokenWorkerError> run_sign_child(const SignChildArgs& args,
                                                                          const Proto2Timing& timing) {
  const auto command = sign_child_command(args);
  auto run = spawn_sign_child(command, args.pin, kLabel, timing);
  if (!run) return std::unexpected(run.error());

  // The child's raw words stay out of the log; only the diagnosis goes in.
  const std::string err = util::utf8_lossy(run->stderr_bytes);
  const std::string diagnosis = child::classify_child_failure(err);
  // Logged before the exit code is looked at, so complaints from a child that still succeeded
  // leave a trace too.
  if (!err.empty()) logging::warn(kTarget, "sealrunner stderr: {}", diagnosis);

  const int code = run->status.code_or_negative_signal();
  if (code != 0) {
    // Tested ahead of the exit-code table, which has no entry for a wrong processor type and would
    // give a vaguer error.
    if (auto arch = pkcs11::bad_cpu_type(err)) return std::unexpected(*arch);
    return std::unexpected(sign_child_exit_error(code, diagnosis));
  }

  const std::string out = util::utf8_lossy(run->stdout_rest);
  // Base64 is plain ASCII, so the lossy conversion above leaves a valid line unchanged.
  const auto line = pkcs11::last_base64_line(out);
  if (!line) {
    logging::error(kTarget, "sealrunner exit 0 but no base64 line found in stdout ({} bytes)", out.size());
    return std::unexpected(text("sealrunner stdout had no base64 line"));
  }
  auto signature = util::base64_decode(*line);
  if (!signature) return std::unexpected(text(fmt::format("decode sealrunner stdout: {}", signature.error())));

  // Whatever the last base64 line was, it is used only if it is a signature
  // of this digest by the chosen certificate's key.
  if (auto checked = verify_card_signature(args.cert_der, args.key_kind, args.digest, *signature); !checked) {
    logging::error(kTarget, "sealrunner signature rejected: {}", checked.error());
    return std::unexpected(text(fmt::format("sealrunner signature check failed: {}", checked.error())));
  }
  // The move is needed to avoid a copy: `*signature` is not a plain local name, so the return
  // would not move it by itself.
  return std::move(*signature);
}

}  // namespace dravik_qes_core::worker
