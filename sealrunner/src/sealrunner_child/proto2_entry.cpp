// Protocol 2 of the signing child, step by step; every failure ends with its text and exit code.
#include "sealrunner_child/proto2_entry.h"

#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "pkcs11/gate.h"
#include "sealrunner_child/pin_input.h"
#include "sealrunner_child/sign_with_token.h"
#include "sealrunner_child/stdio_out.h"
#include "util/base64.h"
#include "sign_proto/proto2.h"
#include "util/utf8.h"

namespace dravik_qes_core::sealrunner_child {

namespace {

// Carries one request from the command line to the token and turns the outcome into output and an
// exit code. run_proto2 writes the marker, puts the module through the gate, checks the remaining
// arguments from left to right, and reads the PIN only when all of them have passed.
// sign_with_token then does the token work, and its SignOutcome decides the result line and the
// exit code.
constexpr int kExitUsage = 2;
constexpr int kExitGate = 9;

int fail(std::string_view text, int code) {
  write_stderr(std::string(text) + "\n");
  return code;
}

// Gives 0 to 15, or -1 for any other character, so callers must test the sign before combining
// digits.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_hex_arg(std::string_view text) {
  // Empty text passes this test and yields an empty vector, not a failure; callers that need bytes
  // must check for that themselves.
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

std::optional<std::uint32_t> parse_slot_id(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after each digit keeps the value below 2^32 before the next multiplication, so the
    // 64-bit sum cannot wrap. 4294967295 passes, while 4294967296 is refused at its last digit.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

int run_proto2(const std::vector<std::string>& args) {
  // The parent writes the PIN only after it has seen this line.
  write_stdout(std::string(sign_proto::kProto2Marker) + "\n");

  // Only the module path and the digest are required at this point; later arguments are checked
  // one at a time and have their own messages.
  if (args.size() < 3) {
    const std::string program = args.empty() ? std::string("sealrunner") : args[0];
    write_stderr(fmt::format("Usage: {} --proto=2 <module-path> <digest-hex|VERIFY_ONLY> <cka_id-hex> <key-kind> "
                             "<slot-id>\n  stdin: PIN bytes\n",
                             program));
    return kExitUsage;
  }

  const std::string& module_path = args[1];
  // The gate runs before the other arguments are examined, so a refused module ends with code 9
  // even when the digest or slot is malformed too.
  auto verdict = pkcs11::child_module_gate(module_path);
  if (!verdict.allowed()) {
    pkcs11::audit_module_event(verdict.result);
    return kExitGate;
  }

  const std::string& digest_arg = args[2];
  const bool verify_only = digest_arg == sign_proto::kVerifyOnlyWord;
  std::vector<std::uint8_t> digest;
  if (!verify_only) {
    // These are the hex lengths of 32, 48 and 64-byte digests. Whether the length suits the key
    // kind is not decided here.
    if (digest_arg.size() != 64 && digest_arg.size() != 96 && digest_arg.size() != 128) {
      return fail(fmt::format("hash must be 64, 96 or 128 hex chars, got {}", digest_arg.size()), kExitUsage);
    }
    auto decoded = decode_hex_arg(digest_arg);
    if (!decoded) return fail("invalid hash hex", kExitUsage);
    digest = std::move(*decoded);
  }

  if (args.size() < 4) return fail("missing or invalid slot id", kExitUsage);
  std::vector<std::uint8_t> ckaid;
  // An empty argument is allowed and leaves the identifier empty; only malformed hex is an error.
  if (!args[3].empty()) {
    auto decoded = decode_hex_arg(args[3]);
    if (!decoded) return fail("invalid CKA_ID hex", kExitUsage);
    ckaid = std::move(*decoded);
  }

  if (args.size() < 5) return fail("missing or invalid slot id", kExitUsage);
  std::optional<KeyKind> kind;
  // An empty key kind means that none was requested, which is different from a word that does not
  // parse.
  if (!args[4].empty()) {
    kind = sign_proto::parse_key_kind(args[4]);
    if (!kind) return fail("invalid key kind (rsa | ec-p256 | ec-p384 | ec-p521)", kExitUsage);
  }

  const auto slot = args.size() < 6 ? std::nullopt : parse_slot_id(args[5]);
  if (!slot) return fail("missing or invalid slot id", kExitUsage);

  // No run without the identity of the token the user chose; the PIN is not even read.
  const char* expect_env = std::getenv(sign_proto::kExpectTokenEnv);
  std::optional<ExpectedToken> expected;
  if (expect_env != nullptr && util::utf8_valid(expect_env)) expected = expected_token_parse(expect_env);
  if (!expected) return fail("missing or invalid expected token", kExitUsage);

  PinBuffer pin;
  switch (read_pin(STDIN_FILENO, pin)) {
    case PinRead::Ok: break;
    case PinRead::Unreadable: return fail("failed to read PIN from stdin", kExitUsage);
    case PinRead::Empty: return fail("empty PIN", kExitUsage);
  }

  // The log gives the length of the PIN and never its bytes.
  write_stderr(fmt::format("sealrunner: module={} pin_len={} hash={} ckaid_len={} mode={}\n", module_path,
                           pin.pin().size(), verify_only ? std::string("<VERIFY_ONLY>") : digest_arg, ckaid.size(),
                           verify_only ? "verify" : "sign"));

  SignRequest request;
  request.pin = pin.pin();
  request.digest = digest;
  request.ckaid = ckaid;
  request.key_kind = kind;
  request.verify_only = verify_only;
  request.slot_id = *slot;
  request.expected = std::move(*expected);
  SignOutcome outcome = sign_with_token(*verdict.module, request);
  // The PIN is zeroed as soon as the token work is over, before any result is written, and the
  // request then drops its reference to the buffer.
  pin.wipe();
  request.pin = {};

  // A verify run puts nothing but the marker on standard output, even when the outcome is Signed.
  if (const auto* s = std::get_if<Signed>(&outcome); s != nullptr && !verify_only) {
    write_stdout(util::base64_encode(s->signature) + "\n");
  }
  write_stderr(outcome_line(outcome, verify_only));
  return outcome_exit_code(outcome);
}

}  // namespace dravik_qes_core::sealrunner_child
