// The child's own pieces: the scanned title text, a UDF view whose lengths are not finite still reading
// back, and the child's fetcher turning the interface's timeout into the FetchAsk it sends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include "platform/pipe_io.h"
#include "verify/report.h"
#include "verify_child/child_fetcher.h"
#include "verify_child/scan.h"
#include "verify_child/wire_verified.h"

namespace {
namespace vc = dravik_zozo_derez::verify_child;
namespace udf = dravik_qes_core::verify::udf;

TEST(ScanTitle, DecodesTrimsAndCuts) {
  struct Case {
    std::string name;
    std::string raw;
    std::optional<std::string> expected;
  };
  const std::string long_title(600, 'a');
  // Without the leading FE FF each byte is one character, so E7 becomes C3 A7. With it the rest is
  // read as big-endian 16-bit units: 01 5F gives C5 9F, and a lone surrogate gives the replacement
  // character EF BF BD. Raw values with zero bytes need their explicit length, or the string would
  // stop at the first zero.
  const Case cases[] = {
      {"latin byte", "\xE7", "\xC3\xA7"},
      {"spaces around", "  word  ", "word"},
      {"only spaces", "   ", std::nullopt},
      {"empty", "", std::nullopt},
      {"utf16", std::string("\xFE\xFF\x01\x5F\x00\x65", 6), "\xC5\x9F" "e"},
      {"utf16 odd byte dropped", std::string("\xFE\xFF\x00\x41\x00", 5), "A"},
      {"lone high surrogate", std::string("\xFE\xFF\xD8\x00\x00\x42", 6), "\xEF\xBF\xBD" "B"},
      {"unicode spaces", std::string("\xFE\xFF\x30\x00\x00\x58\x20\x2F\x00\x85", 10), "X"},
      {"FE alone is a byte", "\xFE", "\xC3\xBE"},
      {"cut at 512 characters", long_title, std::string(512, 'a')},
      {"cut counts characters, not bytes", std::string(300, '\xE7'), [] {
         // 300 characters of two bytes each are 600 bytes, more than 512, yet nothing is cut
         // because the limit counts characters.
         std::string s;
         for (int i = 0; i < 300; ++i) s += "\xC3\xA7";
         return s;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vc::scan_title_text(c.raw), c.expected);
  }
}

TEST(WireUdf, NonFiniteLengthsAreWrittenAsZeroAndReadBack) {
  vc::WireVerified result;
  result.report = dravik_qes_core::verify::outcome_new({}, std::string("udf"), 0);
  result.state = dravik_qes_core::verify::signature_summaries(result.report);
  // Only the left and top margins and the indent are made non-finite. The right margin keeps its
  // default of 42.5, which shows that ordinary lengths pass unchanged.
  udf::UdfDocument doc;
  doc.page.margin_left_pt = std::numeric_limits<float>::quiet_NaN();
  doc.page.margin_top_pt = std::numeric_limits<float>::infinity();
  udf::UdfParagraph paragraph;
  paragraph.first_line_indent_pt = -std::numeric_limits<float>::infinity();
  doc.body.emplace_back(paragraph);
  result.udf = doc;
  const auto read = vc::read_wire_verified(11, vc::serialize_wire_verified(result));
  ASSERT_TRUE(read);
  ASSERT_TRUE(read->udf);
  EXPECT_EQ(read->udf->page.margin_left_pt, 0.0F);
  EXPECT_EQ(read->udf->page.margin_top_pt, 0.0F);
  EXPECT_EQ(read->udf->page.margin_right_pt, 42.5F);
  EXPECT_EQ(std::get<udf::UdfParagraph>(read->udf->body.at(0)).first_line_indent_pt, 0.0F);
}

TEST(ChildFetcher, SendsOneAskAndReturnsTheAnswer) {
  // One pipe for each direction: the fetcher writes its asks to asks[1] and reads replies from
  // answers[0], and the thread below holds the other two ends.
  int asks[2];
  int answers[2];
  ASSERT_EQ(::pipe2(asks, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(answers, O_CLOEXEC), 0);
  vc::ChildLink link;
  link.output = asks[1];
  link.input = answers[0];
  vc::ChildFetcher fetcher(link);
  // A fetch call waits for its answer, so the parent's part has to run on a second thread.
  std::thread parent([&] {
    auto ask = vc::read_frame(asks[0], [](std::uint8_t) { return vc::kParentFetchAskLimit; });
    ASSERT_TRUE(ask);
    auto fetch = vc::read_fetch_ask(ask->payload);
    ASSERT_TRUE(fetch);
    EXPECT_EQ(fetch->url, "http://ocsp.example/");
    EXPECT_EQ(fetch->ocsp_request, (std::optional<std::vector<std::uint8_t>>{{0x30, 0x00}}));
    EXPECT_EQ(fetch->timeout_ms, 2750u);
    ASSERT_TRUE(vc::write_frame(answers[1], 4, std::string_view("body")));
    ask = vc::read_frame(asks[0], [](std::uint8_t) { return vc::kParentFetchAskLimit; });
    ASSERT_TRUE(ask);
    fetch = vc::read_fetch_ask(ask->payload);
    ASSERT_TRUE(fetch);
    EXPECT_EQ(fetch->ocsp_request, std::nullopt);
    // The caller's timeout of -5 ms is sent as 0, while 2750 ms above arrives as it was given.
    EXPECT_EQ(fetch->timeout_ms, 0u);
    // An empty frame of kind 6 in place of a body: the pending fetch fails with NoResponse and the
    // fetcher reports itself cancelled from then on.
    ASSERT_TRUE(vc::write_frame(answers[1], 6, std::string_view()));
  });
  // The length is given because the second byte is zero and would otherwise end the text after one
  // byte.
  const auto ocsp = fetcher.fetch_ocsp("http://ocsp.example/", std::string_view("\x30\x00", 2),
                                       std::chrono::milliseconds(2750));
  ASSERT_TRUE(ocsp);
  EXPECT_EQ(*ocsp, "body");
  EXPECT_FALSE(fetcher.cancelled());
  const auto crl = fetcher.fetch_crl("http://crl.example/a.crl", std::chrono::milliseconds(-5));
  ASSERT_FALSE(crl);
  EXPECT_EQ(crl.error(), vc::FetchFailure::NoResponse);
  EXPECT_TRUE(fetcher.cancelled());
  // The thread uses two of the descriptors, so it has to finish before they are closed.
  parent.join();
  for (int fd : {asks[0], asks[1], answers[0], answers[1]}) ::close(fd);
}

}  // namespace
