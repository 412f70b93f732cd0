// The strict IMF-fixdate reader and the small texts of the network steps' rows.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "engine/http_date.h"
#include "engine/net_steps.h"

namespace {

using namespace dravik_sistem_kontrol::engine;
using dravik_sistem_kontrol::real::HttpReply;
using dravik_sistem_kontrol::real::NetError;

// Gives the parsed instant as a plain count since 1970. The expected values are whole seconds, so
// the parser's time point has to count in seconds. A refused text stays nullopt, which keeps it
// apart from 0, the valid answer for the epoch itself.
std::optional<std::int64_t> unix_of(const char* text) {
  auto t = parse_imf_fixdate(text);
  if (!t) return std::nullopt;
  return t->time_since_epoch().count();
}

TEST(HttpDate, OnlyTheFixedFormIsRead) {
  // The accepted rows mark the edges: 29 February exists in 2028 but not in 2027, and second 60 is
  // read where 61 is refused. 23:59:60 on 31 December 2016 gives 1483228800, which is midnight of
  // 1 January 2017.
  const std::vector<std::pair<const char*, std::optional<std::int64_t>>> cases = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Tue, 29 Feb 2028 23:59:59 GMT", 1835481599},
      {"Sat, 31 Dec 2016 23:59:60 GMT", 1483228800},  // a leap second reads as the next instant
      {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},  // RFC 850
      {"Sun Nov  6 08:49:37 1994", std::nullopt},         // asctime
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 nov 1994 08:49:37 GMT", std::nullopt},
      {"Xyz, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {" Sun, 06 Nov 1994 08:49:37 GMT", std::nullopt},  // trimming is the caller's
      {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
      {"Sun, 29 Feb 2027 08:49:37 GMT", std::nullopt},
      {"Sun, 31 Apr 2027 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:61 GMT", std::nullopt},
      {"Sun, 00 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 19a4 08:49:37 GMT", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(unix_of(text), want) << text;
}

TEST(NetStepTexts, KindWordsContentTypesAndJson) {
  using K = NetError::Kind;
  // The words are compared byte for byte, so the Turkish letters must have the same encoding here
  // and in the engine.
  const std::vector<std::pair<K, std::string>> words = {{K::Dns, "dns"},           {K::Connect, "bağlantı"},
                                                        {K::Tls, "tls"},           {K::Timeout, "zaman aşımı"},
                                                        {K::Other, "diğer"},       {K::Blocked, "engellendi"}};
  for (const auto& [kind, word] : words) EXPECT_EQ(net_error_word(kind), word);

  const std::vector<std::pair<std::optional<std::string>, std::string>> types = {
      {std::nullopt, "None"},
      {"text/html", "Some(\"text/html\")"},
      {"a\"b\\c", "Some(\"a\\\"b\\\\c\")"},
      {std::string("x\ty\x7f"), "Some(\"x\\u{9}y\\u{7f}\")"},
      {"", "Some(\"\")"},
  };
  for (const auto& [value, want] : types) EXPECT_EQ(content_type_debug(value), want);

  // Letter case and parameters after the semicolon do not matter, and a +json suffix counts as
  // JSON. A reply without a content type does not.
  const std::vector<std::pair<std::optional<std::string>, bool>> json = {
      {std::nullopt, false},
      {"application/json", true},
      {"Application/JSON; charset=utf-8", true},
      {"application/problem+json", true},
      {"text/html", false},
      {"APPLICATION/JSON", true},
  };
  for (const auto& [value, want] : json) {
    // Status 200 and the empty second field are the same for all rows, so the content type alone
    // decides the result.
    EXPECT_EQ(json_content_type(HttpReply{200, std::nullopt, value}), want) << value.value_or("none");
  }
}

}  // namespace
