// The token-flags child mode: the child that reads one slot's CK_TOKEN_INFO flags, and its parent.
#include "worker/token_flags_child.h"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "child/bounded_child.h"
#include "child/child_diagnosis.h"
#include "child/child_env.h"
#include "child/child_write.h"
#include "json/strict.h"
#include "pkcs11/child_program.h"
#include "pkcs11/token_flags_raw.h"
#include "platform/process.h"
#include "util/utf8.h"
#include "worker/cert_list_child.h"

namespace dravik_qes_core::worker {

using pkcs11::TokenWorkerError;

namespace {

// Reads a token's flags in a separate process, so that a module that hangs costs the parent at
// most a bounded wait. read_token_flags_via_child passes module, slot and expected token through
// the environment and starts the child. token_flags_child_main does the reading there and prints
// one JSON record between two markers, which read_flags_child_output finds and parses back in the
// parent. Both sides must agree on the variables, the markers and exit code 10.
constexpr std::chrono::milliseconds kFlagsLimit{12000};

TokenWorkerError der_text(std::string t) { return TokenWorkerError(TokenWorkerError::DerParse{std::move(t)}); }

// Gives "Some(4)" or "None"; a child ended by signal 9 thus reads "code None signal Some(9)".
std::string optional_number(std::optional<int> n) { return n ? fmt::format("Some({})", *n) : std::string("None"); }

// A fixed set in place of std::isspace, which depends on the locale and is undefined for negative
// char values.
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// {"flags":N} with N an unsigned integer; other members are ignored.
std::optional<std::uint64_t> parse_flags_record(std::string_view text) {
  auto value = json::parse_strict(text);
  if (!value || !value->is_object()) return std::nullopt;
  auto it = value->find("flags");
  // Refuses -1, 1.5 and a quoted "5"; without the type check, get could convert a number of
  // another type silently.
  if (it == value->end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

}  // namespace

// Accepts surrounding white space and one leading plus: " +7\n" gives 7, while "", "+", "++7",
// "-1" and "1 2" give nothing.
std::optional<std::uint64_t> parse_flags_slot(std::string_view text) {
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // Digits alone do not guarantee a fit: 18446744073709551616 is one past the 64-bit maximum, so
  // from_chars reports a range error and the text is refused.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

int token_flags_child_main(const pkcs11::ModuleFile& module, const std::optional<std::string>& slot_text,
                           const std::optional<std::string>& expected_text, int out_fd) {
  const auto slot = slot_text ? parse_flags_slot(*slot_text) : std::nullopt;
  // The range is checked before the cast below. Where CK_SLOT_ID has 32 bits, slot 4294967296
  // would otherwise be cut down to slot 0 and another token would be read.
  if (!slot || *slot > std::numeric_limits<CK_SLOT_ID>::max()) {
    child::write_fd_all(STDERR_FILENO, fmt::format("invalid or missing {}\n", kTokenFlagsSlotEnv));
    return 2;
  }
  std::optional<pkcs11::ExpectedToken> expected;
  if (expected_text) {
    expected = pkcs11::parse_expected_token_env_value(*expected_text);
    // A missing value means no expectation is passed on, but a malformed one ends the child, so a
    // damaged value is not mistaken for a missing one.
    if (!expected) {
      child::write_fd_all(STDERR_FILENO, "invalid DRAVIK_EXPECT_TOKEN\n");
      return 2;
    }
  }
  auto flags = pkcs11::read_token_flags_raw(module, static_cast<CK_SLOT_ID>(*slot), expected);
  if (flags) {
    // The markers let the parent pick the record out of anything else that lands on the same
    // output. The doubled braces are fmt escapes: flags 1037 print as {"flags":1037}.
    child::write_fd_all(out_fd, fmt::format("{}{{\"flags\":{}}}{}\n", kFlagsBegin, static_cast<std::uint64_t>(*flags),
                                     kFlagsEnd));
    return 0;
  }
  if (flags.error().is<TokenWorkerError::TokenChanged>()) {
    child::write_fd_all(STDERR_FILENO, "token changed\n");
    // The parent recognises this code by number and turns it back into TokenChanged; codes 2, 4
    // and 5 reach it only as part of a text.
    return 10;
  }
  if (flags.error().is<TokenWorkerError::ModuleLoadFailed>()) {
    child::write_fd_all(STDERR_FILENO,
                        "read_token_flags load failed: " + pkcs11::token_worker_error_text(flags.error()) + "\n");
    return 5;
  }
  child::write_fd_all(STDERR_FILENO,
                      "read_token_flags failed: " + pkcs11::token_worker_error_text(flags.error()) + "\n");
  return 4;
}

// The record outranks the exit status: a child that printed a whole record and then crashed still
// yields its flags. Without a usable record, exit code 10 is tested first, then a wrong processor
// type, and the rest becomes one text with code, signal and diagnosis.
std::expected<std::uint64_t, TokenWorkerError> read_flags_child_output(const std::string& module_path,
                                                                       std::string_view stdout_bytes,
                                                                       std::string_view stderr_bytes,
                                                                       std::optional<int> code,
                                                                       std::optional<int> signal) {
  const std::string out = util::utf8_lossy(stdout_bytes);
  const auto begin = out.find(kFlagsBegin);
  if (begin != std::string::npos) {
    const auto body_at = begin + kFlagsBegin.size();
    // The search starts behind the begin marker, so an end marker printed earlier cannot match and
    // make the length below wrap around.
    const auto end = out.find(kFlagsEnd, body_at);
    if (end != std::string::npos) {
      // A record that does not parse is no error by itself; control falls through to the exit
      // status.
      if (auto flags = parse_flags_record(std::string_view(out).substr(body_at, end - body_at))) return *flags;
    }
  }
  if (code && *code == 10) return std::unexpected(TokenWorkerError(TokenWorkerError::TokenChanged{}));
  const std::string err = util::utf8_lossy(stderr_bytes);
  if (auto arch = pkcs11::bad_cpu_type(err)) return std::unexpected(std::move(*arch));
  return std::unexpected(der_text(
      fmt::format("token flags child for {} exited with code {} signal {} without a flags block: {}", module_path,
                  optional_number(code), optional_number(signal), child::classify_child_failure(err))));
}

std::expected<std::uint64_t, TokenWorkerError> read_token_flags_via_child(const std::string& module_path,
                                                                          std::uint64_t slot_id,
                                                                          const pkcs11::ExpectedToken& expected,
                                                                          std::uint8_t child_arch_flag,
                                                                          const child::ProgramLocator& program) {
  auto path = program();
  if (!path) return std::unexpected(pkcs11::child_program_error(path.error()));
  auto launch = pkcs11::checked_child_program(*path, child_arch_flag);
  if (!launch) return std::unexpected(launch.error());

  // Uses the program returned by the check, not the located path.
  dravik_platform::ChildCommand command(launch->program);
  command.env(kTokenFlagsModuleEnv, module_path);
  command.env(kTokenFlagsSlotEnv, std::to_string(slot_id));
  command.env("DRAVIK_EXPECT_TOKEN", pkcs11::expected_token_env_value(expected.serial, expected.label));
  // Removed in case this process has the variable set, since the child would otherwise inherit it
  // next to the flags variables.
  command.env_remove(kListCertsModuleEnv);
  child::child_env(command);
  // This child gets its input from the environment, so a read from standard input meets the end at
  // once instead of waiting.
  command.stdin_mode(dravik_platform::Stdio::Null)
      .stdout_mode(dravik_platform::Stdio::Pipe)
      .stderr_mode(dravik_platform::Stdio::Pipe);

  auto child = dravik_platform::spawn(command);
  if (!child) return std::unexpected(der_text("spawn token flags subprocess: " + child.error().message));

  auto run = child::run_child_bounded(*child, kFlagsLimit, module_path + " (flags)");
  if (run.get_if<child::ChildRun::TimedOut>() != nullptr) {
    return std::unexpected(der_text(fmt::format("token flags child for {} timed out after {} (kart yanıt vermiyor)",
                                                module_path, child::duration_text(kFlagsLimit))));
  }
  if (run.get_if<child::ChildRun::WaitFailed>() != nullptr) {
    return std::unexpected(der_text(fmt::format("token flags child for {} wait failed", module_path)));
  }
  if (run.get_if<child::ChildRun::OutputTooLarge>() != nullptr) {
    return std::unexpected(
        der_text(fmt::format("token flags child for {} wrote more than {} bytes", module_path, child::kChildOutputCap)));
  }
  // The three tests above leave Exited as the remaining alternative, which is why the pointer is
  // dereferenced unchecked. A new alternative in ChildRun needs its own test before this line.
  const auto& exited = *run.get_if<child::ChildRun::Exited>();
  return read_flags_child_output(module_path, exited.stdout_bytes, exited.stderr_bytes, exited.status.code,
                                 exited.status.signal);
}

}  // namespace dravik_qes_core::worker
