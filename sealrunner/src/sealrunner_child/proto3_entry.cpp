// Protocol 3 of the signing child: the long-lived framed session on the private standard handles.
#include "sealrunner_child/proto3_entry.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "pkcs11/gate.h"
#include "sealrunner_child/isolate_stdio.h"
#include "sealrunner_child/proto2_entry.h"
#include "sealrunner_child/proto3_session.h"
#include "sealrunner_child/stdio_out.h"
#include "sign_proto/proto2.h"
#include "util/utf8.h"

namespace dravik_qes_core::sealrunner_child {

namespace sp = sign_proto;

namespace {

// Serves one login followed by a series of signatures over length-prefixed frames. run_proto3
// checks the arguments, isolates the standard handles, gates the module, writes the handshake line
// and the ready frame, and waits for the login before it loads the module. It then answers
// requests in a loop until the parent ends the session or something fails. proto3_read_frame and
// proto3_send_frame translate between bytes and typed frames, while Proto3SessionState carries the
// module functions and the slot through login, signing and closing.
constexpr int kExitUsage = 2;
constexpr int kExitFailed = 1;
constexpr std::uint8_t kCodeProtocol = 1;
constexpr std::uint8_t kCodeModuleRejected = 2;

int usage_failure(std::string_view text) {
  write_stderr(fmt::format("sealrunner proto3: {}\n", text));
  return kExitUsage;
}

enum class Read { Ok, EndAtStart, EndInside, Error };

// Collects n bytes across short reads. End of input before the first byte is kept apart from an
// end part-way, because only the former can be an orderly close. os_error is set only together
// with Error.
Read read_exact(int fd, std::uint8_t* out, std::size_t n, int& os_error) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, out + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      os_error = errno;
      return Read::Error;
    }
    if (r == 0) return got == 0 ? Read::EndAtStart : Read::EndInside;
    got += static_cast<std::size_t>(r);
  }
  return Read::Ok;
}

bool write_all(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that accepts nothing counts as a failure, otherwise the loop could spin forever.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<CK_SLOT_ID> parse_proto3_slot(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  CK_SLOT_ID v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const CK_SLOT_ID digit = static_cast<CK_SLOT_ID>(c - '0');
    // Tests for overflow before multiplying, since the unsigned sum would wrap silently. If the
    // largest value were 255, a next digit of 6 would give the limit 24, so 25 followed by 6 is
    // refused, while 25 followed by 5 still gives 255.
    if (v > (static_cast<CK_SLOT_ID>(-1) - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

// The ERROR frame, its log line, then log-out and close as far as they are open.
void send_error(int out, Proto3SessionState* state, const Proto3Error& e) {
  sp::Proto3ErrorFrame frame;
  frame.code = e.code;
  frame.rv = e.rv;
  // Keeps absent flags distinct from flags whose value is 0.
  frame.has_flags = e.flags.has_value();
  frame.flags = e.flags.value_or(0);
  (void)proto3_send_frame(out, frame);
  write_stderr(fmt::format("sealrunner proto3: error code={} rv=0x{:x}\n", e.code, e.rv));
  // The state is null for errors raised before there is a session to close.
  if (state != nullptr) proto3_close_session(*state);
}

Proto3Error protocol_error() { return Proto3Error{kCodeProtocol, 0, std::nullopt}; }

}  // namespace

// Moving a std::array of bytes copies it, so the source has to be wiped for the PIN to exist in
// one place only.
Proto3Pin::Proto3Pin(Proto3Pin&& o) noexcept : bytes(o.bytes), size(o.size) { o.wipe(); }

Proto3Pin& Proto3Pin::operator=(Proto3Pin&& o) noexcept {
  // Without this test a self-move would wipe the PIN it is meant to keep.
  if (this != &o) {
    bytes = o.bytes;
    size = o.size;
    o.wipe();
  }
  return *this;
}

void Proto3Pin::wipe() {
  OPENSSL_cleanse(bytes.data(), bytes.size());
  size = 0;
}

std::expected<Proto3ServerRequest, int> proto3_read_frame(
    int fd, std::array<std::uint8_t, sp::kProto3FrameBufferSize>& buffer, bool allow_7f) {
  // Zeroes the frame buffer on every return path, after the result has been built. The decoded
  // views may point into that buffer, so the Copy visitor below gives each request its own PIN or
  // digest bytes.
  struct Zero {
    std::array<std::uint8_t, sp::kProto3FrameBufferSize>& b;
    ~Zero() { OPENSSL_cleanse(b.data(), b.size()); }
  } zero{buffer};

  int os_error = 0;
  std::uint8_t prefix[4] = {};
  switch (read_exact(fd, prefix, 4, os_error)) {
    case Read::Ok: break;
    // Only an end before the first prefix byte is the orderly end of input; one to three bytes
    // followed by the end are a malformed frame.
    case Read::EndAtStart: return std::unexpected(kProto3EndOfInput);
    case Read::EndInside: return std::unexpected(kProto3Malformed);
    case Read::Error: return std::unexpected(os_error);
  }
  const std::uint32_t len = sp::proto3_be32(prefix);
  // The length counts the type byte as well as the payload, so 0 is impossible. A length of 33
  // means one type byte and 32 payload bytes.
  if (len == 0 || len > sp::kProto3MaxLen) return std::unexpected(kProto3Malformed);
  std::uint8_t type = 0;
  const Read t = read_exact(fd, &type, 1, os_error);
  // A length has already been announced, so an end of input here is reported as EIO, even if no
  // further byte arrived.
  if (t != Read::Ok) return std::unexpected(t == Read::Error ? os_error : EIO);
  // The length is held against the type before the payload is read, so a bad combination is
  // refused without waiting for its bytes.
  if (!sp::proto3_request_len_ok(type, len, allow_7f)) return std::unexpected(kProto3Malformed);
  const Read p = read_exact(fd, buffer.data(), len - 1, os_error);
  if (p != Read::Ok) return std::unexpected(p == Read::Error ? os_error : EIO);

  auto view = sp::proto3_decode_request(type, std::span<const std::uint8_t>(buffer.data(), len - 1));
  if (!view) return std::unexpected(kProto3Malformed);
  struct Copy {
    Proto3ServerRequest operator()(const sp::Proto3LoginView& v) const {
      Proto3ServerRequest::Login login;
      login.confirm = v.confirm;
      std::copy(v.pin.begin(), v.pin.end(), login.pin.bytes.begin());
      login.pin.size = v.pin.size();
      return Proto3ServerRequest{std::move(login)};
    }
    Proto3ServerRequest operator()(const sp::Proto3SignView& v) const {
      return Proto3ServerRequest{Proto3ServerRequest::Sign{v.id, {v.digest.begin(), v.digest.end()}}};
    }
    Proto3ServerRequest operator()(const sp::Proto3GetTokenFlagsView&) const {
      return Proto3ServerRequest{Proto3ServerRequest::GetTokenFlags{}};
    }
    Proto3ServerRequest operator()(const sp::Proto3EndView&) const { return Proto3ServerRequest{Proto3ServerRequest::End{}}; }
    Proto3ServerRequest operator()(const sp::Proto3Reserved7FView&) const {
      return Proto3ServerRequest{Proto3ServerRequest::Reserved7F{}};
    }
  };
  return std::visit(Copy{}, *view);
}

bool proto3_send_frame(int fd, const sp::Proto3ReplyFrame& reply) {
  auto frame = sp::proto3_encode_reply(reply);
  if (!frame) return false;
  const bool ok = write_all(fd, *frame);
  OPENSSL_cleanse(frame->data(), frame->capacity());
  return ok;
}

int run_proto3(const std::vector<std::string>& args) {
  const char* expect_env = std::getenv(sp::kExpectTokenEnv);
  // The count is exact: the program and four arguments. The CKA_ID and the key kind may be left
  // out only by passing empty strings.
  if (args.size() != 5) return usage_failure("usage: --proto=3 <module-path> <cka_id-hex> <key-kind> <slot-id>");
  const std::string& module_path = args[1];
  if (module_path.empty()) return usage_failure("missing module path");
  const auto ckaid = decode_hex_arg(args[2]);
  if (!ckaid) return usage_failure("invalid CKA_ID hex");
  std::optional<KeyKind> requested;
  if (!args[3].empty()) {
    requested = sp::parse_key_kind(args[3]);
    if (!requested) return usage_failure("invalid key kind (rsa | ec-p256 | ec-p384 | ec-p521)");
  }
  const auto slot = parse_proto3_slot(args[4]);
  if (!slot) return usage_failure("missing or invalid slot id");
  std::optional<ExpectedToken> expected;
  if (expect_env != nullptr && util::utf8_valid(expect_env)) expected = expected_token_parse(expect_env);
  if (!expected) return usage_failure("missing or invalid expected token");

  // Must come before the module is loaded: from here on fd 1 leads to standard error, so anything
  // the module prints cannot land between frames.
  auto stdio = isolate_stdio();
  if (!stdio) {
    write_stderr(fmt::format("sealrunner proto3: stdio isolation failed: {}\n", stdio.error().step));
    // A private output exists only if isolation failed after duplicating it. The handshake line
    // still goes first, so that the parent meets the same opening before the error frame; for
    // earlier failures only the log line and the exit code tell.
    if (stdio.error().out) {
      const int out = stdio.error().out->get();
      std::vector<std::uint8_t> line;
      const auto text = sp::proto3_handshake_line();
      line.assign(text.begin(), text.end());
      (void)write_all(out, line);
      send_error(out, nullptr, protocol_error());
    }
    return kExitFailed;
  }
  const int in = stdio->in.get();
  const int out = stdio->out.get();

  auto verdict = pkcs11::child_module_gate(module_path);
  (void)pkcs11::audit_module_event(verdict.result);

  {
    const auto text = sp::proto3_handshake_line();
    if (!write_all(out, std::vector<std::uint8_t>(text.begin(), text.end()))) return kExitFailed;
  }
  // The verdict is known before the handshake but is reported after it, because the stream begins
  // with that line in either case.
  if (!verdict.allowed()) {
    send_error(out, nullptr, Proto3Error{kCodeModuleRejected, 0, std::nullopt});
    return kExitFailed;
  }
  if (!proto3_send_frame(out, sp::Proto3ReadyFrame{})) return kExitFailed;

  std::array<std::uint8_t, sp::kProto3FrameBufferSize> buffer{};
  auto first = proto3_read_frame(in, buffer, false);
  // A parent that closes its end before logging in has ended normally, so it gets the bye frame
  // and exit code 0.
  if (!first && first.error() == kProto3EndOfInput) return proto3_send_frame(out, sp::Proto3ByeFrame{}) ? 0 : kExitFailed;
  auto* login = first ? std::get_if<Proto3ServerRequest::Login>(&first->value) : nullptr;
  if (login == nullptr) {
    send_error(out, nullptr, protocol_error());
    return kExitFailed;
  }
  // The move wipes the copy inside the request, which leaves this object as the one holder of the
  // PIN in this function. The return paths after this point that do not wipe it explicitly rely on
  // its destruction.
  Proto3Pin pin = std::move(login->pin);
  const std::uint8_t confirm = login->confirm;

  Proto3SessionState state;
  state.slot = *slot;
  auto functions = proto3_load_module(*verdict.module);
  if (!functions) {
    send_error(out, nullptr, functions.error());
    return kExitFailed;
  }
  state.functions = *functions;

  const Proto3LoginSettings settings{*ckaid, requested, *expected};
  auto key = session_and_login(state, settings, confirm, std::span<const std::uint8_t>(pin.bytes.data(), pin.size));
  if (!key) {
    // Login may have failed with a session already open, so the state is passed along for closing
    // after the error frame is sent.
    send_error(out, &state, key.error());
    pin.wipe();
    return kExitFailed;
  }
  // A key that demands authentication for each signature needs the PIN again later. For other keys
  // it is dropped now, and proto3_sign receives an empty span from then on.
  if (!key->always_authenticate) pin.wipe();
  // Kinds are numbered from 1 in the frame, so the enumerator with value 0 is sent as 1.
  const auto kind_byte = static_cast<std::uint8_t>(static_cast<std::uint8_t>(key->kind) + 1);
  if (!proto3_send_frame(out, sp::Proto3LoginOkFrame{kind_byte, key->always_authenticate})) {
    proto3_close_session(state);
    pin.wipe();
    return kExitFailed;
  }

  std::uint32_t last_id = 0;
  for (;;) {
    auto request = proto3_read_frame(in, buffer, false);
    // End of input between two frames is handled as an End request and gets the same closing steps
    // and bye frame.
    if (!request && request.error() == kProto3EndOfInput) request = Proto3ServerRequest{Proto3ServerRequest::End{}};
    if (!request) {
      send_error(out, &state, protocol_error());
      pin.wipe();
      return kExitFailed;
    }
    if (auto* sign = std::get_if<Proto3ServerRequest::Sign>(&request->value)) {
      // Identifiers must run 1, 2, 3 without gaps or repeats. The first test stops last_id + 1
      // from wrapping to 0 after the highest identifier has been used.
      if (last_id == 0xFFFFFFFFu || sign->id != last_id + 1) {
        send_error(out, &state, protocol_error());
        pin.wipe();
        return kExitFailed;
      }
      auto signature = proto3_sign(state, *key, *expected, std::span<const std::uint8_t>(pin.bytes.data(), pin.size),
                                   sign->digest);
      if (!signature) {
        send_error(out, &state, signature.error());
        pin.wipe();
        return kExitFailed;
      }
      if (!proto3_send_frame(out, sp::Proto3SignatureFrame{sign->id, std::move(*signature)})) {
        send_error(out, &state, protocol_error());
        pin.wipe();
        return kExitFailed;
      }
      last_id = sign->id;
    } else if (std::holds_alternative<Proto3ServerRequest::GetTokenFlags>(request->value)) {
      // Starting from this code lets a module without C_GetTokenInfo take the same path as a call
      // that failed.
      CK_RV rv = CKR_FUNCTION_NOT_SUPPORTED;
      CK_TOKEN_INFO info{};
      if (state.functions->C_GetTokenInfo != nullptr) rv = state.functions->C_GetTokenInfo(state.slot, &info);
      // A card that is gone is said to be gone: the desktop would otherwise take it for an unread PIN counter.
      const std::uint8_t code = proto3_flags_error_code(rv);
      // A failed query is answered with an error frame and the session goes on, unlike a failed
      // signature, which ends it. Only a reply that cannot be written ends the loop here.
      const bool written = rv == CKR_OK ? proto3_send_frame(out, sp::Proto3TokenFlagsFrame{info.flags})
                                        : proto3_send_frame(out, sp::Proto3ErrorFrame{code, rv, false, 0});
      if (rv != CKR_OK) write_stderr(fmt::format("sealrunner proto3: error code={} rv=0x{:x}\n", code, rv));
      if (!written) {
        send_error(out, &state, protocol_error());
        pin.wipe();
        return kExitFailed;
      }
    } else if (std::holds_alternative<Proto3ServerRequest::End>(request->value)) {
      // The session is closed and the PIN wiped before the bye frame, so the parent hears of the
      // end only once both are done. C_Finalize comes last, so a slow module does not hold up that
      // reply.
      proto3_close_session(state);
      pin.wipe();
      const bool bye = proto3_send_frame(out, sp::Proto3ByeFrame{});
      if (state.functions->C_Finalize != nullptr) (void)state.functions->C_Finalize(nullptr);
      return bye ? 0 : kExitFailed;
    } else {
      // A second login arrives here too: the PIN is accepted once per process, as the first frame.
      send_error(out, &state, protocol_error());
      pin.wipe();
      return kExitFailed;
    }
  }
}

}  // namespace dravik_qes_core::sealrunner_child
