// The JSON messages of the child's frames: what each reader takes and refuses, and the key order and
// uniqueness of what each writer produces, as Python's json sees them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/strict.h"
#include "verify_child/python_run.h"
#include "verify_child/messages.h"

namespace {
namespace vc = dravik_zozo_derez::verify_child;
namespace j = dravik_qes_core::json;

// Runs tables of JSON texts through the readers for requests, fetch asks and scan facts, then
// checks what the matching writers produce. A table row holds the text, whether it must be read,
// and words its error must contain; check_cases takes the reader as a function pointer, so one
// loop serves the three message types. Values are also written and read back for equality, and
// Python is used to see key order and repeated keys, which a comparison of parsed values would not
// show.
template <class T>
void check_cases(const std::vector<std::tuple<std::string, bool, std::vector<std::string>>>& cases,
                 j::Read<T> (*read)(std::string_view)) {
  for (const auto& [text, ok, words] : cases) {
    auto got = read(text);
    if (ok) {
      // An accepted row proves acceptance and no more; the values themselves are checked in the
      // tests after the table.
      EXPECT_TRUE(got) << text << ": " << j::read_error_text(got.error());
      continue;
    }
    ASSERT_FALSE(got) << text;
    const std::string error = j::read_error_text(got.error());
    // Each word must occur somewhere in the message. An empty list asks for a refusal without
    // fixing its wording.
    for (const auto& w : words) EXPECT_NE(error.find(w), std::string::npos) << text << ": " << error;
  }
}

TEST(ChildMessages, RequestReadsItsFormsAndRefusesTheRest) {
  // The array form is positional. [true,null] reads because scan may be left out, while [true]
  // lacks online and is refused, although the object form may omit online. Unknown and repeated
  // fields are errors, blanks after the value are fine, and a leading byte order mark is not.
  check_cases<vc::Request>(
      {
          {R"({"has_original":false})", true, {}},
          {R"({"scan":true,"online":null,"has_original":true})", true, {}},
          {R"({"has_original":false,"online":{"now_unix":5,"run_budget_ms":1000,"crl_first":true},"scan":false})", true, {}},
          {R"([false,null,true])", true, {}},
          {R"([true,null])", true, {}},
          {R"([true])", false, {"struct Request", "3"}},
          {R"([true,null,false,1])", false, {"fewer elements"}},
          {R"({"online":null})", false, {"`has_original`"}},
          {R"({"has_original":false,"extra":1})", false, {"unknown field `extra`"}},
          {R"({"has_original":false,"has_original":false})", false, {"duplicate field `has_original`"}},
          {R"({"has_original":false} x)", false, {"trailing"}},
          {R"({"has_original":false}  )", true, {}},
          {R"({"has_original":null})", false, {"has_original"}},
          {R"({"has_original":false,"online":{"now_unix":5,"crl_first":true,"x":1}})", false, {"online", "unknown field `x`"}},
          {R"("request")", false, {"struct Request"}},
          {"\xEF\xBB\xBF{\"has_original\":false}", false, {}},
          {R"({"has_original":false,"scan":"yes"})", false, {"scan"}},
      },
      vc::read_request);
  auto offline = vc::read_request(R"({"has_original":true})");
  ASSERT_TRUE(offline);
  EXPECT_EQ(*offline, (vc::Request{true, std::nullopt, false}));
  auto array = vc::read_request("[false,null,true]");
  ASSERT_TRUE(array);
  EXPECT_EQ(*array, (vc::Request{false, std::nullopt, true}));
  // Covers the defaults, a negative time with a budget of 0, and the largest time with no budget.
  // A budget of 0 must come back as 0 and not as absent.
  for (const vc::Request& r : {vc::Request{}, vc::Request{true, vc::OnlineConfig{-1, 0, true}, false},
                               vc::Request{false, vc::OnlineConfig{INT64_MAX, std::nullopt, false}, true}}) {
    auto back = vc::read_request(vc::serialize_request(r));
    ASSERT_TRUE(back) << vc::serialize_request(r);
    EXPECT_EQ(*back, r);
  }
  // The writer spells out fields that hold their defaults, with null for the missing online part.
  EXPECT_EQ(vc::serialize_request(vc::Request{}), R"({"has_original":false,"online":null,"scan":false})");
}

TEST(ChildMessages, FetchAskAndScanFacts) {
  // The OCSP request is an array of numbers from 0 to 255, not Base64 text. The timeout takes the
  // full unsigned 64-bit range, so 18446744073709551615 reads and the next number up is refused.
  check_cases<vc::FetchAsk>(
      {
          {R"({"url":"http://a/","timeout_ms":0})", true, {}},
          {R"({"url":"http://a/","ocsp_request":[0,255],"timeout_ms":18446744073709551615})", true, {}},
          {R"(["http://a/",null,5])", true, {}},
          {R"(["http://a/",null])", false, {"struct FetchAsk", "3"}},
          {R"({"url":"http://a/","ocsp_request":[256],"timeout_ms":1})", false, {"ocsp_request[0]", "u8"}},
          {R"({"url":"http://a/","ocsp_request":[-1],"timeout_ms":1})", false, {"ocsp_request[0]"}},
          {R"({"url":"http://a/","ocsp_request":"MAA=","timeout_ms":1})", false, {"ocsp_request", "invalid type"}},
          {R"({"url":"http://a/","timeout_ms":18446744073709551616})", false, {}},
          {R"({"url":"http://a/"})", false, {"`timeout_ms`"}},
          {R"({"timeout_ms":1})", false, {"`url`"}},
          {R"({"url":"http://a/","timeout_ms":1,"method":"GET"})", false, {"unknown field `method`"}},
          {R"([])", false, {"struct FetchAsk"}},
      },
      vc::read_fetch_ask);
  // The object form may leave out any field. The array form needs the first three places, even if
  // they are null; the fourth, signatures, may be missing.
  check_cases<vc::ScanFacts>(
      {
          {R"({})", true, {}},
          {R"({"pages":null,"title":null,"signing_blocked":null})", true, {}},
          {R"({"pages":3,"title":"Başlık","signing_blocked":"BELGE_SERTIFIKALI"})", true, {}},
          {R"([null,null,null])", true, {}},
          {R"([1,"t"])", false, {"struct ScanFacts", "4"}},
          {R"([1,"t",null,2])", true, {}},
          {R"({"pages":1,"signatures":2})", true, {}},
          {R"({"signatures":"2"})", false, {"signatures"}},
          {R"({"pages":-1})", false, {"pages"}},
          {R"({"pages":1.5})", false, {"pages"}},
          {R"({"author":"x"})", false, {"unknown field `author`"}},
          {R"({"title":1})", false, {"title"}},
          {R"({} {})", false, {"trailing"}},
      },
      vc::parse_scan_facts);
  // Seconds times 1000 plus whole milliseconds from the nanoseconds: 2000 + 500 = 2500. The rest
  // is dropped, so 999999 ns gives 0.
  EXPECT_EQ(vc::fetch_timeout_ms(2, 500000000), 2500u);
  EXPECT_EQ(vc::fetch_timeout_ms(0, 999999), 0u);
  // 18446744073709551000 + 615 is exactly the largest 64-bit value. With 616 the sum would wrap
  // round to 0, so the result stays at the maximum instead.
  EXPECT_EQ(vc::fetch_timeout_ms(18446744073709551ULL, 615000000), 18446744073709551615ULL);
  EXPECT_EQ(vc::fetch_timeout_ms(18446744073709551ULL, 616000000), 18446744073709551615ULL);
  EXPECT_EQ(vc::fetch_timeout_ms(UINT64_MAX, 999999999), 18446744073709551615ULL);
  // Just below the edge nothing is clamped: 18446744073709550000 + 999.
  EXPECT_EQ(vc::fetch_timeout_ms(18446744073709550ULL, 999999999), 18446744073709550999ULL);

  // The payload is valid scan facts; the kind alone causes the refusal, because 12 is the one for
  // facts.
  EXPECT_FALSE(vc::read_scan_facts(11, "{}").has_value());
  EXPECT_FALSE(vc::read_scan_facts(12, R"({"x":1})").has_value());
  auto facts = vc::read_scan_facts(12, R"({"pages":2})");
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->pages, 2u);
  EXPECT_FALSE(facts->title || facts->signing_blocked);
  const vc::ScanFacts full{7, "T \"x\"", "PDF_ENCRYPTED_REJECTED"};
  // The reader's result is compared directly with the value, so a refusal fails the check as well.
  // The quotes in the title also test the escaping.
  EXPECT_EQ(vc::read_scan_facts(12, vc::serialize_scan_facts(full)), full);
  const vc::FetchAsk ask{"http://crl/x", std::vector<std::uint8_t>{0, 1, 255}, UINT64_MAX};
  EXPECT_EQ(vc::read_fetch_ask(vc::serialize_fetch_ask(ask)), ask);
}

TEST(ChildMessages, WritersKeyOrderAsPythonSeesIt) {
  // The hook receives an object's members as pairs before a dict could merge repeated keys. It
  // also runs for nested objects, so their keys are checked too, although the outer list keeps
  // only the outer keys.
  const std::string script = R"(
import json, sys
def pairs(p):
    keys = [k for k, _ in p]
    if len(keys) != len(set(keys)):
        raise SystemExit("repeated key in " + repr(keys))
    return keys
for line in sys.stdin:
    print(json.dumps(json.loads(line, object_pairs_hook=pairs)))
)";
  // One message to a line, because the script parses its input line by line.
  const std::string input =
      vc::serialize_request(vc::Request{true, vc::OnlineConfig{1, 2, true}, false}) + "\n" +
      vc::serialize_request(vc::Request{}) + "\n" +
      vc::serialize_fetch_ask(vc::FetchAsk{"u", std::nullopt, 3}) + "\n" +
      vc::serialize_scan_facts(vc::ScanFacts{}) + "\n";
  auto py = verify_child_test::run_python(script, input);
  // A repeated key leaves the script with a message and a non-zero code, so this comes before the
  // comparison of the output.
  ASSERT_EQ(py.exit_code, 0) << py.out;
  // Key order is part of the expected text. Empty scan facts still write three keys, but
  // signatures is not among them.
  EXPECT_EQ(py.out,
            "[\"has_original\", \"online\", \"scan\"]\n"
            "[\"has_original\", \"online\", \"scan\"]\n"
            "[\"url\", \"ocsp_request\", \"timeout_ms\"]\n"
            "[\"pages\", \"title\", \"signing_blocked\"]\n");
  // The nested config's own order.
  auto nested = verify_child_test::run_python(
      "import json,sys; v=json.loads(sys.stdin.read(), object_pairs_hook=lambda p: [k for k,_ in p] if len(p)!=3 or p[0][0]!='has_original' else dict(p)); print(json.dumps(v['online']))",
      vc::serialize_request(vc::Request{true, vc::OnlineConfig{1, std::nullopt, true}, false}));
  // The hook sees the inner object first and turns it into its list of keys. The outer object has
  // three members starting with has_original, so it stays a dict from which that list can be
  // looked up.
  ASSERT_EQ(nested.exit_code, 0) << nested.out;
  EXPECT_EQ(nested.out, "[\"now_unix\", \"run_budget_ms\", \"crl_first\"]\n");
}

}  // namespace
