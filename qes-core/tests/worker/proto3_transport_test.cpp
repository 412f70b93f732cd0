/*
 * Checks the bytes of protocol 3 from the parent's side, over real pipes and mostly without a
 * child process. Requests go through proto3_send into a pipe that is then read back and compared.
 * For replies, raw bytes are fed to sealrunner_exchange on its own thread, which turns them into
 * messages on a channel. In both directions the write end must be closed before the helper drains
 * or joins, or it would wait for ever. The last test starts a real process to show what
 * proto3_receive does to it at a time-out.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kit/lateness.h"
#include "platform/process.h"
#include "sign_proto/proto3_frame.h"
#include "worker/proto3_transport.h"

namespace {

using namespace dravik_qes_core::pkcs11;
using namespace dravik_qes_core::child;
using namespace dravik_qes_core::worker;
using dravik_platform::UniqueFd;
using Bytes = std::vector<std::uint8_t>;
namespace sp = dravik_qes_core::sign_proto;

// Owns both ends, so each can be closed early with reset. O_CLOEXEC keeps them out of started
// programs, where a copy of the write end would hold back the end of the stream. If pipe2 fails,
// both stay empty.
struct Pipe {
  UniqueFd r, w;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      r.reset(fds[0]);
      w.reset(fds[1]);
    }
  }
};

// Reads until the end of the stream or an error, so it blocks as long as a write end is open.
Bytes read_all(int fd) {
  Bytes out;
  std::uint8_t buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

// Everything proto3_send writes for one request.
std::pair<bool, Bytes> sent_bytes(const Proto3Request& request) {
  // Writing everything before reading works in one thread because these frames are tiny, 41 bytes
  // at most, and fit the pipe's buffer.
  Pipe p;
  const bool ok = proto3_send(&p.w, request).has_value();
  p.w.reset();
  return {ok, read_all(p.r.get())};
}

TEST(Proto3Send, WritesTheFramesOfTheWireExamples) {
  Bytes digest(32);
  for (std::size_t i = 0; i < 32; ++i) digest[i] = static_cast<std::uint8_t>(i);
  auto [ok, sign] = sent_bytes(Proto3Request{Proto3Request::SignDigest{1, digest}});
  ASSERT_TRUE(ok);
  // The length 0x25 is 37: one type byte, four for the number and 32 of digest. It does not count
  // its own four bytes.
  Bytes expected = {0x00, 0x00, 0x00, 0x25, 0x02, 0x00, 0x00, 0x00, 0x01};
  expected.insert(expected.end(), digest.begin(), digest.end());
  EXPECT_EQ(sign, expected);
  EXPECT_EQ(sent_bytes(Proto3Request{Proto3Request::GetTokenFlags{}}).second, (Bytes{0, 0, 0, 1, 3}));
  EXPECT_EQ(sent_bytes(Proto3Request{Proto3Request::End{}}).second, (Bytes{0, 0, 0, 1, 4}));
  const Bytes pin = {'4', '3', '2', '1'};
  EXPECT_EQ(sent_bytes(Proto3Request{Proto3Request::Login{0, SecretBytes(pin)}}).second,
            (Bytes{0, 0, 0, 7, 1, 0, 4, '4', '3', '2', '1'}));
}

TEST(Proto3Send, RefusesWrongSizesWithoutWriting) {
  // An empty PIN, a PIN of 256 bytes and a 20-byte digest.
  const std::vector<Proto3Request> bad = [] {
    std::vector<Proto3Request> v;
    v.push_back(Proto3Request{Proto3Request::Login{0, SecretBytes()}});
    v.push_back(Proto3Request{Proto3Request::Login{0, SecretBytes(Bytes(256, '1'))}});
    v.push_back(Proto3Request{Proto3Request::SignDigest{1, Bytes(20, 1)}});
    return v;
  }();
  for (const auto& request : bad) {
    Pipe p;
    auto r = proto3_send(&p.w, request);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().error, TokenWorkerError(TokenWorkerError::SealrunnerLost{SealrunnerLostReason::Protocol}));
    // An empty pipe shows that the size is checked before the first byte goes out, so the child
    // never sees half a frame.
    p.w.reset();
    EXPECT_TRUE(read_all(p.r.get()).empty());
  }
  // No writer means that the child's input is already closed, so the reason is Exited and not
  // Protocol.
  auto no_writer = proto3_send(nullptr, Proto3Request{Proto3Request::End{}});
  ASSERT_FALSE(no_writer);
  EXPECT_EQ(no_writer.error().error, TokenWorkerError(TokenWorkerError::SealrunnerLost{SealrunnerLostReason::Exited}));
}

// Feeds bytes to the reply reader and collects what it posts.
std::vector<Proto3Reply> read_replies(const std::string& bytes) {
  Pipe p;
  auto [tx, rx] = ReplyChannel::make();
  // The thread takes over the read end and the only sender. When the reader returns, the sender
  // goes with it, and that lets the receive loop below come to an end.
  std::thread reader(sealrunner_exchange, std::move(p.r), std::move(tx));
  (void)::write(p.w.get(), bytes.data(), bytes.size());
  // Gives the reader its end of stream; without it the join would not return.
  p.w.reset();
  reader.join();
  std::vector<Proto3Reply> out;
  while (auto m = rx.recv()) out.push_back(std::move(*m));
  return out;
}

// Takes ints because values above 0x7F do not fit a signed char in a braced list. Zero bytes are
// kept, as the string is built byte by byte.
std::string frame(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

const std::string kHello = "<<DRAVIK_SIGN_PROTO_3 v=0.1.0>>\n";

TEST(Proto3Reader, HandshakeLines) {
  struct Case {
    std::string bytes;
    bool ok;
  };
  // The fixed part must be followed by a space or '>', so a bare line and "3x" are refused, while
  // a carriage return before the line feed is accepted. The prefix with its space is 22
  // characters, so 127 - 22 = 105 more make the longest line tested as good.
  const std::vector<Case> cases = {
      {kHello, true},
      {"<<DRAVIK_SIGN_PROTO_3>\n", true},
      {"<<DRAVIK_SIGN_PROTO_3\n", false},
      {"<<DRAVIK_SIGN_PROTO_3x\n", false},
      {"<<DRAVIK_SIGN_PROTO_3 v=0.1.0>>\r\n", true},
      {std::string(128, 'a') + "\n", false},
      {"<<DRAVIK_SIGN_PROTO_3 " + std::string(127 - 22, 'v') + "\n", true},  // 127 bytes, then LF
      {"", false},
  };
  for (const auto& c : cases) {
    auto replies = read_replies(c.bytes);
    // Even an empty stream must post a handshake reply, or the waiting side would learn nothing
    // about the failed start.
    ASSERT_FALSE(replies.empty()) << c.bytes;
    const auto* hs = replies[0].get_if<Proto3Reply::Handshake>();
    ASSERT_NE(hs, nullptr);
    EXPECT_EQ(hs->ok, c.ok) << c.bytes;
    if (!c.ok) {
      EXPECT_EQ(replies.size(), 1u);  // the reader stops after a refused line
    }
  }
}

// Looks at the last reply, so the list must not be empty; both callers check its size first.
Proto3ReadFailure failure_kind(const std::vector<Proto3Reply>& replies) {
  const auto* f = replies.back().get_if<Proto3Reply::ReadFailed>();
  EXPECT_NE(f, nullptr);
  return f != nullptr ? f->kind : Proto3ReadFailure::Io;
}

TEST(Proto3Reader, MalformedAndTruncatedFrames) {
  struct Case {
    std::string after_hello;
    Proto3ReadFailure kind;
  };
  // An error frame has 19 bytes after the length: type, code, 8 of return value, a flag marker and
  // 8 of flags. These three break one rule each: code 0, a marker other than 0 or 1, and a flags
  // value although the marker says there is none.
  std::string error_code0 = frame({0, 0, 0, 19, 0x8F, 0}) + std::string(17, '\0');
  std::string error_has2 = frame({0, 0, 0, 19, 0x8F, 6}) + std::string(8, '\0') + frame({2}) + std::string(8, '\0');
  std::string error_stray = frame({0, 0, 0, 19, 0x8F, 6}) + std::string(8, '\0') + frame({0}) + std::string(7, '\0') +
                            frame({1});
  // Where the stream ends decides the kind. Two of the four length bytes are Malformed, a whole
  // length without its body is Io, and an end between frames is EndOfStream. The third case is a
  // signature frame of 5 bytes, all taken by type and number, so the signature would be empty.
  const std::vector<Case> cases = {
      {frame({0, 0, 0, 0}), Proto3ReadFailure::Malformed},
      {frame({0, 0, 0x08, 0x01, 0x82}), Proto3ReadFailure::Malformed},  // L = 2049
      {frame({0, 0, 0, 5, 0x82, 0, 0, 0, 1}), Proto3ReadFailure::Malformed},
      {frame({0, 0, 0, 1, 0x85}), Proto3ReadFailure::Malformed},
      {error_code0, Proto3ReadFailure::Malformed},
      {error_has2, Proto3ReadFailure::Malformed},
      {error_stray, Proto3ReadFailure::Malformed},
      {frame({0, 0, 0, 3, 0x81, 1, 2}), Proto3ReadFailure::Malformed},
      {frame({0, 0}), Proto3ReadFailure::Malformed},
      {frame({0, 0, 0, 1}), Proto3ReadFailure::Io},
      {"", Proto3ReadFailure::EndOfStream},
  };
  for (const auto& c : cases) {
    auto replies = read_replies(kHello + c.after_hello);
    // The accepted first line and one failure: the reader stops at the first bad frame.
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(failure_kind(replies), c.kind) << c.after_hello.size();
  }
}

TEST(Proto3Reader, FramesBecomeMessagesInOrder) {
  // 0x0405 is 1029: one type byte, four for the number and 1024 of signature.
  std::string sig = frame({0, 0, 0x04, 0x05, 0x82, 0, 0, 0, 9}) + std::string(1024, 'S');
  // Numbers are big-endian: seven zeros and 0xA0 are the return value, then marker 1, then five
  // zeros and 02 00 00 for flags 0x20000.
  std::string err = frame({0, 0, 0, 19, 0x8F, 6}) + std::string(7, '\0') + frame({0xA0, 1}) + std::string(5, '\0') +
                    frame({0x02, 0, 0});
  auto replies = read_replies(kHello + frame({0, 0, 0, 1, 0x80}) + frame({0, 0, 0, 3, 0x81, 9, 1}) + sig + err +
                              frame({0, 0, 0, 9, 0x83, 0, 0, 0, 0, 0, 0, 0x06, 0x0D}) + frame({0, 0, 0, 1, 0x84}));
  // The handshake, six frames and the final end of stream. Key kind 9 is passed on unjudged;
  // comparing it with the expected key is left to the client.
  ASSERT_EQ(replies.size(), 8u);
  EXPECT_NE(replies[1].get_if<Proto3Reply::Ready>(), nullptr);
  ASSERT_NE(replies[2].get_if<Proto3Reply::LoginOk>(), nullptr);
  EXPECT_EQ(replies[2].get_if<Proto3Reply::LoginOk>()->key_kind, 9);
  ASSERT_NE(replies[3].get_if<Proto3Reply::Signature>(), nullptr);
  EXPECT_EQ(replies[3].get_if<Proto3Reply::Signature>()->id, 9u);
  EXPECT_EQ(replies[3].get_if<Proto3Reply::Signature>()->signature.size(), 1024u);
  const auto* e = replies[4].get_if<Proto3Reply::Error>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, dravik_qes_core::pkcs11::Proto3ErrorCode::PinIncorrect);
  EXPECT_EQ(e->rv, 0xA0u);
  EXPECT_EQ(e->flags, std::optional<std::uint64_t>(0x20000));
  EXPECT_EQ(replies[5].get_if<Proto3Reply::FlagsValue>()->flags, 0x60Du);
  EXPECT_NE(replies[6].get_if<Proto3Reply::Bye>(), nullptr);  // a BYE does not stop the reader
  EXPECT_EQ(failure_kind(replies), Proto3ReadFailure::EndOfStream);
}

TEST(Proto3Receive, TimeOutKillsTheChildAndAClosedChannelDoesNot) {
  dravik_platform::ChildCommand sleeper("/bin/sleep");
  sleeper.arg("30").stdin_mode(dravik_platform::Stdio::Null).stdout_mode(dravik_platform::Stdio::Null);
  auto child = dravik_platform::spawn(sleeper);
  ASSERT_TRUE(child);
  ChildGuard guard(std::move(*child), nullptr);
  // tx stays alive during the first wait, so the channel is open but silent and only the time-out
  // can end it.
  auto [tx, rx] = ReplyChannel::make();
  dravik_test::Lateness lateness;
  const auto start = std::chrono::steady_clock::now();
  auto r = proto3_receive(rx, &guard, std::chrono::milliseconds(300));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error, TokenWorkerError(TokenWorkerError::SealrunnerLost{SealrunnerLostReason::Timeout}));
  EXPECT_LT(took, lateness.allowance(std::chrono::seconds(5)));
  // The child was not just killed but also waited for, so no zombie is left.
  EXPECT_TRUE(guard.child().reaped());

  // Dropping the last sender closes the channel. The receive then reports Exited and not Timeout,
  // and it accepts having no child to kill.
  tx = ReplyChannel::Sender();  // the reader is gone
  auto closed = proto3_receive(rx, nullptr, std::chrono::seconds(5));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().error, TokenWorkerError(TokenWorkerError::SealrunnerLost{SealrunnerLostReason::Exited}));
}

}  // namespace
