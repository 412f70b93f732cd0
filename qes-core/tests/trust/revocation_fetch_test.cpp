// Fetching on 127.0.0.1: a scripted HTTP server for retries, statuses and the size limit, openssl's own
// OCSP responder for a real exchange, a refused port, and URLs refused before any connection.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kit/cert_factory.h"
#include "kit/log_capture.h"
#include "kit/wait_until.h"
#include "support/revocation_pki.h"
#include "support/temp_dir.h"
#include "trust/revocation.h"
#include "trust/revocation_fetch.h"

namespace {

namespace tr = dravik_qes_core::trust;
namespace net = dravik_qes_core::net;
using Kind = tr::RevocationFetchError::Kind;
using dravik_test::Bytes;

// Exercises the OCSP and CRL fetch functions over loopback sockets, so that retries, pauses, error
// values and the requests as sent can be compared exactly. A test hands ScriptedServer a list of
// answers, fetches from its url() and then reads back the requests that the server thread stored
// under a mutex. PauseLog takes the place of the real wait between attempts and shows how often
// the fetch would have waited. The last test uses an openssl responder instead of a script and
// passes the fetched body on to check_revocation.
int listen_loopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Zeroed, so sin_port stays 0 and bind lets the kernel choose a free port; getsockname below
  // then tells which one it was.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // On failure the descriptor is closed here and port keeps the value the caller gave it.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// Answers each connection with the next scripted answer (the last one repeats) and keeps every request.
class ScriptedServer {
 public:
  // status_line goes out unchanged after "HTTP/1.1 ", so it may lack a reason text; Content-Length
  // is worked out from body.
  struct Answer {
    std::string status_line;  // "503 Bakimda"
    std::string body;
  };
  // The script needs at least one answer, because run() computes script_.size() - 1. The socket
  // listens before the thread starts, so an early connection waits in the backlog instead of being
  // refused.
  explicit ScriptedServer(std::initializer_list<Answer> script) : script_(script) {
    fd_ = listen_loopback(port_);
    // The constructor returns once the thread runs: a test may fork right after (capture_log), and a child
    // forked while a thread is still being set up can inherit the sanitizer's thread registry locked, so that
    // its own first thread (the HTTP client's resolver) never starts.
    std::promise<void> started;
    auto running = started.get_future();
    // Started in the constructor body, not in the initializer list: run() uses m_ and requests_,
    // which are declared after thread_ and therefore constructed later.
    thread_ = std::thread([this, &started] {
      started.set_value();
      run();
    });
    running.wait();
  }
  // stop_ is set first, so a thread busy with a connection leaves at the next loop test, while one
  // blocked in accept4 is woken by the shutdown and returns on the error. The join keeps the
  // members alive until run() has ended.
  ~ScriptedServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Copies under the lock, since the server thread may be appending. run() stores a request before
  // it answers, so a fetch that got its answer finds its request here without waiting.
  std::vector<std::string> requests() {
    std::lock_guard lock(m_);
    return requests_;
  }

 private:
  // Handles one connection at a time. Each answer ends its connection, so a retry has to connect
  // again and n moves on by one script entry per attempt.
  void run() {
    for (std::size_t n = 0; !stop_; ++n) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string req;
      char buf[4096];
      // Full length of the request, unknown until the blank line is seen. If that starts at offset
      // 120 and Content-Length is 2, need becomes 120 + 4 + 2 = 126 and reading goes on until the
      // body is in as well.
      std::size_t need = std::string::npos;
      while (need == std::string::npos || req.size() < need) {
        const ssize_t got = ::recv(c, buf, sizeof buf, 0);
        // The peer closed or the read failed: what has arrived so far is still stored and
        // answered.
        if (got <= 0) break;
        req.append(buf, static_cast<std::size_t>(got));
        const auto end = req.find("\r\n\r\n");
        if (need == std::string::npos && end != std::string::npos) {
          std::size_t length = 0;
          const auto cl = req.find("Content-Length: ");
          // Only a match before the blank line counts, so the same text in a body is ignored. 16
          // is the length of "Content-Length: ", and stoul stops at the CR behind the digits.
          // Without the header the length stays 0.
          if (cl != std::string::npos && cl < end) length = std::stoul(req.substr(cl + 16));
          need = end + 4 + length;
        }
      }
      {
        std::lock_guard lock(m_);
        requests_.push_back(req);
      }
      // With three answers, connections 0, 1 and 2 get entries 0, 1 and 2, and a fourth would get
      // entry 2 again.
      const Answer& a = script_[std::min(n, script_.size() - 1)];
      std::string out = "HTTP/1.1 " + a.status_line + "\r\nContent-Length: " + std::to_string(a.body.size()) +
                        "\r\nConnection: close\r\n\r\n" + a.body;
      std::size_t sent = 0;
      while (sent < out.size()) {
        // A large body, over five million bytes in the size test, may go out in parts, hence the
        // loop over sent. MSG_NOSIGNAL makes a client that hung up early an error return instead
        // of a SIGPIPE that would end the test process.
        const ssize_t w = ::send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (w <= 0) break;
        sent += static_cast<std::size_t>(w);
      }
      ::close(c);
    }
  }
  std::vector<Answer> script_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex m_;
  std::vector<std::string> requests_;
};

net::HttpClient client() {
  net::ClientSettings s;
  s.timeout = std::chrono::seconds(2);
  s.protocols = "http,https";
  s.proxy = std::string();
  s.user_agent = "deneme/1.0";
  return std::move(*net::HttpClient::create(s));
}

// hook() notes the requested pause and returns at once, so retries cost no time. Its lambda holds
// this, so the PauseLog must stay in place until the fetch is over.
struct PauseLog {
  std::vector<std::chrono::milliseconds> pauses;
  tr::FetchPause hook() {
    return [this](std::chrono::milliseconds d) { pauses.push_back(d); };
  }
};

// No pause hook is passed, so this test really waits between the attempts.
TEST(RevocationFetch, TwoFailuresThenTheBodyWithBothOcspHeaders) {
  ScriptedServer server({{"503 Service Unavailable", ""}, {"503 Service Unavailable", ""}, {"200 OK", "yanit"}});
  const auto start = std::chrono::steady_clock::now();
  auto out = tr::revocation_fetch_ocsp(client(), server.url("/ocsp"), Bytes{0x30, 0x00});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(out.has_value()) << out.error().debug();
  EXPECT_EQ(std::string(out->begin(), out->end()), "yanit");
  // Three attempts have two pauses between them, together at least 1200 ms. There is no upper
  // bound, so a slow machine does not fail the test.
  EXPECT_GE(elapsed, std::chrono::milliseconds(1200));
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  for (const auto& r : reqs) {
    EXPECT_TRUE(r.starts_with("POST /ocsp HTTP/1.1\r\n")) << r;
    EXPECT_NE(r.find("Content-Type: application/ocsp-request\r\n"), std::string::npos) << r;
    EXPECT_NE(r.find("Accept: application/ocsp-response\r\n"), std::string::npos) << r;
    // The explicit length 2 is needed because the body ends in a zero byte, where a plain literal
    // would be cut short.
    EXPECT_TRUE(r.ends_with(std::string("\r\n\r\n") + std::string("\x30\x00", 2))) << r;
  }
}

// Three different statuses make it visible which attempt is reported: the third, with the server's
// own reason text kept.
TEST(RevocationFetch, ThreeFailuresGiveTheLastStatusAndNoPauseAfterTheThird) {
  ScriptedServer server({{"500 Internal Server Error", ""}, {"502 Bad Gateway", ""}, {"503 Bakimda", ""}});
  PauseLog pauses;
  auto out = tr::revocation_fetch_ocsp(client(), server.url("/"), Bytes{1}, pauses.hook());
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), (tr::RevocationFetchError{Kind::Transport, "ocsp status 503 Bakimda"}));
  // One pause after the 500 and one after the 502; the 503 ends the fetch without another.
  EXPECT_EQ(pauses.pauses, (std::vector{tr::kFetchPause, tr::kFetchPause}));
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST(RevocationFetch, StatusWithoutReasonTextGetsTheStandardPhraseAndIsLogged) {
  ScriptedServer server({{"404", ""}});
  const std::string log = dravik_test::capture_log("dravik_zozo_derez::revocation_proxy=debug", [&] {
    auto out = tr::revocation_fetch_crl(client(), server.url("/a.crl"), [](std::chrono::milliseconds) {});
    // The outcome goes through stderr into the captured text, because a variable set in a forked
    // child would not reach the checks below.
    std::fprintf(stderr, "RESULT %s\n", out ? "body" : out.error().debug().c_str());
  });
  EXPECT_NE(log.find("crl: attempt 1/3 non-success status 404 Not Found"), std::string::npos) << log;
  EXPECT_NE(log.find("crl: attempt 3/3 non-success status 404 Not Found"), std::string::npos) << log;
  EXPECT_NE(log.find("RESULT Transport(\"crl status 404 Not Found\")"), std::string::npos) << log;
}

// The limit is 5 * 1024 * 1024 = 5242880 bytes: a body of exactly that size passes and one more
// byte fails. An empty body is a success too; judging its content is not the fetch's task.
TEST(RevocationFetch, SizeLimitIsExactAndNotRetried) {
  struct Row {
    std::size_t size;
    bool ok;
  };
  for (const Row row : {Row{5242880, true}, Row{5242881, false}, Row{0, true}}) {
    SCOPED_TRACE(row.size);
    ScriptedServer server({{"200 OK", std::string(row.size, 'c')}});
    PauseLog pauses;
    auto out = tr::revocation_fetch_crl(client(), server.url("/big.crl"), pauses.hook());
    // Holds for the oversized row as well: asking again would bring the same body, so Malformed
    // ends the fetch at the first attempt, unlike a bad status.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(pauses.pauses.empty());
    if (row.ok) {
      ASSERT_TRUE(out.has_value()) << out.error().debug();
      EXPECT_EQ(out->size(), row.size);
      EXPECT_TRUE(server.requests()[0].starts_with("GET /big.crl HTTP/1.1\r\n"));
    } else {
      ASSERT_FALSE(out.has_value());
      EXPECT_EQ(out.error(), (tr::RevocationFetchError{Kind::Malformed, "response exceeds 5242880 bytes"}));
    }
  }
}

TEST(RevocationFetch, RefusedConnectionThreeTimes) {
  // Opening and closing a listener yields a port number that was free a moment ago, so connecting
  // to it is refused.
  int port = 0;
  const int fd = listen_loopback(port);
  ::close(fd);  // nothing listens there any more
  PauseLog pauses;
  auto out = tr::revocation_fetch_crl(client(), "http://127.0.0.1:" + std::to_string(port) + "/x.crl", pauses.hook());
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().kind, Kind::Transport);
  EXPECT_TRUE(out.error().text.starts_with("crl: ")) << out.error().text;
  // "crl: " has 5 characters, so some reason must follow it; its wording is left open.
  EXPECT_GT(out.error().text.size(), 5u);
  // No server counts requests here, so the two pauses stand for three attempts.
  EXPECT_EQ(pauses.pauses.size(), 2u);
}

TEST(RevocationFetch, UrlTestBeforeAnyConnection) {
  ScriptedServer server({{"200 OK", "x"}});
  const std::string port = server.url("").substr(std::string("http://127.0.0.1:").size());
  // Accepted: leading spaces and capitals (the request keeps the URL as given).
  auto ok = tr::revocation_fetch_crl(client(), "  HTTP://127.0.0.1:" + port + "/x");
  EXPECT_FALSE(ok.has_value());  // libcurl refuses the leading spaces: a transport failure, not NoEndpoint
  EXPECT_TRUE(tr::is_http_url("  HTTP://host/x"));
  EXPECT_TRUE(tr::is_http_url("https://host/x"));
  auto capitals = tr::revocation_fetch_crl(client(), "HTTP://127.0.0.1:" + port + "/x");
  ASSERT_TRUE(capitals.has_value()) << capitals.error().debug();
  // Taken after the accepted fetches, so that the comparison at the end covers just the refused
  // URLs. Three of those carry the live port, and a connection to it could show up as an
  // additional request.
  const auto seen = server.requests().size();
  for (const std::string& url : {"ldap://127.0.0.1:" + port + "/x", "ftp://127.0.0.1:" + port + "/x",
                                "127.0.0.1:" + port, std::string()}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(tr::is_http_url(url));
    auto out = tr::revocation_fetch_ocsp(client(), url, Bytes{1});
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), (tr::RevocationFetchError{Kind::NoEndpoint, {}}));
  }
  EXPECT_EQ(server.requests().size(), seen);
}

// openssl's own responder answers the request openssl built; the body is a Good answer for the leaf.
TEST(RevocationFetch, OpensslResponderAnswersGood) {
  dravik_test::TempDir dir;
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  auto root = dravik_test::make_root("Deneme OCSP Kok", now - 86400, now + 365 * 86400);
  dravik_test::CertSpec l;
  l.subject = {{"C", "TR"}, {"CN", "Imzaci"}};
  l.not_before = now - 86400;
  l.not_after = now + 30 * 86400;
  l.extensions = dravik_test::leaf_extensions();
  auto leaf = dravik_test::issue(root, l);
  dravik_test::write_file(dir / "ca.pem", dravik_test::to_pem(root.der));
  dravik_test::write_file(dir / "ca.key", dravik_test::key_pem(root.key));
  dravik_test::write_file(dir / "leaf.pem", dravik_test::to_pem(leaf.der));
  // Sixteen zero-padded hex digits and the terminator fit easily. The index is a text table, so
  // the serial has to be written as openssl writes it, in capitals.
  char serial[40];
  std::snprintf(serial, sizeof serial, "%016llX", static_cast<unsigned long long>(dravik_test::serial_of(leaf.der)));
  // Tab-separated fields: V for valid, the expiry time, an empty revocation time, the serial, a
  // file name and the subject.
  dravik_test::write_file(dir / "index.txt", std::string("V\t491231235959Z\t\t") + serial + "\tunknown\t/C=TR/CN=Imzaci\n");
  ASSERT_EQ(dravik_test::run_command({"openssl", "ocsp", "-issuer", (dir / "ca.pem").string(), "-cert",
                                      (dir / "leaf.pem").string(), "-no_nonce", "-reqout", (dir / "req.der").string()})
                .exit_code,
            0);
  int port = 0;
  ::close(listen_loopback(port));
  // The shell puts the responder in the background and prints its process id. The responder's own
  // output goes to a file, so stdout holds nothing but that number for stol. With -nrequest 1 it
  // exits after one request.
  const std::string cmd = "openssl ocsp -index " + (dir / "index.txt").string() + " -port " + std::to_string(port) + " -CA " + (dir / "ca.pem").string() + " -rsigner " +
                          (dir / "ca.pem").string() + " -rkey " + (dir / "ca.key").string() +
                          " -nrequest 1 -ndays 1 >" + (dir / "responder.log").string() + " 2>&1 & echo $!";
  auto started = dravik_test::run_command({"sh", "-c", cmd});
  const pid_t pid = static_cast<pid_t>(std::stol(started.out));
  const std::string req_text = dravik_test::read_file(dir / "req.der");
  const Bytes req(req_text.begin(), req_text.end());
  // The responder needs a moment to listen: ask until it answers (bounded), without pauses of our own.
  std::expected<std::vector<std::uint8_t>, tr::RevocationFetchError> body =
      std::unexpected(tr::RevocationFetchError{});
  const auto deadline = std::chrono::steady_clock::now() + dravik_test::kLongWait;
  while (std::chrono::steady_clock::now() < deadline) {
    // The hook sleeps 50 ms between attempts, so one call covers about 100 ms of start-up time
    // before the loop asks again.
    body = tr::revocation_fetch_ocsp(client(), "http://127.0.0.1:" + std::to_string(port) + "/", req,
                                     [](std::chrono::milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
    if (body) break;
  }
  ::kill(pid, SIGTERM);
  // Checked after the kill, because a failing ASSERT returns from the test and would leave the
  // responder running.
  ASSERT_TRUE(body.has_value()) << body.error().debug() << "\n" << dravik_test::read_file(dir / "responder.log");
  // now was read before the responder signed its answer, so the answer's own times can lie
  // slightly after it and must still be accepted.
  const auto r = tr::check_revocation({leaf.der, root.der}, {}, {*body}, now, false);
  EXPECT_EQ(r.outcome, tr::RevocationOutcome::Good);
  EXPECT_EQ(r.ocsp_uncounted, 0u);
}

}  // namespace
