// The one HTTP client against a loopback HTTPS server with a CA made for the run:
// what reaches the server, verification, redirects, header refusal, the body cap and the time-out.
#include <gtest/gtest.h>

#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "kit/listening_thread.h"
#include "kit/loopback_tls.h"
#include "net/connect_failure.h"
#include "net/http_client.h"

namespace fs = std::filesystem;
using namespace dravik_qes_core::net;

namespace {

// Holds stalled handlers until the test ends, so no test waits for time to pass.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  // Returns at once when release() ran first: the flag is checked under the lock before sleeping
  // and is not set back to false, so a late caller does not hang.
  void wait() {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return open; });
  }
  // The flag changes under the mutex, so a waiter cannot find it false and then fall asleep after
  // the notification has gone by. More than one handler may be stalled, hence notify_all.
  void release() {
    {
      std::lock_guard lock(m);
      open = true;
    }
    cv.notify_all();
  }
};

class LoopbackServer {
 public:
  explicit LoopbackServer(const dravik_test::LoopbackTls& tls) {
    auto cert = dravik_test::parse(tls.server.der);
    server_ = std::make_unique<httplib::SSLServer>(cert.get(), tls.server.key.get());
    server_->Post("/echo", [this](const httplib::Request& req, httplib::Response& res) { record(req, res); });
    server_->Patch("/echo", [this](const httplib::Request& req, httplib::Response& res) { record(req, res); });
    server_->Get("/echo", [this](const httplib::Request& req, httplib::Response& res) { record(req, res); });
    server_->Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/echo");
    });
    server_->Get("/sized", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoul(req.get_param_value("n")), 'x'), "text/plain");
    });
    server_->Get("/silent", [this](const httplib::Request&, httplib::Response& res) {
      gate_.wait();
      res.set_content("late", "text/plain");
    });
    server_->Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      // The response declares 100 bytes. The call at offset 0 writes 10; the next one, at offset
      // 10, blocks at the gate, and its false then ends the transfer, so the body is never
      // complete.
      res.set_content_provider(100, "text/plain", [this](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset == 0) return sink.write("0123456789", 10);
        gate_.wait();
        return false;
      });
    });
    // Binding comes before the thread starts, so the port is known when the constructor returns
    // and url() can be used at once. The system picks a free port, which lets test processes run
    // side by side.
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = dravik_test::listening_thread(*server_);
  }
  // The gate has to open first: a handler still blocked in "/silent" or "/stall" would keep the
  // server from finishing, and join() would not return.
  ~LoopbackServer() {
    gate_.release();
    server_->stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  // Returns a copy taken under the lock, so the caller can walk it while handler threads still
  // append.
  std::vector<httplib::Request> seen() {
    std::lock_guard lock(m_);
    return seen_;
  }

 private:
  // The request is stored before the answer is filled in, so once a client holds the response,
  // seen() already contains its request. Handlers run on the server's worker threads, hence the
  // lock.
  void record(const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(m_);
      seen_.push_back(req);
    }
    res.set_content("{\"ok\":true}", "application/json");
  }
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  Gate gate_;
  std::mutex m_;
  std::vector<httplib::Request> seen_;
};

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep the directories apart when tests run in parallel
    // processes.
    dir_ = fs::temp_directory_path() / ("dravik-net-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    tls_ = dravik_test::make_loopback_tls();
    dravik_test::write_pem(dir_ / "ca.pem", tls_.ca_pem);
    server_ = std::make_unique<LoopbackServer>(tls_);
  }
  void TearDown() override {
    // GoogleTest also calls TearDown() when an ASSERT ended the test early, so stalled handlers
    // are released and the thread is joined in that case too.
    server_.reset();
    fs::remove_all(dir_);
  }
  // Needs the ca.pem that SetUp() writes. The default of 30 seconds is far longer than a loopback
  // answer takes, so only tests that pass a short time-out should meet it.
  HttpClient client(std::chrono::milliseconds timeout = std::chrono::seconds(30), std::size_t cap = kBodyCap) {
    ClientSettings s;
    s.user_agent = "deneme-istemci/1.0";
    s.timeout = timeout;
    s.ca_file = (dir_ / "ca.pem").string();
    s.body_cap = cap;
    s.share_connections = true;
    return std::move(*HttpClient::create(std::move(s)));
  }

  fs::path dir_;
  dravik_test::LoopbackTls tls_;
  std::unique_ptr<LoopbackServer> server_;
};

TEST_F(HttpClientTest, SendsMethodHeadersAndBodyExactly) {
  auto c = client();
  Request r;
  r.method = "PATCH";
  r.url = server_->url("/echo");
  r.headers = {{"Content-Type", "application/json"}, {"X-Deneme", "değer 1"}};
  r.body = std::string("{\"a\":1}");
  auto out = c.send(r);
  ASSERT_TRUE(out.has_value()) << out.error().message;
  EXPECT_EQ(out->status, 200);
  EXPECT_EQ(read_body_capped(*out).value(), "{\"ok\":true}");

  // Only the URL is set: the checks on seen[1] pin GET and an empty body as defaults, and show
  // that the first request's Content-Type does not carry over to the next one on the same client.
  Request g;
  g.url = server_->url("/echo");
  ASSERT_TRUE(c.send(g).has_value());

  auto seen = server_->seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "PATCH");
  EXPECT_EQ(seen[0].body, "{\"a\":1}");
  EXPECT_EQ(seen[0].get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].get_header_value("X-Deneme"), "değer 1");
  EXPECT_EQ(seen[0].get_header_value("User-Agent"), "deneme-istemci/1.0");
  // With an Expect header a client may hold the body back until the server sends an interim reply.
  EXPECT_FALSE(seen[0].has_header("Expect"));
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].body, "");
  EXPECT_FALSE(seen[1].has_header("Content-Type"));
}

// HTTP libraries may label a POST as form data on their own; a request whose body was left unset
// must not carry such a type.
TEST_F(HttpClientTest, PostWithoutBodySendsNoContentType) {
  auto c = client();
  Request r;
  r.method = "POST";
  r.url = server_->url("/echo");
  ASSERT_TRUE(c.send(r).has_value());
  auto seen = server_->seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, "");
  EXPECT_FALSE(seen[0].has_header("Content-Type"));
}

TEST_F(HttpClientTest, RedirectIsNotFollowed) {
  auto c = client();
  Request r;
  r.url = server_->url("/moved");
  auto out = c.send(r);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->status, 302);
  EXPECT_EQ(out->reason, "Found");
  // The redirect points at "/echo", which records its visitors, so an empty list proves that the
  // client stopped at the 302.
  EXPECT_TRUE(server_->seen().empty());
}

TEST_F(HttpClientTest, RedirectIsFollowedWhenAskedAndTheProxyCanBeSwitchedOff) {
  // A proxy in the environment that does not exist: the empty proxy setting must bypass it.
  ::setenv("https_proxy", "http://127.0.0.1:1", 1);
  ClientSettings s;
  s.ca_file = (dir_ / "ca.pem").string();
  s.follow_redirects = true;
  s.proxy = std::string();
  auto c = *HttpClient::create(s);
  Request r;
  r.url = server_->url("/moved");
  auto out = c.send(r);
  ::unsetenv("https_proxy");
  // The variable is cleared before this check because a failing ASSERT leaves the test at once,
  // and the dead proxy would then stay set for later tests in the process.
  ASSERT_TRUE(out.has_value()) << out.error().message;
  EXPECT_EQ(out->status, 200);
  EXPECT_EQ(out->reason, "OK");
  // Two requests were made but one is listed: "/moved" does not record, the final "/echo" does.
  EXPECT_EQ(server_->seen().size(), 1u);
}

TEST(HttpReasonPhrase, StandardPhrasesOfCommonCodes) {
  EXPECT_EQ(standard_reason_phrase(200), "OK");
  EXPECT_EQ(standard_reason_phrase(404), "Not Found");
  EXPECT_EQ(standard_reason_phrase(503), "Service Unavailable");
  EXPECT_EQ(standard_reason_phrase(599), "");
}

TEST_F(HttpClientTest, ServerOfAnotherCaOrTheSystemStoreIsRefused) {
  auto other = dravik_test::make_loopback_tls();
  dravik_test::write_pem(dir_ / "other.pem", other.ca_pem);
  // The first round trusts a second, freshly made CA; the second round sets no CA file, which
  // leaves the system store. Neither knows the issuer of the server's certificate, so the
  // handshake fails before a request is sent.
  for (std::optional<std::string> ca : {std::optional<std::string>((dir_ / "other.pem").string()),
                                        std::optional<std::string>()}) {
    ClientSettings s;
    s.ca_file = ca;
    auto c = *HttpClient::create(s);
    Request r;
    r.url = server_->url("/echo");
    auto out = c.send(r);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind, SendFailure::Transport);
  }
  EXPECT_TRUE(server_->seen().empty());
}

TEST_F(HttpClientTest, PlainHttpIsRefusedUnlessAllowed) {
  auto c = client();
  Request r;
  r.url = "http://127.0.0.1:1/echo";
  auto out = c.send(r);
  ASSERT_FALSE(out.has_value());
  // A scheme that is not allowed counts as Transport, not as BadRequest, since the URL itself is
  // well formed.
  EXPECT_EQ(out.error().kind, SendFailure::Transport);
}

// A loopback port that was bound a moment ago and is closed again: connections to it are refused.
std::string closed_loopback_url() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed port asks the system for a free one; getsockname() then writes the chosen port back
  // into this structure. Without a listen() call nothing can connect to it.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";
}

TEST(HttpClientConnect, RefusedConnectionIsToldApartFromOtherFailures) {
  ClientSettings s;
  s.protocols = "http,https";
  auto c = *HttpClient::create(s);
  Request r;
  r.url = closed_loopback_url();
  auto out = c.send(r);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().kind, SendFailure::Transport);
  EXPECT_TRUE(is_connect_failure(out.error()));
  // A refused protocol fails without any connection attempt: not a connection failure.
  ClientSettings https_only;
  // Same request, but with the default protocols, which leave out plain http. Both failures are of
  // kind Transport, so only is_connect_failure() can tell them apart.
  auto strict = *HttpClient::create(https_only);
  auto refused = strict.send(r);
  ASSERT_FALSE(refused.has_value());
  EXPECT_FALSE(is_connect_failure(refused.error()));
}

TEST_F(HttpClientTest, ControlCharactersInHeaderValuesFailBeforeSending) {
  auto c = client();
  // The value with a NUL needs its explicit length of 3, or the string would end after "a". The
  // tab is refused as well, although HTTP permits it inside a field value.
  for (std::string value : {std::string("abc\r\nX-Injected: 1"), std::string("abc\n"), std::string("a\0b", 3),
                            std::string("a\x7f"), std::string("a\tb")}) {
    Request r;
    r.method = "POST";
    r.url = server_->url("/echo");
    r.headers = {{"Authorization", "Bearer " + value}};
    auto out = c.send(r);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind, SendFailure::BadRequest);
    // The value stands for a credential, so the error text must not repeat it, as messages may end
    // up in logs.
    EXPECT_EQ(out.error().message.find(value), std::string::npos);
  }
  EXPECT_TRUE(server_->seen().empty());
}

TEST_F(HttpClientTest, BodyCapIsExact) {
  auto c = client(std::chrono::seconds(30), 1024);
  struct Row {
    std::size_t size;
    bool whole;
  };
  // With a cap of 1024, a body of 1024 bytes is still whole and 1025 is the first size refused.
  // send() succeeds in all rows; the excess shows up only when the body is read.
  for (Row row : {Row{0, true}, Row{1024, true}, Row{1025, false}, Row{70000, false}}) {
    Request r;
    r.url = server_->url("/sized?n=" + std::to_string(row.size));
    auto out = c.send(r);
    ASSERT_TRUE(out.has_value()) << row.size;
    EXPECT_EQ(out->status, 200);
    auto body = read_body_capped(*out);
    if (row.whole) {
      ASSERT_TRUE(body.has_value()) << row.size;
      EXPECT_EQ(body->size(), row.size);
    } else {
      ASSERT_FALSE(body.has_value()) << row.size;
      EXPECT_EQ(body.error(), BodyError::TooLarge);
    }
  }
}

TEST_F(HttpClientTest, DeclaredLengthPastTheCapIsRefusedUnread) {
  ClientSettings s;
  s.timeout = std::chrono::seconds(20);
  s.ca_file = (dir_ / "ca.pem").string();
  s.body_cap = 50;
  s.refuse_declared_over_cap = true;
  auto c = std::move(*HttpClient::create(std::move(s)));
  // "/stall" declares 100 bytes, sends 10 and waits: read, it would end incomplete at the time-out.
  Request stall;
  stall.url = server_->url("/stall");
  auto out = c.send(stall);
  ASSERT_TRUE(out.has_value());
  auto body = read_body_capped(*out);
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error(), BodyError::TooLarge);
  // The cap itself is allowed: a declared length of 50 is read in full. The same client is used
  // after the refused body, so that refusal must not spoil later requests.
  for (std::size_t n : {std::size_t{0}, std::size_t{50}}) {
    Request r;
    r.url = server_->url("/sized?n=" + std::to_string(n));
    auto whole = c.send(r);
    ASSERT_TRUE(whole.has_value());
    auto text = read_body_capped(*whole);
    ASSERT_TRUE(text.has_value()) << n;
    EXPECT_EQ(text->size(), n);
  }
}

// The arrival of the status line divides the two cases: before it, send() itself fails; after it,
// send() has already returned 200 and the time-out surfaces in read_body_capped().
TEST_F(HttpClientTest, TimeOutBeforeStatusIsTransportAndInBodyIsIncomplete) {
  auto c = client(std::chrono::milliseconds(400));
  Request silent;
  silent.url = server_->url("/silent");
  auto out = c.send(silent);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().kind, SendFailure::Transport);
  EXPECT_FALSE(is_connect_failure(out.error())) << "the connection stood; only the answer was late";

  Request stall;
  stall.url = server_->url("/stall");
  auto stalled = c.send(stall);
  ASSERT_TRUE(stalled.has_value());
  EXPECT_EQ(stalled->status, 200);
  auto body = read_body_capped(*stalled);
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error(), BodyError::Incomplete);
}

TEST_F(HttpClientTest, ConcurrentRequestsShareOneClient) {
  auto c = client();
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 3; ++j) {
        Request r;
        r.method = "POST";
        r.url = server_->url("/echo");
        r.body = std::string("x");
        auto out = c.send(r);
        if (out && out->status == 200 && read_body_capped(*out).has_value()) ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  // 6 threads times 3 requests give 18. The counter shows that each exchange succeeded, the
  // server's list that none was sent twice.
  EXPECT_EQ(ok.load(), 18);
  EXPECT_EQ(server_->seen().size(), 18u);
}

TEST_F(HttpClientTest, PinnedNameReachesOnlyItsAddressAndNoProxyIsUsed) {
  // The server's certificate names kok.example, which no resolver knows.
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  dravik_test::CertSpec spec;
  spec.subject = {{"CN", "kok.example"}};
  spec.not_before = now - 3600;
  spec.not_after = now + 86400;
  spec.extensions = {{"basicConstraints", "critical,CA:FALSE"},
                     {"keyUsage", "critical,digitalSignature"},
                     {"extendedKeyUsage", "serverAuth"},
                     {"subjectAltName", "DNS:kok.example"}};
  // Issued by the CA already in ca.pem, so the file stays valid for the new server, and only the
  // name in the certificate differs.
  tls_.server = dravik_test::issue(tls_.ca, spec);
  server_ = std::make_unique<LoopbackServer>(tls_);
  // Cuts the fixed prefix off the base URL, leaving just the digits of the port.
  const std::string port = server_->url("").substr(std::string("https://127.0.0.1:").size());
  // A proxy named by the environment: a listener that must never see a connection.
  int proxy = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(0x7f000001);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(proxy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Listening is enough: the system completes connections into the queue without accept(), so any
  // contact would still be found there at the end.
  ASSERT_EQ(::listen(proxy, 4), 0);
  ASSERT_EQ(::getsockname(proxy, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  ::setenv("https_proxy", proxy_url.c_str(), 1);
  ::setenv("HTTPS_PROXY", proxy_url.c_str(), 1);

  // Builds a new client for each list of pins, written as host:port:address. The empty proxy
  // setting must win over the variables set above.
  auto with = [&](std::vector<std::string> pins) {
    ClientSettings s;
    s.ca_file = (dir_ / "ca.pem").string();
    s.pinned_addresses = std::move(pins);
    s.proxy = "";
    return std::move(*HttpClient::create(std::move(s)));
  };
  Request r;
  r.url = "https://kok.example:" + port + "/echo";
  auto out = with({"kok.example:" + port + ":127.0.0.1"}).send(r);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->status, 200);
  // The pin changes only the address connected to; the certificate is still checked against
  // kok.example, the one name it holds.
  EXPECT_EQ(server_->seen().size(), 1u);
  // Without the pin the name does not resolve; a pin with a line break is refused before sending.
  auto unpinned = with({}).send(r);
  ASSERT_FALSE(unpinned);
  EXPECT_EQ(unpinned.error().kind, SendFailure::Transport);
  auto bad = with({"kok.example:" + port + ":127.0.0.1\n"}).send(r);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, SendFailure::BadRequest);
  ::fcntl(proxy, F_SETFL, O_NONBLOCK);
  // In non-blocking mode accept() returns -1 on an empty queue; otherwise it would wait for a
  // connection that should not come.
  EXPECT_LT(::accept(proxy, nullptr, nullptr), 0) << "the proxy was contacted";
  ::close(proxy);
  ::unsetenv("https_proxy");
  ::unsetenv("HTTPS_PROXY");
}

TEST(HttpClientInput, BadUrlOrMethodIsRefusedBeforeSending) {
  auto c = *HttpClient::create({});
  // An empty URL, a space and a line break in the URL, and a space in the method. No server is
  // needed: an attempt to connect would end as Transport, so BadRequest shows that the input check
  // came first.
  for (auto [method, url] : std::vector<std::pair<std::string, std::string>>{
           {"GET", ""}, {"GET", "https://127.0.0.1/a b"}, {"GET", "https://127.0.0.1/\n"}, {"G ET", "https://127.0.0.1/"}}) {
    Request r;
    r.method = method;
    r.url = url;
    auto out = c.send(r);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind, SendFailure::BadRequest);
  }
}

}  // namespace
