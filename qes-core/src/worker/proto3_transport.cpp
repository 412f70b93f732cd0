// Protocol 3, desktop side of the transport: starting sealrunner for a target, the reply reader, sending and receiving frames.
#include "worker/proto3_transport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

#include <openssl/crypto.h>

#include "child/child_env.h"
#include "logging/log.h"
#include "pkcs11/child_program.h"
#include "pkcs11/expected_token.h"
#include "platform/pipe_io.h"
#include "platform/process.h"
#include "sign_proto/proto2.h"
#include "sign_proto/proto3_frame.h"
#include "util/hex.h"
#include "util/utf8.h"

namespace dravik_qes_core::worker {

using pkcs11::TokenWorkerError;

namespace {

namespace sp = sign_proto;

// Starts the child process and carries frames to and from it over its standard streams.
// sealrunner_spawn builds the command, takes the three pipes and leaves a thread draining standard
// error. sealrunner_exchange runs on a reader thread, checks the handshake line, then turns each
// frame into a reply on the channel until the stream fails or the receiver is gone. The session's
// side writes requests with proto3_send and takes replies with proto3_receive, which maps timeouts
// and bad frames to a lost child.
constexpr std::string_view kBannerTarget = "dravik_qes_core::sealrunner_child";
// Frames are at most 262 bytes; a child that does not take them within this is gone.
constexpr std::chrono::seconds kWriteLimit{30};

// Transport failures carry no token flags, as none were read from the token.
Proto3Failure lost(pkcs11::SealrunnerLostReason reason) {
  return Proto3Failure{TokenWorkerError(TokenWorkerError::SealrunnerLost{reason}), std::nullopt};
}

TokenWorkerError lost_error(pkcs11::SealrunnerLostReason reason) {
  return TokenWorkerError(TokenWorkerError::SealrunnerLost{reason});
}

// Throws the text away and adds up its length in a counter shared with the child's guard. Ends,
// closing the pipe, at the end of the stream or on a read error.
void stderr_drain(dravik_platform::UniqueFd fd, std::shared_ptr<std::atomic<std::uint64_t>> counter) {
  std::array<char, 8192> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    counter->fetch_add(static_cast<std::uint64_t>(n));
  }
}

enum class ReadExact { Ok, EndAtStart, EndInside, Error };

// Reads exactly `out.size()` bytes; `got` says how many arrived before an end.
ReadExact read_exact(int fd, std::span<std::uint8_t> out, int& os_error, std::size_t& got) {
  // A pipe may deliver less than was asked for, so reads add up: a 4-byte prefix can arrive as 3
  // bytes and then 1.
  got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      os_error = errno;
      return ReadExact::Error;
    }
    // An end before the first byte falls between two items; a later one cuts an item in half.
    // Callers treat the two differently.
    if (n == 0) return got == 0 ? ReadExact::EndAtStart : ReadExact::EndInside;
    got += static_cast<std::size_t>(n);
  }
  return ReadExact::Ok;
}

Proto3Reply read_failed(Proto3ReadFailure kind, int os_error = 0) {
  return Proto3Reply{Proto3Reply::ReadFailed{kind, os_error}};
}

// One frame from the stream into `buf`, decoded.
Proto3Reply read_one_frame(int fd, std::array<std::uint8_t, sp::kProto3FrameBufferSize>& buf) {
  int os_error = 0;
  std::size_t got = 0;
  std::array<std::uint8_t, 4> prefix{};
  switch (read_exact(fd, prefix, os_error, got)) {
    case ReadExact::Ok: break;
    // The ordinary end: the child closed its output between two frames.
    case ReadExact::EndAtStart: return read_failed(Proto3ReadFailure::EndOfStream);
    case ReadExact::EndInside: return read_failed(Proto3ReadFailure::Malformed);
    case ReadExact::Error: return read_failed(Proto3ReadFailure::Io, os_error);
  }
  const std::uint32_t len = sp::proto3_be32(prefix);
  // The length counts the type byte and the payload, so 5 means one type byte and 4 payload bytes.
  // Zero would leave no type byte and make `len - 1` below wrap round.
  if (len == 0 || len > sp::kProto3MaxLen) return read_failed(Proto3ReadFailure::Malformed);

  std::uint8_t type = 0;
  if (read_exact(fd, std::span<std::uint8_t>(&type, 1), os_error, got) != ReadExact::Ok) {
    // An end of stream here is reported as Io with os_error 0, not as Malformed, so proto3_receive
    // reads it as an exited child.
    return read_failed(Proto3ReadFailure::Io, os_error);
  }
  // The length must suit the type before any of the payload is read.
  if (!sp::proto3_reply_len_ok(type, len)) return read_failed(Proto3ReadFailure::Malformed);

  const std::span<std::uint8_t> payload(buf.data(), len - 1);
  if (read_exact(fd, payload, os_error, got) != ReadExact::Ok) return read_failed(Proto3ReadFailure::Io, os_error);
  auto decoded = sp::proto3_decode_reply(type, payload);
  if (!decoded) return read_failed(Proto3ReadFailure::Malformed);

  // One overload for each frame type; std::visit does not compile if the decoder's variant gains a
  // type without one here.
  struct ToReply {
    Proto3Reply operator()(sp::Proto3ReadyFrame&) const { return {Proto3Reply::Ready{}}; }
    Proto3Reply operator()(sp::Proto3ByeFrame&) const { return {Proto3Reply::Bye{}}; }
    Proto3Reply operator()(sp::Proto3LoginOkFrame& f) const {
      return {Proto3Reply::LoginOk{f.key_kind, f.always_authenticate}};
    }
    Proto3Reply operator()(sp::Proto3SignatureFrame& f) const {
      return {Proto3Reply::Signature{f.id, std::move(f.signature)}};
    }
    Proto3Reply operator()(sp::Proto3TokenFlagsFrame& f) const { return {Proto3Reply::FlagsValue{f.flags}}; }
    Proto3Reply operator()(sp::Proto3ErrorFrame& f) const {
      Proto3Reply::Error e;
      e.code = *pkcs11::proto3_error_code_from_byte(f.code);  // 1..17, checked by the decoder
      e.rv = f.rv;
      // Left empty when the frame has no flags, so that a missing word is not mistaken for a word
      // of zero.
      if (f.has_flags) e.flags = f.flags;
      return {std::move(e)};
    }
  };
  return std::visit(ToReply{}, *decoded);
}

}  // namespace

// On success the caller owns the child's input, its output and the guard. Each failure after the
// start reaps the child before returning.
std::expected<SpawnedSealrunner, TokenWorkerError> sealrunner_spawn(const SigningTarget& target,
                                                                    const child::ProgramLocator& program) {
  auto path = program();
  if (!path) return std::unexpected(pkcs11::child_program_error(path.error()));
  struct stat st {};
  // A path that cannot be looked up is a failed start, reported before the program is checked any
  // further.
  if (::stat(path->c_str(), &st) != 0) return std::unexpected(lost_error(pkcs11::SealrunnerLostReason::Spawn));
  // Two lowercase digits for each byte: 0x0A 0xFF becomes "0aff".
  const std::string ckaid = util::hex_lower(std::span<const std::uint8_t>(target.cka_id));
  auto launch = pkcs11::checked_child_program(*path, target.child_arch_flag);
  if (!launch) return std::unexpected(launch.error());

  dravik_platform::ChildCommand command(launch->program);
  // Positional arguments: flag, module path, key id, key kind, slot. The expected token goes
  // through the environment instead.
  command.arg(std::string(sp::kProto3Flag))
      .arg(target.module_path)
      .arg(ckaid)
      .arg(std::string(sp::key_kind_word(target.key_kind)))
      .arg(std::to_string(target.slot_id));
  command.env(sp::kExpectTokenEnv, pkcs11::expected_token_env_value(target.token_serial, target.token_label));
  child::child_env(command);
  // Requests go in through standard input and replies come out of standard output, so other text
  // from the child has to use standard error.
  command.stdin_mode(dravik_platform::Stdio::Pipe)
      .stdout_mode(dravik_platform::Stdio::Pipe)
      .stderr_mode(dravik_platform::Stdio::Pipe);

  auto child = dravik_platform::spawn(command);
  if (!child) return std::unexpected(lost_error(pkcs11::SealrunnerLostReason::Spawn));
  // Started, but without all three pipes it cannot be talked to: close what there is, kill the
  // process group and reap it.
  if (child->stdin_fd() < 0 || child->stdout_fd() < 0 || child->stderr_fd() < 0) {
    child->take_stdin().reset();
    child->take_stdout().reset();
    child->take_stderr().reset();
    child->kill_group();
    (void)child->reap_within(std::chrono::seconds(2));
    return std::unexpected(lost_error(pkcs11::SealrunnerLostReason::Spawn));
  }

  SpawnedSealrunner spawned;
  spawned.writer = child->take_stdin();
  spawned.reply_source = child->take_stdout();
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto err = child->take_stderr();
  // The pipes were taken out above, before the child moves into its guard.
  spawned.guard = std::make_unique<child::ChildGuard>(std::move(*child), counter);
  try {
    std::thread(stderr_drain, std::move(err), counter).detach();
  } catch (const std::system_error&) {
    // Without the drain the child could block on a full pipe: it cannot be used.
    spawned.guard->terminate_and_reap();
    return std::unexpected(lost_error(pkcs11::SealrunnerLostReason::Spawn));
  }
  return spawned;
}

void sealrunner_exchange(dravik_platform::UniqueFd source, ReplyChannel::Sender replies) {
  // The handshake, one byte per read so that nothing after its line feed is taken.
  std::array<char, sp::kProto3HandshakeMax> line{};
  std::size_t used = 0;
  bool have_line = false;
  // Bounded by the buffer: if it fills up without a line feed, have_line stays false and the
  // handshake is refused.
  while (used < line.size()) {
    char c = 0;
    const ssize_t n = ::read(source.get(), &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (c == '\n') {
      have_line = true;
      break;
    }
    line[used++] = c;
  }
  const std::string_view text(line.data(), used);
  const bool ok = have_line && sp::proto3_handshake_accepted(text);
  if (ok && logging::enabled(logging::Level::Info, kBannerTarget)) {
    logging::info(kBannerTarget, "sealrunner banner v={}", sp::proto3_handshake_version(util::utf8_lossy(text)));
  }
  // A refusal is sent as well, so proto3_login gets its answer at once instead of waiting for the
  // channel to close.
  if (!replies.send(Proto3Reply{Proto3Reply::Handshake{ok}}) || !ok) return;

  std::array<std::uint8_t, sp::kProto3FrameBufferSize> buf{};
  for (;;) {
    Proto3Reply reply = read_one_frame(source.get(), buf);
    // Wiped after each frame, as the payload may have held a signature.
    OPENSSL_cleanse(buf.data(), buf.size());
    // Worked out before the reply is moved into the channel.
    const bool last = reply.get_if<Proto3Reply::ReadFailed>() != nullptr;
    // A failed read is still delivered, as the last message. A failed send means the session has
    // dropped its receiver.
    if (!replies.send(std::move(reply)) || last) break;
  }
  // Returning drops the sender and closes the child's standard output.
}

// Builds the whole frame first, then writes it under one deadline. Wrong lengths are refused
// before any frame exists.
std::expected<void, Proto3Failure> proto3_send(const dravik_platform::UniqueFd* writer, const Proto3Request& request) {
  std::vector<std::uint8_t> frame;
  if (const auto* login = std::get_if<Proto3Request::Login>(&request.value)) {
    if (login->pin.empty() || login->pin.size() > sp::kProto3MaxPin) return std::unexpected(lost(pkcs11::SealrunnerLostReason::Protocol));
    // The PIN's length travels in one byte: a 6-byte PIN without confirmation gives the head 0, 6,
    // followed by the PIN.
    const std::uint8_t head[2] = {login->confirm, static_cast<std::uint8_t>(login->pin.size())};
    frame = sp::proto3_write_frame(sp::kProto3Login, {std::span<const std::uint8_t>(head), login->pin.view()});
  } else if (const auto* sign = std::get_if<Proto3Request::SignDigest>(&request.value)) {
    const auto n = sign->digest.size();
    if (n != 32 && n != 48 && n != 64) return std::unexpected(lost(pkcs11::SealrunnerLostReason::Protocol));
    std::uint8_t id[4];
    // Most significant byte first: id 1 is written as 0, 0, 0, 1.
    sp::proto3_put_be32(sign->id, id);
    frame = sp::proto3_write_frame(sp::kProto3Sign, {std::span<const std::uint8_t>(id), sign->digest});
  } else if (std::holds_alternative<Proto3Request::GetTokenFlags>(request.value)) {
    frame = sp::proto3_write_frame(sp::kProto3GetTokenFlags, {});
  } else {
    frame = sp::proto3_write_frame(sp::kProto3End, {});
  }

  std::expected<void, Proto3Failure> result;
  if (writer == nullptr || !writer->valid()) {
    result = std::unexpected(lost(pkcs11::SealrunnerLostReason::Exited));
  } else if (!dravik_platform::write_all_until(writer->get(), frame, std::chrono::steady_clock::now() + kWriteLimit)) {
    result = std::unexpected(lost(pkcs11::SealrunnerLostReason::Exited));
  }
  // The login frame contains the PIN, so failed writes also come through here instead of returning
  // early.
  wipe_bytes(frame);
  return result;
}

// Waits for one reply after the handshake. An Error reply counts as success here; its meaning is
// left to the caller. The guard may be null, and then nothing is killed.
std::expected<Proto3Reply, Proto3Failure> proto3_receive(ReplyChannel::Receiver& replies, child::ChildGuard* guard,
                                                         std::chrono::milliseconds timeout) {
  auto kill = [&] {
    if (guard != nullptr) guard->terminate_and_reap();
  };
  auto got = replies.recv_for(timeout);
  switch (got.status) {
    case ReplyChannel::Status::Timeout:
      // A late answer could otherwise be taken for the reply to the next request.
      kill();
      return std::unexpected(lost(pkcs11::SealrunnerLostReason::Timeout));
    case ReplyChannel::Status::Closed: return std::unexpected(lost(pkcs11::SealrunnerLostReason::Exited));
    case ReplyChannel::Status::Value: break;
  }
  Proto3Reply& reply = *got.value;
  if (const auto* failed = reply.get_if<Proto3Reply::ReadFailed>()) {
    // Bad framing means the child is still there but cannot be followed, so it is killed; the
    // other read failures mean that its output is gone.
    if (failed->kind == Proto3ReadFailure::Malformed) {
      kill();
      return std::unexpected(lost(pkcs11::SealrunnerLostReason::Protocol));
    }
    return std::unexpected(lost(pkcs11::SealrunnerLostReason::Exited));
  }
  // proto3_login has already taken the one handshake from the channel, so another one here is out
  // of order.
  if (reply.get_if<Proto3Reply::Handshake>() != nullptr) {
    kill();
    return std::unexpected(lost(pkcs11::SealrunnerLostReason::Protocol));
  }
  // `reply` is a reference into `got`, so without the explicit move it would be copied.
  return std::move(reply);
}

}  // namespace dravik_qes_core::worker
