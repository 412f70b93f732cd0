// The frame protocol over real pipes: limits checked on the header alone, unexpected ends, the parent's
// reader thread and writer hand-over, and the child's fetch exchange with every answer kind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/pipe_io.h"
#include "platform/unique_fd.h"
#include "verify_child/child_io.h"
#include "verify_child/frame.h"
#include "verify_child/messages.h"

namespace {
namespace vc = dravik_zozo_derez::verify_child;
using dravik_platform::UniqueFd;
using vc::FetchFailure;
using vc::FrameKind;

// Drives the frame reader and writer, the child's start-up read, the parent's reader thread and
// the child's fetch call through kernel pipes inside one process. A test makes a pipe, puts in
// hand-made headers or whole frames, in most cases closes the write end, and checks the value or
// the kind of refusal that comes out. Writing first and reading later on the same thread works
// while the bytes fit the pipe's buffer; a larger payload or a two-way exchange gets a thread of
// its own. Ownership of the descriptors sets the order: resetting or moving a write end is what
// lets the other side see the end of the stream.
struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// Close-on-exec keeps both ends out of any program started from this process; an inherited write
// end would stay open there and hold back the end of stream that the readers wait for.
Pipe make_pipe() {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The length is whatever the caller says and need not match the bytes that follow, so a test can
// announce a payload that it cuts short or leaves out.
std::string header(std::uint8_t kind, std::uint32_t length) {
  std::string h(5, '\0');
  h[0] = static_cast<char>(kind);
  // The length goes low byte first: 4097 is 0x1001 and becomes 01 10 00 00. Masking before the
  // cast keeps one byte per step.
  for (int i = 0; i < 4; ++i) h[1 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  return h;
}

// Void because ASSERT_TRUE returns without a value. A failed write leaves this helper alone: the
// caller carries on, with the test already marked as failed.
void put(int fd, std::string_view bytes) {
  ASSERT_TRUE(dravik_platform::write_all(fd, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
}

// Everything left in a pipe whose writer is closed.
std::string drain(int fd) {
  std::string out;
  std::array<char, 65536> buf{};
  for (;;) {
    // A read gives 0 once the last write end is closed and the buffer is empty. While a write end
    // is open the call blocks instead, so callers reset it first.
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n > 0) {
      out.append(buf.data(), static_cast<std::size_t>(n));
      continue;
    }
    // An interrupted read has taken nothing and is tried again; any other error ends the loop with
    // what was gathered so far.
    if (n < 0 && errno == EINTR) continue;
    return out;
  }
}

// Runs `work` on its own thread. A reader that waits for a payload nobody sends would block for ever, so
// when `work` has not ended after a generous bound the writer end is closed to free it and the test fails.
template <class T>
T bounded(std::function<T()> work, UniqueFd& writer_to_close) {
  // launch::async starts the thread at once. With the default policy the work could be deferred,
  // and wait_for would then report that instead of ready or a timeout.
  auto future = std::async(std::launch::async, std::move(work));
  if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    ADD_FAILURE() << "the reader waited for bytes past the header";
    writer_to_close.reset();
  }
  // Waits for the work to end, which after a timeout depends on the reset above. Callers may
  // capture locals by reference because the thread is done when this returns.
  return future.get();
}

TEST(FramePipes, AHeaderOverTheLimitIsRefusedWithoutWaitingForItsPayload) {
  struct Case {
    std::string name;
    // Both readers are brought to this one shape, so a single loop can run the child's and the
    // parent's cases.
    std::function<std::optional<std::string>(int fd)> read;  // the refusal's message, none when accepted
    std::uint8_t kind;
    std::uint32_t length;
  };
  // The child's start reader reports its refusal as plain text, while read_frame returns an error
  // with a kind and a message; hence the two adapters.
  auto child_start = [](int fd) -> std::optional<std::string> {
    auto start = vc::read_child_start(fd);
    if (start) return std::nullopt;
    return start.error();
  };
  // The mode is captured by value in both lambdas, since the returned one is stored in the table
  // and runs long after this call has ended.
  auto parent = [](vc::ChildMode mode) {
    return [mode](int fd) -> std::optional<std::string> {
      // read_frame passes the kind byte of the header to this function and gets the largest
      // allowed payload back, so the limit can depend on both mode and kind.
      auto frame = vc::read_frame(fd, [mode](std::uint8_t k) { return vc::parent_frame_limit(mode, k); });
      if (frame) return std::nullopt;
      return frame.error().message;
    };
  };
  // Three lengths lie one past a limit: 4097 after 4096, 67108865 after 67108864, 65537 after
  // 65536. The cases of length 1 use a kind the mode does not take; it is refused by the same
  // limit check and with the same message, not by a separate test of the kind.
  const std::vector<Case> cases = {
      {"request 4097", child_start, 1, 4097},
      {"parent verified 67108865", parent(vc::ChildMode::Verify), 11, 67108865},
      {"parent scan facts in verify mode", parent(vc::ChildMode::Verify), 12, 1},
      {"parent verified in scan mode", parent(vc::ChildMode::Scan), 11, 1},
      {"parent fetch ask 65537", parent(vc::ChildMode::Verify), 10, 65537},
      {"parent unknown kind", parent(vc::ChildMode::Verify), 7, 1},
  };
  for (const auto& c : cases) {
    Pipe p = make_pipe();
    put(p.write.get(), header(c.kind, c.length));  // only the 5 header bytes; the writer stays open
    const int fd = p.read.get();
    // The write end goes along so that bounded can close it. A correct reader returns from the
    // header alone, well before the bound.
    auto refusal = bounded<std::optional<std::string>>([&] { return c.read(fd); }, p.write);
    ASSERT_TRUE(refusal.has_value()) << c.name;
    EXPECT_NE(refusal->find("frame over its limit"), std::string::npos) << c.name << ": " << *refusal;
  }
}

TEST(FramePipes, AHeaderOfExactlyTheLimitPassesAndThenMeetsTheEnd) {
  struct Case {
    std::string name;
    std::uint64_t limit;
    std::uint8_t kind;
  };
  // The limit is compared with the announced length, and equality passes. The ten bytes sent are
  // far fewer than any of these limits, so a reader that got past the check runs out of input:
  // UnexpectedEnd here is the proof that the header was accepted.
  for (const Case& c : {Case{"request", vc::kChildFirstFrameLimit, 1}, Case{"document", vc::kChildInputFrameLimit, 2},
                        Case{"fetch body", vc::kChildFetchBodyLimit, 4},
                        Case{"fetch body by its own limit", vc::child_answer_limit(4), 4},
                        Case{"verified", vc::parent_frame_limit(vc::ChildMode::Verify, 11), 11},
                        Case{"scan facts", vc::parent_frame_limit(vc::ChildMode::Scan, 12), 12}}) {
    Pipe p = make_pipe();
    put(p.write.get(), header(c.kind, static_cast<std::uint32_t>(c.limit)) + "some bytes");
    // Must come before the read; with the write end open the reader would wait for the rest of the
    // payload.
    p.write.reset();
    // Answers with the limit of the case for any kind, so the result depends on the number alone
    // and not on the lookup.
    auto frame = vc::read_frame(p.read.get(), [&c](std::uint8_t) { return c.limit; });
    ASSERT_FALSE(frame) << c.name;
    EXPECT_EQ(frame.error().kind, vc::FrameError::Kind::UnexpectedEnd) << c.name << ": " << frame.error().message;
  }
  // Pins the limits as numbers, because the loop above takes them from the same constants and
  // would pass with any value. In binary units they are 4 KiB, 600 MiB, 20 MiB, 64 MiB, 64 KiB and
  // 4 KiB.
  EXPECT_EQ(vc::kChildFirstFrameLimit, 4096u);
  EXPECT_EQ(vc::kChildInputFrameLimit, 629145600u);
  EXPECT_EQ(vc::kChildFetchBodyLimit, 20971520u);
  EXPECT_EQ(vc::parent_frame_limit(vc::ChildMode::Verify, 11), 67108864u);
  EXPECT_EQ(vc::parent_frame_limit(vc::ChildMode::Scan, 12), 65536u);
  EXPECT_EQ(vc::child_answer_limit(5), 4096u);
  // One byte over each of these is refused.
  for (const auto& [limit, kind] : std::vector<std::pair<std::uint64_t, std::uint8_t>>{
           {vc::kChildInputFrameLimit, 2}, {vc::kChildFetchBodyLimit, 4}, {vc::kChildFetchOtherLimit, 5}}) {
    Pipe p = make_pipe();
    // The largest value here, 629145601, still fits the 32-bit length field, so the cast loses
    // nothing.
    put(p.write.get(), header(kind, static_cast<std::uint32_t>(limit + 1)));
    p.write.reset();
    auto frame = vc::read_frame(p.read.get(), [limit](std::uint8_t) { return limit; });
    ASSERT_FALSE(frame);
    // The write end is closed and no payload was sent, so a reader that let this header through
    // would report UnexpectedEnd instead. The kind of the error tells the two apart.
    EXPECT_EQ(frame.error().kind, vc::FrameError::Kind::OverLimit);
  }
}

TEST(FramePipes, AFullFrameReadsBackAndAShortHeaderIsAnUnexpectedEnd) {
  Pipe p = make_pipe();
  ASSERT_TRUE(vc::write_frame(p.write.get(), 11, std::string_view("{\"a\":1}")));
  // A frame without payload is valid and consists of its five header bytes.
  ASSERT_TRUE(vc::write_frame(p.write.get(), 10, std::string_view()));
  // Three of the five header bytes: the kind and half of the length. The explicit size is needed
  // because the literal holds a zero byte, at which the one-argument constructor would stop.
  put(p.write.get(), std::string("\x0b\x01\x00", 3));
  p.write.reset();
  auto any = [](std::uint8_t) -> std::uint64_t { return 100; };
  auto first = vc::read_frame(p.read.get(), any);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, 11);
  EXPECT_EQ(first->payload, "{\"a\":1}");
  // Finds the next header only if the first read took exactly 12 bytes, 5 of header and 7 of
  // payload. Reading ahead would break this one.
  auto empty = vc::read_frame(p.read.get(), any);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->kind, 10);
  EXPECT_TRUE(empty->payload.empty());
  // The stream ends inside a header here, which counts as an unexpected end just as a cut payload
  // does.
  auto cut = vc::read_frame(p.read.get(), any);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, vc::FrameError::Kind::UnexpectedEnd);
}

TEST(FramePipes, BothSizingsReadALargePayloadWholeAndRefuseAShortOne) {
  // Larger than a pipe holds, so the reader meets the payload in many pieces; no byte repeats its neighbour's
  // position pattern, so a piece landing at the wrong place shows.
  std::string payload(3 * 1048576 + 12345, '\0');
  // A xorshift state of zero stays zero for ever, so the start must be non-zero. Being fixed, it
  // gives the same payload on each run.
  std::uint32_t x = 2463534242u;
  for (char& c : payload) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  struct Case {
    std::string name;
    // The sizing is the last argument of read_frame. The table runs both values through the same
    // whole and cut payloads, since the result must not depend on the choice.
    vc::PayloadSizing sizing;
    std::size_t sent;  // of the payload, after a header announcing all of it
  };
  // The cuts cover one missing byte, a stop after the first 1048576 bytes and no payload at all.
  // In each the header still announces the full 3158073 bytes.
  for (const Case& c : {Case{"as it arrives, whole", vc::PayloadSizing::AsArrives, payload.size()},
                        Case{"announced, whole", vc::PayloadSizing::Announced, payload.size()},
                        Case{"as it arrives, cut", vc::PayloadSizing::AsArrives, payload.size() - 1},
                        Case{"announced, cut", vc::PayloadSizing::Announced, 1048576},
                        Case{"announced, nothing sent", vc::PayloadSizing::Announced, 0}}) {
    Pipe p = make_pipe();
    // The payload does not fit the pipe, so writing it on this thread would block before the
    // reader got its turn.
    std::thread writer([&] {
      put(p.write.get(), header(2, static_cast<std::uint32_t>(payload.size())));
      put(p.write.get(), std::string_view(payload).substr(0, c.sent));
      // Closed by the writer itself, after its last byte. In the cut cases this is what ends the
      // reader's wait.
      p.write.reset();
    });
    auto frame = vc::read_frame(p.read.get(), [](std::uint8_t) { return vc::kChildInputFrameLimit; }, c.sizing);
    // Joined before the first ASSERT: a failing one returns from the test, and destroying a thread
    // that is still joinable ends the process.
    writer.join();
    if (c.sent == payload.size()) {
      ASSERT_TRUE(frame) << c.name << ": " << frame.error().message;
      EXPECT_EQ(frame->kind, 2) << c.name;
      // Compared inside EXPECT_TRUE so that a mismatch prints the size and not three megabytes of
      // bytes.
      EXPECT_TRUE(frame->payload == payload) << c.name << ": " << frame->payload.size() << " bytes";
    } else {
      ASSERT_FALSE(frame) << c.name;
      EXPECT_EQ(frame.error().kind, vc::FrameError::Kind::UnexpectedEnd) << c.name;
    }
  }
  // A length over the limit is refused unread whatever the sizing.
  Pipe p = make_pipe();
  put(p.write.get(), header(2, 101) + "x");
  auto over = vc::read_frame(p.read.get(), [](std::uint8_t) { return 100; }, vc::PayloadSizing::Announced);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, vc::FrameError::Kind::OverLimit);
  p.write.reset();
  // The payload byte is still in the pipe, so the refused read took the five header bytes and
  // nothing more.
  EXPECT_EQ(drain(p.read.get()), "x");
}

TEST(FramePipes, APayloadNoHeaderCanAnnounceIsNeverWritten) {
  // Address space only: the pages are never touched, since the size is refused first.
  const std::size_t size = std::size_t{4294967296};
  // PROT_NONE turns any access to the payload into a fault that ends the process, so reaching the
  // next check already shows that no byte was looked at.
  void* area = ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  Pipe p = make_pipe();
  auto written = vc::write_frame(p.write.get(), 2, std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(area), size));
  ::munmap(area, size);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, vc::FrameError::Kind::TooLarge);
  EXPECT_NE(written.error().message.find("frame too large"), std::string::npos);
  p.write.reset();
  // Nothing at all is in the pipe, not even a header. Had one gone out before the size check, the
  // peer would be left waiting for a payload.
  EXPECT_EQ(drain(p.read.get()), "");
}

TEST(FramePipes, TheChildStartReadsTwoOrThreeFramesInOrder) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::uint8_t, std::string>> frames;
    // Searched for as a part of the message, so the wording around it may change.
    std::string refusal;  // empty: read
  };
  const std::string plain = R"({"has_original":false,"online":null,"scan":false})";
  const std::string with_original = R"({"has_original":true})";
  // The request decides how many frames follow: the third is wanted when has_original is true.
  // Each refusal breaks the sequence at one place, by a wrong kind, by a request that does not
  // read or by the stream ending too soon.
  const std::vector<Case> cases = {
      {"plain", {{1, plain}, {2, "doc"}, {3, "never read"}}, ""},
      {"original", {{1, with_original}, {2, "doc"}, {3, "orig"}}, ""},
      {"array form", {{1, "[false,null,true]"}, {2, "doc"}}, ""},
      {"first not a request", {{2, plain}}, "request expected"},
      {"bad request", {{1, R"({"has_original":false,"x":1})"}}, "bad request"},
      {"request without has_original", {{1, R"({"scan":true})"}}, "bad request"},
      {"second not a document", {{1, plain}, {3, "doc"}}, "document expected"},
      {"third not an original", {{1, with_original}, {2, "doc"}, {2, "again"}}, "original expected"},
      {"no document", {{1, plain}}, "unexpected end"},
  };
  for (const auto& c : cases) {
    Pipe p = make_pipe();
    // The frames are small enough to sit in the pipe's buffer, so they can all be written before
    // the reader starts.
    for (const auto& [kind, payload] : c.frames) ASSERT_TRUE(vc::write_frame(p.write.get(), kind, std::string_view(payload)));
    p.write.reset();
    auto start = vc::read_child_start(p.read.get());
    if (c.refusal.empty()) {
      ASSERT_TRUE(start) << c.name << ": " << start.error();
      EXPECT_EQ(start->document, "doc");
      if (start->request.has_original) {
        EXPECT_EQ(start->original, "orig");
      } else {
        EXPECT_FALSE(start->original.has_value());
        // A run without an original never reads a third frame.
        if (c.frames.size() == 3) {
          // Skips the five header bytes of the untouched third frame; its whole payload must still
          // be there.
          EXPECT_EQ(drain(p.read.get()).substr(5), "never read");
        }
      }
    } else {
      ASSERT_FALSE(start) << c.name;
      EXPECT_NE(start.error().find(c.refusal), std::string::npos) << c.name << ": " << start.error();
    }
  }
  Pipe p = make_pipe();
  // The array form goes by position: has_original, online, scan. So this is a scan without an
  // original and without an online part.
  ASSERT_TRUE(vc::write_frame(p.write.get(), 1, std::string_view("[false,null,true]")));
  ASSERT_TRUE(vc::write_frame(p.write.get(), 2, std::string_view("d")));
  p.write.reset();
  auto scan = vc::read_child_start(p.read.get());
  ASSERT_TRUE(scan);
  EXPECT_TRUE(scan->request.scan);
  EXPECT_FALSE(scan->request.has_original);
  EXPECT_FALSE(scan->request.online.has_value());
}

TEST(FramePipes, TheReaderThreadStopsAfterTheFirstFrameThatIsNotAnAsk) {
  Pipe p = make_pipe();
  ASSERT_TRUE(vc::write_frame(p.write.get(), 10, std::string_view("{\"url\":\"a\"}")));
  ASSERT_TRUE(vc::write_frame(p.write.get(), 10, std::string_view()));
  ASSERT_TRUE(vc::write_frame(p.write.get(), 11, std::string_view("{}")));
  ASSERT_TRUE(vc::write_frame(p.write.get(), 10, std::string_view("after the result")));
  auto [sender, receiver] = vc::frame_channel();
  // The thread takes over the read end and the sender, so both go away when the reader function is
  // done. That ends the receive loop below and closes the pipe.
  std::thread reader(vc::read_child_frames, std::move(p.read), vc::ChildMode::Verify, std::move(sender));
  std::vector<std::uint8_t> kinds;
  // Two layers: an empty outer value means the channel has ended, while the inner one holds either
  // a frame or the error that stopped the reader.
  while (auto item = receiver.receive()) {
    ASSERT_TRUE(*item) << item->error().message;
    kinds.push_back((*item)->kind);
  }
  reader.join();
  // Kind 10 is an ask and keeps the reader going; 11 ends it. The fourth frame was already in the
  // pipe and still must not be delivered.
  EXPECT_EQ(kinds, (std::vector<std::uint8_t>{10, 10, 11}));
  // The read end is closed: the child's next write meets a closed pipe, not a signal.
  const std::string more(70000, 'x');
  auto late = dravik_platform::write_all(p.write.get(), {reinterpret_cast<const std::uint8_t*>(more.data()), more.size()});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), EPIPE);
}

TEST(FramePipes, TheReaderThreadDeliversItsErrorLastAndInScanModeLetsAnEmptyAskThrough) {
  Pipe p = make_pipe();
  // A length of 0 cannot be over a limit, so the header passes in scan mode and the reader goes on
  // to the facts of kind 12.
  ASSERT_TRUE(vc::write_frame(p.write.get(), 10, std::string_view()));
  ASSERT_TRUE(vc::write_frame(p.write.get(), 12, std::string_view("{}")));
  p.write.reset();
  auto [sender, receiver] = vc::frame_channel();
  std::thread reader(vc::read_child_frames, std::move(p.read), vc::ChildMode::Scan, std::move(sender));
  std::vector<std::uint8_t> kinds;
  while (auto item = receiver.receive()) {
    ASSERT_TRUE(*item);
    kinds.push_back((*item)->kind);
  }
  reader.join();
  EXPECT_EQ(kinds, (std::vector<std::uint8_t>{10, 12}));

  Pipe q = make_pipe();
  ASSERT_TRUE(vc::write_frame(q.write.get(), 10, std::string_view("{}")));
  // Announces three bytes and sends one, so the good ask before it is followed by an unexpected
  // end.
  put(q.write.get(), header(10, 3) + "x");
  q.write.reset();
  auto [sender2, receiver2] = vc::frame_channel();
  std::thread reader2(vc::read_child_frames, std::move(q.read), vc::ChildMode::Verify, std::move(sender2));
  auto first = receiver2.receive();
  ASSERT_TRUE(first && *first);
  auto second = receiver2.receive();
  // The outer value is there and the inner one is an error: the failure arrives as an ordinary
  // item, after the frames that were read before it.
  ASSERT_TRUE(second);
  ASSERT_FALSE(*second);
  EXPECT_EQ(second->error().kind, vc::FrameError::Kind::UnexpectedEnd);
  // No item follows the error. The channel ends, so a receiver that loops until it gets nothing
  // also stops here.
  EXPECT_FALSE(receiver2.receive().has_value());
  reader2.join();
}

TEST(FramePipes, TheReaderThreadStopsWhenNobodyReceives) {
  Pipe p = make_pipe();
  auto [sender, receiver] = vc::frame_channel();
  { auto gone = std::move(receiver); }
  ASSERT_TRUE(vc::write_frame(p.write.get(), 10, std::string_view()));
  // The write end stays open, so the reader cannot stop because of an end of stream. That the join
  // below returns shows that the missing receiver ended it.
  std::thread reader(vc::read_child_frames, std::move(p.read), vc::ChildMode::Verify, std::move(sender));
  reader.join();  // ends after the first frame, though more asks could follow
  const std::string more(70000, 'x');
  // Fails because the read end was closed along with the reader thread.
  auto late = dravik_platform::write_all(p.write.get(), {reinterpret_cast<const std::uint8_t*>(more.data()), more.size()});
  ASSERT_FALSE(late);
}

TEST(FramePipes, TheWriterHandsStandardInputBackOnlyAfterAGoodStart) {
  {
    Pipe p = make_pipe();
    vc::ChildInput input{vc::Request{.has_original = true}, "document", std::string_view("original")};
    // Frames 1 to 3 fit the pipe's buffer, so no reader is needed while they are written.
    auto handed = vc::send_child_input(std::move(p.write), input);
    ASSERT_TRUE(handed.has_value());
    // The returned descriptor is the same pipe, still open after the original, so a later frame
    // such as the cancel of kind 6 can follow on it.
    ASSERT_TRUE(vc::write_frame(handed->get(), 6, std::string_view()));
    handed->reset();
    auto start = vc::read_child_start(p.read.get());
    ASSERT_TRUE(start) << start.error();
    EXPECT_EQ(start->document, "document");
    EXPECT_EQ(start->original, "original");
    // The start reader must have stopped right after the third frame, or this header would be
    // gone.
    auto cancel = vc::read_frame(p.read.get(), vc::child_answer_limit);
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->kind, 6);
  }
  {
    Pipe p = make_pipe();
    // With no read end the first write fails. The sender then hands back nothing, so a caller
    // cannot go on writing after a broken start.
    p.read.reset();
    vc::ChildInput input{vc::Request{}, "document", std::nullopt};
    EXPECT_FALSE(vc::send_child_input(std::move(p.write), input).has_value());
  }
  {
    Pipe p = make_pipe();
    vc::ChildInput input{vc::Request{}, "doc", std::nullopt};
    auto handed = vc::send_child_input(std::move(p.write), input);
    ASSERT_TRUE(handed.has_value());
    handed->reset();
    auto start = vc::read_child_start(p.read.get());
    ASSERT_TRUE(start);
    // The two frames were taken and the write end is closed, so any extra frame from the sender
    // would show up here.
    EXPECT_EQ(drain(p.read.get()), "");  // no third frame without an original
  }
}

// The parent's side of one fetch exchange in a thread: reads the ask, sends `answer`.
struct FetchPeer {
  Pipe asks = make_pipe();     // child to parent
  Pipe answers = make_pipe();  // parent to child
  vc::ChildLink link;
  FetchPeer() {
    // The link gets plain descriptor numbers while the pipes keep ownership, so the peer must
    // outlive each use of its link. The pipes are members and are already built when this body
    // runs.
    link.input = answers.read.get();
    link.output = asks.write.get();
  }
};

TEST(FramePipes, TheChildFetchDecodesEveryAnswerKind) {
  struct Case {
    std::string name;
    std::string answer;  // raw bytes the parent sends
    // Empty means that the fetch succeeds and returns the body.
    std::optional<FetchFailure> failure;
    bool cancelled = false;
  };
  // Kind 4 carries a body, kind 5 one failure byte, kind 6 a cancel. Bytes 1 to 3 name their
  // failures, and BadResponse takes whatever cannot be decoded: another byte, a wrong size, 4097
  // bytes against the limit of 4096, a foreign kind or a stream that ends early. The cancel alone
  // also raises the link's flag.
  const std::vector<Case> cases = {
      {"body", header(4, 4) + "DER!", std::nullopt},
      {"byte 1", header(5, 1) + "\x01", FetchFailure::HostNotAllowed},
      {"byte 2", header(5, 1) + "\x02", FetchFailure::Offline},
      {"byte 3", header(5, 1) + "\x03", FetchFailure::NoResponse},
      {"byte 0", header(5, 1) + std::string(1, '\0'), FetchFailure::BadResponse},
      {"byte 4", header(5, 1) + "\x04", FetchFailure::BadResponse},
      {"two bytes", header(5, 2) + "\x01\x01", FetchFailure::BadResponse},
      {"empty", header(5, 0), FetchFailure::BadResponse},
      {"4097 bytes", header(5, 4097), FetchFailure::BadResponse},
      {"cancelled", header(6, 0), FetchFailure::NoResponse, true},
      {"wrong kind", header(11, 0), FetchFailure::BadResponse},
      {"end of stream", "", FetchFailure::BadResponse},
      {"cut body", header(4, 10) + "abc", FetchFailure::BadResponse},
  };
  for (const auto& c : cases) {
    FetchPeer peer;
    // Needs a thread of its own because child_fetch writes the ask and then blocks until the
    // answer comes.
    std::thread parent([&] {
      auto ask = vc::read_frame(peer.asks.read.get(), [](std::uint8_t k) { return vc::parent_frame_limit(vc::ChildMode::Verify, k); });
      ASSERT_TRUE(ask);
      EXPECT_EQ(ask->kind, 10);
      auto parsed = vc::read_fetch_ask(ask->payload);
      ASSERT_TRUE(parsed);
      EXPECT_EQ(parsed->url, "http://ocsp.example/");
      EXPECT_EQ(parsed->ocsp_request, (std::vector<std::uint8_t>{0x30, 0x00, 0xFF}));
      EXPECT_EQ(parsed->timeout_ms, 2500u);
      if (!c.answer.empty()) put(peer.answers.write.get(), c.answer);
      // Ends the answer stream. Without it the child would wait for the 7 missing bytes of the cut
      // body, or for a header in the end of stream case.
      peer.answers.write.reset();
    });
    // The last two arguments are seconds and nanoseconds: 2 s and 500000000 ns reach the parent as
    // 2500 ms.
    auto got = vc::child_fetch(peer.link, "http://ocsp.example/", std::vector<std::uint8_t>{0x30, 0x00, 0xFF}, 2, 500000000);
    parent.join();
    if (c.failure) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), *c.failure) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(*got, "DER!");
    }
    // Checked in the failure cases too, since the cancel and byte 3 return the same NoResponse and
    // differ only in this flag.
    EXPECT_EQ(peer.link.cancelled.load(), c.cancelled) << c.name;
  }
  // A parent that is gone: the ask cannot be written.
  FetchPeer gone;
  // The ask now has no reader, so its write fails. That gives NoResponse, unlike an answer stream
  // that ends early, which gives BadResponse.
  gone.asks.read.reset();
  auto lost = vc::child_fetch(gone.link, "http://crl.example/x.crl", std::nullopt, 1, 0);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error(), FetchFailure::NoResponse);
}

TEST(FramePipes, FetchFailureCodesTravelAsOneByte) {
  for (auto f : {FetchFailure::HostNotAllowed, FetchFailure::Offline, FetchFailure::NoResponse, FetchFailure::BadResponse}) {
    const std::string payload = vc::fetch_failure_payload(f);
    ASSERT_EQ(payload.size(), 1u);
    // The wire value is the enum value plus one, so HostNotAllowed travels as 1 and zero stands
    // for no failure.
    EXPECT_EQ(static_cast<std::uint8_t>(payload[0]), static_cast<std::uint8_t>(f) + 1);
    EXPECT_EQ(vc::fetch_failure_from_payload(payload), f);
  }
}

}  // namespace
