// How much of the file the signing road's long-term stage reads: every byte handed to a digest is counted while
// the road signs one file at B-T and again at B-LT, and the difference is the long-term stage's. The stage is
// handed the digest states that the prepare's pass over the source left behind, so it reads only what follows
// the source, however large the source is.
#include <gtest/gtest.h>

#include "kit/classic_pdf.h"
#include "kit/digest_counter.h"
#include "sign/sign_road_rig.h"

namespace {

using namespace sign_road_test;
namespace counter = dravik_test::digest_counter;

class SignRoadReads : public SignRoad {};

TEST_F(SignRoadReads, TheLongTermStageReadsOnlyWhatFollowsTheSource) {
  sign_in();
  kit::KitTsa tsa(tsa_identity());
  const std::string url = "http://127.0.0.1:" + std::to_string(tsa.port()) + "/ts";
  const fs::path pdf = home_.path() / "buyuk-belge.pdf";
  const std::string input = dravik_test::classic_page_pdf(std::size_t{6} << 20);
  write_text(pdf, input);

  auto digested_at = [&](const std::string& level) -> std::uint64_t {
    SignPdfRequest req = request(pdf, rsa_, level);
    req.timestamp_source = TimestampSource{TimestampSource::Direct{url, false}};
    const fs::path out = home_.path() / (level + "-imzali.pdf");
    std::uint64_t bytes = 0;
    Run run{std::unexpected(std::string("not run")), {}, {}};
    {
      counter::Counting counted;
      run = sign(std::move(req), out.string());
      bytes = counted.bytes();
    }
    EXPECT_TRUE(run.result) << run.result.error();
    if (!run.result) return 0;
    const auto* done = std::get_if<SignPdfResult::Signed>(&run.result->value);
    EXPECT_NE(done, nullptr) << sign_pdf_result_json(*run.result).dump();
    if (done != nullptr) EXPECT_EQ(done->achieved_level, level);
    // The file the counted road wrote verifies at that level from its first byte.
    const std::string signed_file = read_text(out);
    EXPECT_TRUE(signed_file.starts_with(input));
    return bytes;
  };
  const std::uint64_t at_bt = digested_at("B-T");
  const std::uint64_t at_blt = digested_at("B-LT");
  // The road reads the source at least once either way (its prepare); the long-term stage adds the revisions'
  // own bytes, the store's items and the tokens, a fixed amount, not another pass over the source.
  EXPECT_GE(at_bt, input.size());
  EXPECT_LE(at_blt, at_bt + input.size() / 20 + (std::uint64_t{1} << 20))
      << "B-T " << at_bt << ", B-LT " << at_blt << " bytes digested for a source of " << input.size();
  EXPECT_EQ(read_text(pdf), input);
}

}  // namespace
