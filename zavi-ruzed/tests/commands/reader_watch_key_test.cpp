// The reader watch key: the fingerprint rules, and the job against a private pcscd with a virtual reader and card.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "commands/reader_watch_key.h"
#include "kit/wait_until.h"
#include "support/private_pcscd.h"
#include "support/scratch_home.h"

namespace {

namespace fs = std::filesystem;
using namespace dravik_zozo_derez::commands;
using dravik_zozo_derez::testsupport::ScratchHome;
using dravik_zozo_derez::testsupport::write_text;
using dravik_zozo_derez::testsupport::VpcdPorts;
using dravik_zozo_derez::testsupport::PrivatePcscd;

// SHA-256 of zero bytes, in hex. A daemon that answers but lists no reader gives this key, which
// is how the tests below tell that state from "no-service" and from a reader that has shown up.
constexpr const char* kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(WatchKeyFromRecords, NoReaderIsTheDigestOfNothing) {
  EXPECT_EQ(watch_key_from_records({}), (WatchKey{kEmptyDigest, false}));
}

// The two first names share a prefix on purpose, and the list is passed in two orders, so the key
// has to come from a fixed order of its own.
TEST(WatchKeyFromRecords, OrderOfReadersDoesNotMatterAndEveryFieldCounts) {
  ReaderRecord a{"Reader A", false, {}, 3};
  ReaderRecord ab{"Reader A 2", true, {0x3b, 0x8f}, 7};
  ReaderRecord b{"Reader B", false, {}, 1};
  const WatchKey k1 = watch_key_from_records({a, ab, b});
  EXPECT_EQ(k1, watch_key_from_records({b, ab, a}));
  EXPECT_TRUE(k1.any_card);
  EXPECT_EQ(k1.key.size(), 64u);
  // Each change of presence, ATR, counter or name changes the key.
  auto changed = [&](auto mutate) {
    // Works on a copy, so each change starts from the same record and is compared with the same
    // k1.
    ReaderRecord x = ab;
    mutate(x);
    return watch_key_from_records({a, x, b}).key;
  };
  EXPECT_NE(changed([](ReaderRecord& r) { r.present = false; }), k1.key);
  // A zero byte at the end still has to count: the ATR grows from two bytes to three.
  EXPECT_NE(changed([](ReaderRecord& r) { r.atr.push_back(0); }), k1.key);
  // 7 becomes 0x10007, whose low 16 bits are unchanged, so a key built from only the low half of
  // the counter would fail here.
  EXPECT_NE(changed([](ReaderRecord& r) { r.counter += 0x10000; }), k1.key);
  EXPECT_NE(changed([](ReaderRecord& r) { r.name += "x"; }), k1.key);
  EXPECT_FALSE(watch_key_from_records({a, b}).any_card);
}

TEST(WatchKeyFromRecords, FeedsTheFramedFields) {
  // One reader "R", no card, no ATR, counter 0x00010002: the framed bytes hashed by hand.
  std::string framed;
  // Name length as eight big-endian bytes, then the name. The explicit size is needed because the
  // literal starts with a zero byte, where a plain C string would end.
  framed += std::string("\0\0\0\0\0\0\0\1", 8) + "R";
  framed += std::string("\0", 1);
  // The empty ATR still contributes its length field. With the presence byte before it and the
  // four counter bytes after it, the whole message is 8 + 1 + 1 + 8 + 4 = 22 bytes.
  framed += std::string("\0\0\0\0\0\0\0\0", 8);
  framed += std::string("\0\1\0\2", 4);
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fwrite(framed.data(), 1, framed.size(), f);
  // Another process reads the file, so the bytes must leave the stdio buffer first.
  std::fflush(f);
  // Opening the /proc path gives sha256sum its own offset at the start of the file, so no rewind
  // is needed here.
  std::string cmd = "/usr/bin/sha256sum /proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(::fileno(f));
  std::FILE* p = ::popen(cmd.c_str(), "r");
  char buf[65] = {};
  // The digest is the first 64 characters of the output; the file name after it is not read.
  ASSERT_EQ(std::fread(buf, 1, 64, p), 64u);
  ::pclose(p);
  std::fclose(f);
  EXPECT_EQ(watch_key_from_records({ReaderRecord{"R", false, {}, 0x00010002}}).key, std::string(buf, 64));
}

// pcsclite reads its socket name once per process, so every run of the job
// happens in a child process of its own.
std::optional<WatchKey> job_in_child(const fs::path& socket) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  pid_t pid = dravik_test::fork_when_settled();
  if (pid == 0) {
    ::close(fds[0]);
    ::setenv("PCSCLITE_CSOCK_NAME", socket.c_str(), 1);
    auto r = reader_watch_key_job();
    // The answer crosses the pipe as the key, a space and 1 or 0 for the card; "none" stands for
    // an empty result.
    std::string out = r ? (r->key + (r->any_card ? " 1" : " 0")) : "none";
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  // End of file comes only when no write end is left open, hence the parent's close just before.
  // The child is reaped after the reading, so it can't be stuck on a full pipe while the parent
  // waits.
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child that ended before writing leaves an empty text, which counts as no result too.
  if (text == "none" || text.size() < 3) return std::nullopt;
  // "no-service 0" has 12 characters: the first 10 are the key and the last one gives false.
  return WatchKey{text.substr(0, text.size() - 2), text.back() == '1'};
}


// A virtual card for the vpcd reader: connects to its port, answers the ATR
// request and APDUs (9000); closing the connection removes the card.
class VirtualCard {
 public:
  // Returns with a running serve thread or, when the wait runs out, with fd_ at -1 and no thread;
  // callers check connected() first.
  explicit VirtualCard(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The driver listens once the daemon has loaded it, which a loaded machine may take its time over.
    auto end = std::chrono::steady_clock::now() + dravik_test::kLongWait;
    while (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      if (std::chrono::steady_clock::now() > end) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
      ::close(fd_);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // A socket whose connect failed is not portably reusable, so each try gets a new one.
      fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    }
    // Started last, when fd_ has its final value; the thread reads it without a lock.
    thread_ = std::thread([this] { serve(); });
  }
  ~VirtualCard() {
    // The shutdown wakes the thread out of recv so that join can return. Closing comes last, or
    // the descriptor number could be reused while the thread still reads from it.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return fd_ >= 0; }

 private:
  // TCP may deliver a message in pieces, so this loops until n bytes are there; a closed
  // connection or an error gives false and ends serve.
  bool read_all(unsigned char* p, std::size_t n) {
    while (n > 0) {
      ssize_t r = ::recv(fd_, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<std::size_t>(r);
    }
    return true;
  }
  void send_msg(const std::string& body) {
    // Big-endian length before the body: the five-byte ATR goes out after 00 05. Two bytes limit a
    // body to 65535.
    unsigned char len[2] = {static_cast<unsigned char>(body.size() >> 8), static_cast<unsigned char>(body.size())};
    (void)!::send(fd_, len, 2, MSG_NOSIGNAL);
    (void)!::send(fd_, body.data(), body.size(), MSG_NOSIGNAL);
  }
  void serve() {
    static const std::string kAtr("\x3b\x80\x80\x01\x01", 5);
    for (;;) {
      unsigned char len[2];
      if (!read_all(len, 2)) return;
      // The high byte comes first: 01 04 means 260 bytes.
      std::size_t n = (static_cast<std::size_t>(len[0]) << 8) | len[1];
      std::string body(n, '\0');
      if (n > 0 && !read_all(reinterpret_cast<unsigned char*>(body.data()), n)) return;
      if (n == 1) {
        if (body[0] == 4) send_msg(kAtr);  // get ATR; power on/off and reset need no answer
      } else {
        // The size is given because the second status byte is zero and would otherwise be lost.
        send_msg(std::string("\x90\x00", 2));
      }
    }
  }
  int fd_ = -1;
  std::thread thread_;
};

// A missing daemon is a normal answer with its own key, not an empty result.
TEST(ReaderWatchKeyJob, ServiceStoppedGivesNoService) {
  ScratchHome home;
  auto r = job_in_child(home.path() / "no-daemon.comm");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (WatchKey{"no-service", false}));
}

TEST(ReaderWatchKeyJob, NoReadersGivesTheDigestOfTheEmptyList) {
  if (!fs::exists("/usr/sbin/pcscd")) GTEST_SKIP() << "pcscd is not installed";
  ScratchHome home;
  PrivatePcscd daemon(home.path(), 0);
  ASSERT_TRUE(daemon.started());
  std::optional<WatchKey> r;
  // The daemon may not answer yet, so "no-service" is retried; r keeps the last answer for the
  // checks after the wait.
  dravik_test::wait_until(
      [&] {
        r = job_in_child(daemon.socket_path());
        return r && r->key != "no-service";
      },
      dravik_test::kLongWait, std::chrono::milliseconds(100));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (WatchKey{kEmptyDigest, false}));
}

TEST(ReaderWatchKeyJob, InsertingAndRemovingAVirtualCardChangesTheKey) {
  if (!fs::exists("/usr/sbin/pcscd") || !fs::exists("/usr/lib/pcsc/drivers/serial/libifdvpcd.so")) {
    GTEST_SKIP() << "pcscd or vpcd is not installed";
  }
  ScratchHome home;
  const VpcdPorts ports;
  const int port = ports.first();
  PrivatePcscd daemon(home.path(), port);
  ASSERT_TRUE(daemon.started());
  // Wait until the reader shows (its key differs from the empty list's).
  auto wait_for = [&](auto pred) {
    // Runs the job at least once and returns the last answer even on a timeout, so each caller has
    // to check the condition again.
    std::optional<WatchKey> r;
    auto end = std::chrono::steady_clock::now() + dravik_test::kLongWait;
    do {
      r = job_in_child(daemon.socket_path());
      if (r && pred(*r)) return r;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < end);
    return r;
  };
  auto empty = wait_for([](const WatchKey& k) { return k.key != "no-service" && k.key != kEmptyDigest; });
  ASSERT_TRUE(empty.has_value());
  ASSERT_NE(empty->key, kEmptyDigest);
  EXPECT_FALSE(empty->any_card);
  std::optional<WatchKey> with_card;
  {
    // The card lives only in this block; its destructor at the closing brace is what takes it out
    // of the reader.
    VirtualCard card(port);
    ASSERT_TRUE(card.connected());
    with_card = wait_for([](const WatchKey& k) { return k.any_card; });
    ASSERT_TRUE(with_card.has_value());
    EXPECT_TRUE(with_card->any_card);
    EXPECT_NE(with_card->key, empty->key);
  }
  // A stopped service also reports no card, so it has to be ruled out here.
  auto removed = wait_for([](const WatchKey& k) { return !k.any_card && k.key != "no-service"; });
  ASSERT_TRUE(removed.has_value());
  EXPECT_FALSE(removed->any_card);
  EXPECT_NE(removed->key, with_card->key);
  // The reader's event counter moved on, so the key is not the first one either.
  EXPECT_NE(removed->key, empty->key);
}

}  // namespace
