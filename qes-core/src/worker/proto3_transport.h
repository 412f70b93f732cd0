// Protocol 3, desktop side of the transport: starting sealrunner for a target, the reply reader, sending and receiving frames.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "child/child_guard.h"
#include "child/child_program_locator.h"
#include "pkcs11/token_worker_error.h"
#include "platform/unique_fd.h"
#include "worker/channel.h"
#include "worker/secret_bytes.h"
#include "worker/token_request.h"

namespace dravik_qes_core::worker {

// A started protocol-3 child: its standard input (the request writer), its
// standard output (handed to the reply reader) and its guard.
struct SpawnedSealrunner {
  dravik_platform::UniqueFd writer;
  dravik_platform::UniqueFd reply_source;
  std::unique_ptr<child::ChildGuard> guard;
};

// Starts sealrunner --proto=3 for the target with all three handles piped
// and starts the thread that counts and discards its standard error.
std::expected<SpawnedSealrunner, pkcs11::TokenWorkerError> sealrunner_spawn(const SigningTarget& target,
                                                                    const child::ProgramLocator& program =
                                                                        child::sealrunner_locator());

struct Proto3Request {
  struct Login {
    std::uint8_t confirm = 0;
    SecretBytes pin;  // a copy owned by the request, wiped with it
  };
  struct SignDigest {
    std::uint32_t id = 0;
    std::vector<std::uint8_t> digest;
  };
  struct GetTokenFlags {};
  struct End {};
  std::variant<Login, SignDigest, GetTokenFlags, End> value;
};

enum class Proto3ReadFailure : std::uint8_t { Malformed, EndOfStream, Io };

struct Proto3Reply {
  struct Handshake {
    bool ok = false;
  };
  struct Ready {};
  struct LoginOk {
    std::uint8_t key_kind = 0;  // as received
    bool always_authenticate = false;
  };
  struct Signature {
    std::uint32_t id = 0;
    std::vector<std::uint8_t> signature;
  };
  struct FlagsValue {
    std::uint64_t flags = 0;
  };
  struct Bye {};
  struct Error {
    pkcs11::Proto3ErrorCode code = pkcs11::Proto3ErrorCode::Protocol;
    std::uint64_t rv = 0;
    std::optional<std::uint64_t> flags;
  };
  struct ReadFailed {
    Proto3ReadFailure kind = Proto3ReadFailure::Io;
    int os_error = 0;  // Io only
  };
  std::variant<Handshake, Ready, LoginOk, Signature, FlagsValue, Bye, Error, ReadFailed> value;

  template <class T>
  const T* get_if() const { return std::get_if<T>(&value); }
};

using ReplyChannel = Channel<Proto3Reply>;

// The failure of one protocol-3 operation; `flags` only when it came from an
// error frame that carried them.
struct Proto3Failure {
  pkcs11::TokenWorkerError error;
  std::optional<std::uint64_t> flags;
};

// The reply reader: checks the handshake line, then turns every frame on the
// child's standard output into one message, until the stream ends, a frame is
// malformed or the receiver is gone. The 2048-byte frame buffer is zeroed
// after every frame.
void sealrunner_exchange(dravik_platform::UniqueFd source, ReplyChannel::Sender replies);

// Encodes the request, writes it whole and zeroes the encoded frame. A request
// of the wrong size is refused without writing; with no writer, or a failed
// write, the child counts as gone.
std::expected<void, Proto3Failure> proto3_send(const dravik_platform::UniqueFd* writer, const Proto3Request& request);

// The next reply within `timeout`. Kills the child through `guard` (when
// given) where the conversation cannot go on: a malformed frame, a second
// handshake, a time-out.
std::expected<Proto3Reply, Proto3Failure> proto3_receive(ReplyChannel::Receiver& replies, child::ChildGuard* guard,
                                                         std::chrono::milliseconds timeout);

}  // namespace dravik_qes_core::worker
