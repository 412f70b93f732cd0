// The head-only exchange: it connects only to the addresses it was given, never resolves the URL's name,
// maps the port, and reports the head of any status.
#include <gtest/gtest.h>

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <thread>

#include "kit/listening_thread.h"
#include "net/pinned_exchange.h"

using namespace dravik_qes_core::net;

namespace {

// Answers "/" with 503 and a fixed Date, so a test can check that the head of an error status is
// reported too. The request counter is atomic because the handler runs on a server thread.
class PlainServer {
 public:
  PlainServer() {
    server_.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
      ++requests_;
      host_ = req.get_header_value("Host");
      res.status = 503;
      res.set_header("Date", "Sun, 06 Nov 1994 08:49:37 GMT");
      res.set_content("body", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = dravik_test::listening_thread(server_);
  }
  ~PlainServer() {
    server_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return static_cast<std::uint16_t>(port_); }
  int requests() const { return requests_.load(); }
  std::string host() const { return host_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::string host_;
};

// Port and address are stored in network byte order, as the socket calls expect.
sockaddr_storage v4(const char* ip, std::uint16_t port) {
  sockaddr_storage s{};
  auto& a = reinterpret_cast<sockaddr_in&>(s);
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return s;
}

// Names under .invalid never resolve, so success proves that the given address was used. The URL
// means port 80, while the connection goes to the port stored in the address entry. The Host
// header keeps the URL's name.
TEST(PinnedExchange, NameIsNeverResolvedAndThePortIsMapped) {
  PlainServer server;
  PinnedExchange ex;
  ex.method = "GET";
  ex.url = "http://adi-hic-cozulmez.invalid/";
  ex.host = "adi-hic-cozulmez.invalid";
  ex.port = 80;
  ex.addresses = {v4("127.0.0.1", server.port())};
  ex.user_agent = "deneme";
  auto head = exchange_head(ex);
  ASSERT_TRUE(head.has_value()) << head.error().text;
  EXPECT_EQ(head->status, 503);
  EXPECT_EQ(head->date, "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(head->content_type, "text/plain");
  EXPECT_FALSE(head->redirect_url.has_value());
  EXPECT_EQ(server.requests(), 1);
  EXPECT_EQ(server.host(), "adi-hic-cozulmez.invalid");
}

TEST(PinnedExchange, AnAddressOutsideTheListIsRefused) {
  PlainServer server;
  PinnedExchange ex;
  ex.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  ex.host = "127.0.0.1";
  ex.port = server.port();
  ex.addresses = {v4("127.0.0.2", server.port())};
  auto head = exchange_head(ex);
  ASSERT_FALSE(head.has_value());
  EXPECT_TRUE(head.error().address_refused) << head.error().text;
  EXPECT_EQ(server.requests(), 0);
}

}  // namespace
