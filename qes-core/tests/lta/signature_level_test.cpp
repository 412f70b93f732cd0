// The level of the most recent signature: the signer's own root is trusted through the chain, document timestamps
// are skipped, and a file without signatures is at 0.
#include <gtest/gtest.h>

#include "lta/signature_level.h"
#include "lta_fixture.h"

namespace {

using namespace dravik_qes_core;
namespace t = dravik_test;

TEST(SignatureLevel, MostRecentSignatureAsVerified) {
  lta_test::LongTermPki pki;
  const std::string unsigned_pdf = t::one_page_pdf();
  const std::string bb = pki.sign(unsigned_pdf, pki.signer, false);
  const std::string bt = pki.sign(unsigned_pdf, pki.signer, true);
  const std::string bt_then_bb = pki.sign(bt, pki.signer, false);
  ASSERT_FALSE(bb.empty());
  ASSERT_FALSE(bt.empty());
  ASSERT_FALSE(bt_then_bb.empty());
  const std::vector<lta_test::Bytes> chain = pki.chain();
  struct Case {
    const char* name;
    const std::string* pdf;
    const std::vector<lta_test::Bytes>* chain;
    std::uint8_t level;
  };
  const Case cases[] = {
      {"no signature", &unsigned_pdf, &chain, lta::kLevelBB},
      {"B-B", &bb, &chain, lta::kLevelBB},
      {"B-T", &bt, &chain, lta::kLevelBT},
      {"the newest signature counts", &bt_then_bb, &chain, lta::kLevelBB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lta::latest_signature_level(*c.pdf, *c.chain), c.level);
  }
}

}  // namespace
