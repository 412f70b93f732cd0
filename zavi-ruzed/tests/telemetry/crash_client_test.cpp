/*
 * Sends crash reports to a local HTTP sink and checks what arrives. A test captures a message and
 * flushes or destroys the client; the sink then hands back the requests it recorded, and
 * parse_envelope takes a body apart for the field checks. Other tests cover runs where nothing may
 * be delivered: an address without a key, a server that never answers, and events reported while
 * no client is bound. The bound client is shared by the whole process, so a test that binds one
 * must drop its handle before it ends.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "json/strict.h"
#include "kit/lateness.h"
#include "kit/wait_until.h"
#include "support/http_sink.h"
#include "telemetry/crash_client.h"
#include "telemetry/dsn.h"
#include "telemetry/telemetry.h"

namespace {

using namespace dravik_zozo_derez::telemetry;
using dravik_zozo_derez::testsupport::HttpRequest;
using dravik_zozo_derez::testsupport::HttpSink;
using dravik_qes_core::json::parse_strict;
using dravik_qes_core::json::Value;
using namespace std::chrono_literals;

constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

// Changes only the address, so the tests run with the default limits and hook. The project id 3 at
// its end is what makes the request target /api/3/envelope/.
CrashClientOptions options_for(const HttpSink& sink) {
  CrashClientOptions o = default_crash_client_options();
  o.dsn = "http://" + std::string(kKey) + "@127.0.0.1:" + std::to_string(sink.port()) + "/3";
  return o;
}

// payload_size is the length the item line declares, not a measured one; parse_envelope checks it
// against the body.
struct Envelope {
  Value header, item, event;
  std::size_t payload_size = 0;
};

// Splits an envelope into its three lines and checks the declared length.
Envelope parse_envelope(const std::string& body) {
  Envelope env;
  auto l1 = body.find('\n');
  auto l2 = body.find('\n', l1 + 1);
  EXPECT_NE(l1, std::string::npos);
  EXPECT_NE(l2, std::string::npos);
  env.header = *parse_strict(body.substr(0, l1));
  env.item = *parse_strict(body.substr(l1 + 1, l2 - l1 - 1));
  std::size_t length = env.item.at("length").get<std::size_t>();
  // The second newline sits at index l2, so l2 + 1 bytes come before the payload, and one newline
  // closes it. With a header of 10 bytes and an item of 20, l2 is 31, and a payload of 100 makes a
  // body of 133.
  EXPECT_EQ(body.size(), l2 + 1 + length + 1);
  env.event = *parse_strict(body.substr(l2 + 1, length));
  env.payload_size = length;
  return env;
}

TEST(DsnParse, ReadsKeyHostAndProject) {
  auto dsn = parse_dsn("https://abc@errors.example.com/3");
  ASSERT_TRUE(dsn);
  EXPECT_EQ(dsn->public_key, "abc");
  EXPECT_EQ(dsn->project_id, "3");
  EXPECT_EQ(dsn->envelope_url, "https://errors.example.com/api/3/envelope/");
  // The last path segment is the project id; what stands before it stays in front of /api, and the
  // port is kept.
  EXPECT_EQ(parse_dsn("https://k@h.example:8443/sub/7")->envelope_url, "https://h.example:8443/sub/api/7/envelope/");
  // Refused in turn: no key, no project id, a scheme other than http or https, and text that is no
  // URL.
  EXPECT_FALSE(parse_dsn("https://errors.example.com/3"));
  EXPECT_FALSE(parse_dsn("https://k@errors.example.com/"));
  EXPECT_FALSE(parse_dsn("ftp://k@errors.example.com/3"));
  EXPECT_FALSE(parse_dsn("not a dsn"));
  // The default address must parse, since a client with an unreadable one is disabled.
  EXPECT_TRUE(parse_dsn(default_crash_client_options().dsn));
}

TEST(CrashReportClient, SendsOneEnvelopeTheSinkCanRead) {
  HttpSink sink;
  {
    CrashReportClient client(options_for(sink));
    ASSERT_TRUE(client.enabled());
    client.capture_message("panic at x.cpp:1:2: boom", CrashLevel::Fatal);
    EXPECT_TRUE(client.flush(dravik_test::kLongWait));
  }
  auto reqs = sink.wait_for(1, dravik_test::kLongWait);
  ASSERT_EQ(reqs.size(), 1u);
  const HttpRequest& r = reqs[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/api/3/envelope/");
  EXPECT_EQ(r.headers.at("content-type"), "application/x-sentry-envelope");
  EXPECT_NE(r.headers.at("x-sentry-auth").find(std::string("sentry_key=") + kKey), std::string::npos);
  EXPECT_NE(r.headers.at("x-sentry-auth").find("sentry_version=7"), std::string::npos);

  Envelope env = parse_envelope(r.body);
  EXPECT_EQ(env.item.at("type"), "event");
  // The id appears in both the envelope header and the event, and the two must agree.
  EXPECT_EQ(env.header.at("event_id"), env.event.at("event_id"));
  EXPECT_EQ(env.event.at("event_id").get<std::string>().size(), 32u);
  EXPECT_EQ(env.event.at("level"), "fatal");
  EXPECT_EQ(env.event.at("message").at("formatted"), "panic at x.cpp:1:2: boom");
  EXPECT_EQ(env.event.at("release"), "dravik-zavi-ruzed@0.3.13");
  // The before-send hook took these out.
  EXPECT_FALSE(env.event.contains("server_name"));
  EXPECT_FALSE(env.event.contains("user"));
  // at() throws on a missing key, so the device context itself must still be sent, without its
  // name.
  EXPECT_FALSE(env.event.at("contexts").at("device").contains("name"));
}

TEST(CrashReportClient, HookScrubsBeforeSending) {
  HttpSink sink;
  {
    CrashReportClient client(options_for(sink));
    // Holds an e-mail address and a home path, so one message exercises two masks; the file's
    // extension survives.
    client.capture_message("fail ali@example.com /home/ali/x.pdf", CrashLevel::Error);
  }  // the destructor flushes
  auto reqs = sink.wait_for(1, dravik_test::kLongWait);
  ASSERT_EQ(reqs.size(), 1u);
  Envelope env = parse_envelope(reqs[0].body);
  EXPECT_EQ(env.event.at("message").at("formatted"), "fail <e-posta> /home/<user>/<file>.pdf");
  EXPECT_EQ(env.event.at("level"), "error");
}

TEST(CrashReportClient, HonoursRateLimitsOfTheServer) {
  HttpSink sink(429, {"Retry-After: 60"});
  CrashReportClient client(options_for(sink));
  client.capture_message("first", CrashLevel::Error);
  // This flush must finish before the second capture, so that the client has already read the 429
  // and its 60 s pause.
  ASSERT_TRUE(client.flush(dravik_test::kLongWait));
  client.capture_message("second", CrashLevel::Error);
  // Still true: the second message is dropped, not kept waiting for the pause to end.
  ASSERT_TRUE(client.flush(dravik_test::kLongWait));
  // Asks for two requests so that a late second one would be counted; getting one after 500 ms
  // shows it was held back.
  EXPECT_EQ(sink.wait_for(2, 500ms).size(), 1u);
}

TEST(CrashReportClient, UnreadableEndpointGivesADisabledClient) {
  CrashClientOptions o = default_crash_client_options();
  o.dsn = "https://no-key.example/3";
  CrashReportClient client(o);
  EXPECT_FALSE(client.enabled());
  client.capture_message("x", CrashLevel::Error);
  // A disabled client accepts captures and has nothing pending, so flush succeeds.
  EXPECT_TRUE(client.flush(100ms));
}

TEST(CrashReportClient, ShutdownIsBoundedWhenTheServerNeverAnswers) {
  // A listener that never accepts: the connection is queued, no answer comes.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the system picks a free one, which getsockname reads back for the address
  // below.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);

  CrashClientOptions o = default_crash_client_options();
  o.dsn = "http://k@127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/3";
  // Bounds the destructor. With the 200 ms flush before it, the block should take about half a
  // second.
  o.shutdown_timeout = 300ms;
  dravik_test::Lateness lateness;
  auto start = std::chrono::steady_clock::now();
  {
    CrashReportClient client(o);
    client.capture_message("x", CrashLevel::Error);
    // False because the request is still unanswered when the 200 ms run out.
    EXPECT_FALSE(client.flush(200ms));
  }
  // Far below the 15 s request time-out: the request in flight was ended.
  EXPECT_LT(std::chrono::steady_clock::now() - start, lateness.allowance(8s));
  ::close(fd);
}

TEST(ReportTelemetryEvent, NothingWithoutABoundClientAndScrubbedWithOne) {
  HttpSink sink;
  report_telemetry_event("presign_gate", "CERT_NOT_NES");  // no client: nothing at all
  {
    auto client = init_telemetry(2, options_for(sink));
    ASSERT_TRUE(client);
    EXPECT_EQ(bound_crash_client(), client);
    // The two arguments are joined as "sign_pdf: ..." and the text is masked on the way out.
    report_telemetry_event("sign_pdf", "failed for ali@example.com");
    client->flush(dravik_test::kLongWait);
  }
  EXPECT_FALSE(bound_crash_client());  // dropping the handle unbinds the client
  report_telemetry_event("presign_gate", "after");
  // Waiting for two would also catch a report made before binding or after unbinding; only the one
  // in between may arrive.
  auto reqs = sink.wait_for(2, 500ms);
  ASSERT_EQ(reqs.size(), 1u);
  Envelope env = parse_envelope(reqs[0].body);
  EXPECT_EQ(env.event.at("message").at("formatted"), "sign_pdf: failed for <e-posta>");
  EXPECT_EQ(env.event.at("level"), "error");
  // With 1 or 0 as first argument no client is made, even when the address is usable.
  EXPECT_FALSE(init_telemetry(1, options_for(sink)));
  EXPECT_FALSE(init_telemetry(0));
}

}  // namespace
