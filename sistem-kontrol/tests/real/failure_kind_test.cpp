// The seven rules that turn a failed HTTP exchange into a NetError, over crafted texts and client reports.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "real/net/failure_kind.h"

namespace {

using dravik_sistem_kontrol::real::NetError;
using namespace dravik_sistem_kontrol::real::net;
using Kind = NetError::Kind;

struct Case {
  const char* name;
  ClientFailure failure;
  Kind want;
};

TEST(FailureKind, RulesApplyInOrderAndKeepTheText) {
  const std::vector<Case> cases = {
      {"marker wins over a time-out", {"resolve: sk-blocked: izin verilmeyen adres (timed out)", true, true, {IoCause::TimedOut}}, Kind::Blocked},
      {"resolution failure that says timed out", {"net: Could not resolve host: dns zaman aşımı timed out", true, false, {}}, Kind::Dns},
      {"expired certificate", {"net: SSL peer certificate or SSH remote key was not OK: certificate has expired", false, false, {}}, Kind::Tls},
      {"handshake", {"net: SSL connect error: Handshake failed", false, true, {}}, Kind::Tls},
      {"tls in capitals", {"net: TLS alert", false, false, {}}, Kind::Tls},
      {"timed out", {"net: Timeout was reached: Operation timed out after 5000 milliseconds", false, false, {}}, Kind::Timeout},
      {"timed out in capitals", {"CONNECTION TIMED OUT", false, true, {}}, Kind::Timeout},
      {"timeout word", {"net: connect timeout", false, true, {}}, Kind::Timeout},
      {"time-out chain", {"net: Failure when receiving data from the peer", false, false, {IoCause::Other, IoCause::WouldBlock}}, Kind::Timeout},
      {"connection failure", {"net: Couldn't connect to server: Connection refused", false, true, {IoCause::Other}}, Kind::Connect},
      {"anything else", {"net: Weird server reply", false, false, {IoCause::Other}}, Kind::Other},
      {"marker in another case is no refusal", {"SK-BLOCKED: izin verilmeyen adres", false, false, {}}, Kind::Other},
  };
  for (const auto& c : cases) {
    const NetError e = classify_client_failure(c.failure);
    EXPECT_EQ(e.kind, c.want) << c.name;
    EXPECT_EQ(e.text, c.failure.text) << c.name;
  }
}

// A Turkish locale (where one is installed) lower-cases "I" to a dotless "ı"; the rules must not depend on it.
TEST(FailureKind, UpperCaseTextsMatchWhateverTheLocale) {
  const char* set = std::setlocale(LC_ALL, "tr_TR.UTF-8");
  const NetError e = classify_client_failure({"OPERATION TIMED OUT", false, false, {}});
  const NetError t = classify_client_failure({"CERTIFICATE VERIFY FAILED", false, false, {}});
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(e.kind, Kind::Timeout) << (set ? "tr_TR" : "C");
  EXPECT_EQ(t.kind, Kind::Tls);
}

TEST(FailureKind, TimeoutChainStopsAtTheFirstTimeOrWouldBlock) {
  const std::vector<std::pair<std::vector<IoCause>, bool>> cases = {
      {{}, false},
      {{IoCause::Other}, false},
      {{IoCause::Other, IoCause::Other}, false},
      {{IoCause::TimedOut}, true},
      {{IoCause::Other, IoCause::WouldBlock}, true},
      {{IoCause::WouldBlock, IoCause::Other}, true},
  };
  for (const auto& [causes, want] : cases) EXPECT_EQ(is_timeout_chain(causes), want) << causes.size();
}

}  // namespace
