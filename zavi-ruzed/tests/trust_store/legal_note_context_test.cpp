// The trust of the legal note: the built-in Turkish provider roots only, the approved roots of the data
// folder read afresh, and the current time.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "kit/cert_factory.h"
#include "kit/digest.h"
#include "support/scratch_home.h"
#include "trust/anchors.h"
#include "trust_store/legal_note_context.h"

namespace {

using dravik_test::sha256_hex;

using namespace dravik_zozo_derez::testsupport;
namespace trust = dravik_qes_core::trust;
namespace kit = dravik_test;
using dravik_zozo_derez::trust_store::legal_note_trust_context;

// A self-signed CA named `cn`, valid from an hour ago for 30 days.
kit::Issued root_ca(const std::string& cn) {
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  return kit::make_ca({{"CN", cn}}, now - 3600, now + 30 * 86400LL);
}

std::string text_of(const kit::Bytes& der) { return std::string(der.begin(), der.end()); }

TEST(LegalNoteTrust, GathersTurkishRootsApprovedRootsAndTheTime) {
  ScratchHome home;
  const auto approved = root_ca("Onayli Kok");
  const auto other = root_ca("Onaysiz Kok");
  const auto folder = home.data_dir() / "trusted-roots";
  write_text(folder / "approved.pem", kit::to_pem(approved.der));
  write_text(folder / "other.der", text_of(other.der));
  write_text(home.data_dir() / "trusted-roots.approved", sha256_hex(text_of(approved.der)) + " approved.pem\n");

  const auto before = static_cast<std::int64_t>(std::time(nullptr));
  const auto context = legal_note_trust_context();
  const auto after = static_cast<std::int64_t>(std::time(nullptr));

  EXPECT_GE(context.now, before);
  EXPECT_LE(context.now, after);
  ASSERT_EQ(context.extra_roots.size(), 1u);
  EXPECT_EQ(text_of(context.extra_roots[0]), text_of(approved.der));
  EXPECT_EQ(context.anchors, trust::embedded_tr_roots());  // every shipped Turkish root parses
}

// The international roots and the maker's own roots are anchors of verification, never of the legal note.
TEST(LegalNoteTrust, HoldsNoInternationalOrOwnRoot) {
  ScratchHome home;
  const auto context = legal_note_trust_context();
  std::vector<trust::Der> others = trust::embedded_intl_roots_1();
  for (auto table : {trust::embedded_intl_roots_2(), trust::embedded_own_pki()}) others.insert(others.end(), table.begin(), table.end());
  ASSERT_FALSE(others.empty());
  for (const auto& der : others) {
    EXPECT_EQ(std::count(context.anchors.begin(), context.anchors.end(), der), 0) << sha256_hex(text_of(der));
  }
}

TEST(LegalNoteTrust, ReadsTheApprovedRootsOnEveryCall) {
  ScratchHome home;
  EXPECT_TRUE(legal_note_trust_context().extra_roots.empty());
  const auto approved = root_ca("Sonradan Onaylanan");
  write_text(home.data_dir() / "trusted-roots" / "sonra.der", text_of(approved.der));
  write_text(home.data_dir() / "trusted-roots.approved", sha256_hex(text_of(approved.der)) + " sonra.der\n");
  ASSERT_EQ(legal_note_trust_context().extra_roots.size(), 1u);
  write_text(home.data_dir() / "trusted-roots.approved", "");
  EXPECT_TRUE(legal_note_trust_context().extra_roots.empty());
}

}  // namespace
