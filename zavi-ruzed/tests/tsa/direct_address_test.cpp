// Which direct time-stamping addresses are accepted, the Basic value, and that credentials go only to https.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/log_capture.h"
#include "tsa/direct_address.h"

namespace {

using namespace dravik_zozo_derez::tsa;

// Checks the address and credential helpers without any network. An address passes with an http or
// https scheme in any letter case, a non-empty host and no "@" before the first slash or question
// mark; surrounding spaces are ignored. The same tolerance applies when deciding whether a
// credential may be sent.
TEST(DirectAddress, UrlHostTable) {
  const std::vector<std::pair<std::string, bool>> rows = {
      {"http://tsa.test/path", true},
      {"  HTTPS://Tsa.Test:8443/x?y  ", true},
      {"https://tsa.test", true},
      {"https://tsa.test?q=a@b", true},
      {"https://tsa.test/#frag@x", true},
      {"https://tsa.test/p@q", true},
      {"ftp://tsa.test", false},
      {"https://", false},
      {"https:///tsa", false},
      {"https://?x", false},
      {"https://user@tsa.test", false},
      {"https://u:p@tsa.test/x", false},
      {"tsa.test", false},
      {"http:/tsa.test", false},
      {"", false},
  };
  for (const auto& [address, ok] : rows) EXPECT_EQ(url_host(address), ok) << "[" << address << "]";
}

TEST(DirectAddress, BasicValueAndOnlyOverHttps) {
  EXPECT_EQ(tsa_basic_auth({"u", "p"}), "Basic dTpw");
  // The colon stays when the password is empty, so "u:" is what gets encoded.
  EXPECT_EQ(tsa_basic_auth({"u", ""}), "Basic dTo=");
  // Non-ASCII names are encoded from their UTF-8 bytes: 18 bytes here, hence 24 characters without
  // padding.
  EXPECT_EQ(tsa_basic_auth({"kullanıcı", "şifre"}), "Basic a3VsbGFuxLFjxLE6xZ9pZnJl");
  EXPECT_EQ(tsa_authorization_for("https://tsa.test", CredWire{"u", "p"}), "Basic dTpw");
  EXPECT_EQ(tsa_authorization_for(" HTTPS://tsa.test ", CredWire{"u", ""}), "Basic dTo=");
  EXPECT_EQ(tsa_authorization_for("https://tsa.test", std::nullopt), std::nullopt);
  const std::string log = dravik_test::capture_log("dravik_zozo_derez::tsa_direct=warn", [] {
    if (tsa_authorization_for("http://tsa.test", CredWire{"u", "secret-pw"})) std::abort();
  });
  EXPECT_NE(log.find("stored credential not sent: the time-stamping address is not https"), std::string::npos) << log;
  // The warning must not reveal the password it withheld.
  EXPECT_EQ(log.find("secret-pw"), std::string::npos);
}

}  // namespace
