// How much of the file the long-term step reads, measured where it costs: every byte handed to a digest while the
// step runs is counted (the digest entry points of libcrypto are wrapped in this test program; the real ones do
// the work). The step reads the signed file once: the revisions' baselines and self-checks, the signature's range
// when its level is measured, and the document timestamp's range go on from states over its first bytes.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "app_dirs/mapped_input.h"
#include "app_dirs/spliced_view.h"
#include "kit/classic_pdf.h"
#include "kit/digest_counter.h"
#include "lta/growing_document.h"
#include "lta/lta_augment.h"
#include "lta/lta_fixture.h"
#include "lta/prefix_digests.h"
#include "lta/signature_level.h"

namespace {

using namespace dravik_qes_core;
namespace t = dravik_test;

class LongTermReads : public ::testing::Test {
 protected:
  void SetUp() override {
    source = t::classic_page_pdf(std::size_t{6} << 20);
    signed_file = pki.sign(source, pki.signer);
    ASSERT_GT(signed_file.size(), source.size());
    path = t::put_file(pki.dir.path(), "kaynak.pdf", source);
  }

  // The step over the mapped source with the signed revision behind it, as the signing road runs it; the bytes
  // digested meanwhile.
  std::uint64_t digested_by_step(pades::TsaRequester* requester, std::uint8_t expected_level,
                                 const pades::InputDigests* source_state) {
    auto in = app_dirs::MappedInput::open(path);
    EXPECT_TRUE(in);
    if (!in) return 0;
    auto view = app_dirs::SplicedView::over(*in, (signed_file.size() - source.size()) + (std::size_t{1} << 20));
    EXPECT_TRUE(view);
    if (!view) return 0;
    EXPECT_TRUE(view->append(std::string_view(signed_file).substr(source.size())));
    lta::SplicedDocument document(*view);
    std::uint64_t bytes = 0;
    std::expected<lta::LtaResult, pades::PadesError> result = std::unexpected(pades::PadesError::pdf("not run"));
    {
      t::digest_counter::Counting counted;
      result = lta::lta_augment_in_place(document, pki.chain(), client, requester, lta::DocumentHosts::AnyForTests,
                                         source_state);
      bytes = counted.bytes();
    }
    EXPECT_TRUE(result) << result.error().display();
    if (!result) return 0;
    EXPECT_EQ(result->level, expected_level);
    EXPECT_FALSE(result->archive_check_code);
    // The bytes that were counted made a file the verifier reads at that level from its first byte.
    EXPECT_EQ(lta::latest_signature_level(view->bytes(), pki.chain()), expected_level);
    return bytes;
  }

  lta_test::LongTermPki pki;
  net::HttpClient client = lta_test::fetcher();
  std::string source, signed_file;
  std::filesystem::path path;
};

// The counter sees what a plain digest of the file costs: one pass is the file's size.
TEST_F(LongTermReads, CounterSeesOneDigestOfTheFile) {
  unsigned char md[32];
  t::digest_counter::Counting counted;
  SHA256(reinterpret_cast<const unsigned char*>(signed_file.data()), signed_file.size(), md);
  EXPECT_EQ(counted.bytes(), signed_file.size());
}

// The store revision alone and the whole step with the document timestamp, each against the file's size, with
// and without the state the signing left over the source (then only what follows the source is read). A fixed
// allowance covers the certificates, responses, tokens and the revisions' own bytes. When the final level is
// measured, the verifier checks the document timestamp's imprint from the same running digest as the signature's
// range, so that reads nothing more.
TEST_F(LongTermReads, TheSignedFileIsDigestedOnce) {
  auto ocsp = pki.start_ocsp({pki.signer.der});
  ASSERT_TRUE(ocsp->running());
  lta_test::KitRequester requester = pki.requester();
  auto over_source = lta::PrefixDigests::over(source, {});
  ASSERT_TRUE(over_source);
  const pades::InputDigests* source_state = over_source->at(source.size());
  struct Case {
    const char* name;
    pades::TsaRequester* requester;
    std::uint8_t level;
    const pades::InputDigests* source_state;
    double passes;
  };
  const Case cases[] = {
      {"store only", nullptr, lta::kLevelBLT, nullptr, 1.0},
      {"store and document timestamp", &requester, lta::kLevelBLTA, nullptr, 1.0},
      {"store only, the source's state given", nullptr, lta::kLevelBLT, source_state, 0.0},
      {"store and document timestamp, the source's state given", &requester, lta::kLevelBLTA, source_state, 0.0},
  };
  const std::uint64_t allowance = std::uint64_t{1} << 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t bytes = digested_by_step(c.requester, c.level, c.source_state);
    const double bound = c.passes * static_cast<double>(signed_file.size()) * 1.05 + static_cast<double>(allowance);
    // The step reads the file at least as often as the bound allows for whole passes.
    EXPECT_GE(bytes, static_cast<std::uint64_t>(c.passes) * signed_file.size());
    EXPECT_LE(static_cast<double>(bytes), bound) << bytes << " bytes digested for a file of " << signed_file.size();
  }
}

}  // namespace
