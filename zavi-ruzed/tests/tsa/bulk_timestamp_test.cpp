// Bulk timestamps through the proxy with a scripted token source: refresh rules, request counts at the loopback
// product server, and the log lines. Each case runs in a capturing child that also hosts the server.
#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <regex>
#include <string>
#include <vector>

#include "kit/log_capture.h"
#include "runtime/runtime.h"
#include "support/openssl_tsa.h"
#include "support/product_server.h"
#include "tsa/bulk_timestamp.h"
#include "util/base64.h"

namespace {

using namespace dravik_zozo_derez::tsa;
using namespace dravik_zozo_derez::testsupport;
using dravik_zozo_derez::runtime::Runtime;

// Hands out the tokens it was given and counts the refreshes.
class ScriptedTokens : public dravik_zozo_derez::bulk::ProxyTokenSource {
 public:
  // The current token and the refresh results are separate scripts. A refresh does not change what
  // current_access_token returns, so the code under test has to use the token that the refresh
  // itself hands back.
  ScriptedTokens(std::optional<std::string> current, std::deque<std::optional<std::string>> refreshes)
      : current_(std::move(current)), refreshes_(std::move(refreshes)) {}
  asio::awaitable<std::optional<std::string>> current_access_token() override { co_return current_; }
  asio::awaitable<std::optional<std::string>> refreshed_access_token() override {
    // Counted before the script is consulted, so a refresh that yields no token counts too. Once
    // the script runs out, further refreshes give none, and a surplus call shows in the count
    // rather than as a crash.
    ++refresh_calls;
    if (refreshes_.empty()) co_return std::nullopt;
    auto t = refreshes_.front();
    refreshes_.pop_front();
    co_return t;
  }
  int refresh_calls = 0;

 private:
  std::optional<std::string> current_;
  std::deque<std::optional<std::string>> refreshes_;
};

// Turned into real tokens inside run_case: Valid is issued by the running server, Stale is a fixed
// text the server never issued, and None is an absent token.
enum class Tok { None, Valid, Stale };

struct Case {
  const char* name;
  Tok current;
  std::vector<Tok> refreshes;
  std::vector<int> scripted;  // statuses answered before the model (valid tokens only)
  std::string expected;       // "result=<ts|none> requests=N refreshes=M"
  int info_lines;
  std::string warning;  // the code in "bulk B-T timestamp failed: …", or "" for none
};

// Runs one case inside the capturing child and returns its log. Results cannot come back as values
// from there, so the child prints them as one line on stderr, which the caller looks for in the
// captured text next to the logger's own lines.
std::string run_case(const Case& c) {
  return dravik_test::capture_log(
      "dravik_zozo_derez::tsa_proxy=info,dravik_zozo_derez::commands::bulk=warn", [&c] {
        ProductServer server;
        OpensslTsa tsa;
        server.add_account(ModelAccount{.email = "ali@x.com", .password = "p"});
        // The server asks this source for each token it grants: the hash goes to the OpenSSL
        // authority, and the token cut out of its reply is returned in base64.
        server.set_rfc3161_source([&tsa](const std::string& hash) {
          return dravik_qes_core::util::base64_encode(OpensslTsa::token_of(tsa.reply_for_digest(hash)));
        });
        // One scripted answer is queued for each status, so {403, 403} covers two requests, after
        // which the server's normal behaviour would resume.
        for (int status : c.scripted) server.script("/api/v2/auth/rfc3161", ScriptedAnswer{status, "{}"});
        auto token = [&](Tok t) -> std::optional<std::string> {
          if (t == Tok::None) return std::nullopt;
          if (t == Tok::Stale) return std::string("stale-token");
          return server.issue_access_token("ali@x.com");
        };
        std::deque<std::optional<std::string>> refreshes;
        for (Tok t : c.refreshes) refreshes.push_back(token(t));
        ScriptedTokens tokens(token(c.current), std::move(refreshes));
        Runtime rt(2);
        std::promise<std::optional<Der>> p;
        auto f = p.get_future();
        // The coroutine runs on the runtime while this thread waits on the future. An exception
        // aborts the child, so that it cannot pass for an ordinary "none" result.
        asio::co_spawn(rt.io(),
                       tsa_bulk_proxy_timestamp(rt, tokens, ProxyEndpoint{server.origin(), server.ca_file()},
                                                std::vector<std::uint8_t>{1, 2, 3}),
                       [&p](std::exception_ptr e, std::optional<Der> v) {
                         if (e) std::abort();
                         p.set_value(std::move(v));
                       });
        auto result = f.get();
        // Requests are counted at the server and refreshes at the token source, so the two numbers
        // come from opposite ends of the exchange.
        std::fprintf(stderr, "result=%s requests=%zu refreshes=%d\n", result ? "ts" : "none",
                     server.requests_to("/api/v2/auth/rfc3161").size(), tokens.refresh_calls);
      });
}

TEST(BulkProxyTimestamp, RefreshRulesAndRequestCounts) {
  // The last case uses up every allowance. There is no token, so refresh 1 gives a stale one;
  // request 1 is refused; refresh 2 gives another stale one, with one info line; request 2 is
  // refused and the run ends. The info line belongs to a refresh that follows a refusal and brings
  // a token: the first refresh of a user without a token logs none, and neither does a refresh
  // that comes back empty. Status 429 ends the run without any refresh.
  const std::vector<Case> cases = {
      {"nobody signed in", Tok::None, {Tok::None}, {}, "result=none requests=0 refreshes=1", 0, "TSA_UNAUTHORIZED"},
      {"no token at first, refreshed one works", Tok::None, {Tok::Valid}, {}, "result=ts requests=1 refreshes=1", 0, ""},
      {"401, refresh, second succeeds", Tok::Stale, {Tok::Valid}, {}, "result=ts requests=2 refreshes=1", 1, ""},
      {"403 twice after a refresh", Tok::Valid, {Tok::Valid}, {403, 403}, "result=none requests=2 refreshes=1", 1,
       "TSA_UNAUTHORIZED"},
      {"429 is not retried", Tok::Valid, {Tok::Valid}, {429}, "result=none requests=1 refreshes=0", 0, "TSA_RATE_LIMITED"},
      {"401 and no refreshed token", Tok::Stale, {Tok::None}, {}, "result=none requests=1 refreshes=1", 0,
       "TSA_UNAUTHORIZED"},
      {"at most two refreshes", Tok::None, {Tok::Stale, Tok::Stale}, {}, "result=none requests=2 refreshes=2", 1,
       "TSA_UNAUTHORIZED"},
  };
  for (const auto& c : cases) {
    const std::string log = run_case(c);
    EXPECT_NE(log.find(c.expected), std::string::npos) << c.name << "\n" << log;
    std::size_t infos = 0;
    // Counts the occurrences of the info text; stepping one past each hit keeps find from
    // returning the same one again.
    for (std::size_t at = 0; (at = log.find("B-T proxy: access token reddedildi — oturum tazelendi, bir kez yeniden "
                                            "deneniyor",
                                            at)) != std::string::npos;
         ++at) {
      ++infos;
    }
    EXPECT_EQ(infos, static_cast<std::size_t>(c.info_lines)) << c.name << "\n" << log;
    // Checked in both directions, so a warning in a case that should have none fails as well.
    const bool warned = log.find("bulk B-T timestamp failed: ") != std::string::npos;
    EXPECT_EQ(warned, !c.warning.empty()) << c.name << "\n" << log;
    if (!c.warning.empty()) {
      EXPECT_NE(log.find("bulk B-T timestamp failed: " + c.warning), std::string::npos) << c.name << "\n" << log;
    }
    // The value of a token must not reach the log, not even when it was refused.
    EXPECT_EQ(log.find("stale-token"), std::string::npos) << c.name;
  }
}

}  // namespace
