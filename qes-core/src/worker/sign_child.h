// Protocol 2 towards the signing child, desktop side: one sealrunner process per signature.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pkcs11/expected_token.h"
#include "pkcs11/token_worker_error.h"
#include "platform/process.h"
#include "sign_proto/key_kind.h"

namespace dravik_qes_core::worker {

// One signature. The spans are only read; the caller owns the PIN buffer and wipes it.
struct SignChildArgs {
  std::string program;  // the sealrunner program, found and checked by the caller
  std::string module_path;
  std::span<const std::uint8_t> digest;  // 32, 48 or 64 bytes
  std::span<const std::uint8_t> ckaid;   // may be empty
  sign_proto::KeyKind key_kind = sign_proto::KeyKind::Rsa;
  std::uint64_t slot_id = 0;
  pkcs11::ExpectedToken expected;          // serial and label of the listed token
  std::span<const std::uint8_t> pin;       // written as it is, without a line end added
  std::span<const std::uint8_t> cert_der;  // the chosen certificate: the signature must verify with its key
};

// The waits of a run: for the marker line from the start, for the end of the
// child once the PIN is written, and for the end of a child that showed no marker.
struct Proto2Timing {
  std::chrono::milliseconds marker{10000};
  std::chrono::milliseconds run{60000};
  std::chrono::milliseconds after_refusal{5000};
};

// What a run collected after the marker.
struct SignChildRun {
  dravik_platform::ExitStatus status;
  std::string stdout_rest;  // standard output after the marker line
  std::string stderr_bytes;
};

// The command: the six protocol arguments, child_env, DRAVIK_EXPECT_TOKEN,
// and all three standard handles piped.
dravik_platform::ChildCommand sign_child_command(const SignChildArgs& args);

// Starts the command, waits for the marker line, and only then writes the PIN
// and collects the run. A child that shows no marker never receives the PIN.
std::expected<SignChildRun, pkcs11::TokenWorkerError> spawn_sign_child(const dravik_platform::ChildCommand& command,
                                                               std::span<const std::uint8_t> pin,
                                                               std::string_view label, const Proto2Timing& timing = {});

// The failure for a non-zero exit: the exit-code table over the diagnosis.
pkcs11::TokenWorkerError sign_child_exit_error(int code, std::string_view diagnosis);

// A whole signature: build, run, evaluate. The signature is returned only
// after it verified with the certificate's public key over the digest.
std::expected<std::vector<std::uint8_t>, pkcs11::TokenWorkerError> run_sign_child(const SignChildArgs& args,
                                                                          const Proto2Timing& timing = {});

}  // namespace dravik_qes_core::worker
