// The trust snapshot: built-in anchors, the approved roots of the data folder and the current time.
#include <gtest/gtest.h>


#include <ctime>

#include "app/trust_snapshot.h"
#include "kit/cert_factory.h"
#include "kit/digest.h"
#include "support/scratch_home.h"
#include "trust/anchors.h"

namespace {

using dravik_test::sha256_hex;

using namespace dravik_zozo_derez::testsupport;
namespace trust = dravik_qes_core::trust;
namespace kit = dravik_test;

// A self-signed CA named `cn`, valid from an hour ago for 30 days.
kit::Issued root_ca(const std::string& cn) {
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  // Starting an hour back keeps the certificate valid at the moment the snapshot is taken; the LL
  // suffix makes the day count 64-bit.
  return kit::make_ca({{"CN", cn}}, now - 3600, now + 30 * 86400LL);
}

std::string text_of(const kit::Bytes& der) { return std::string(der.begin(), der.end()); }

TEST(TrustSnapshot, GathersBuiltInAnchorsApprovedRootsAndTheTime) {
  ScratchHome home;
  const auto approved = root_ca("Onayli Kok");
  const auto other = root_ca("Onaysiz Kok");
  const auto folder = home.data_dir() / "trusted-roots";
  write_text(folder / "approved.pem", kit::to_pem(approved.der));
  // Lies in the same folder but gets no approval line, so it must not show up in the snapshot.
  write_text(folder / "other.der", text_of(other.der));
  // The approval hash covers the DER bytes although the file on disk is PEM, so the file has to be
  // decoded before it can be compared.
  write_text(home.data_dir() / "trusted-roots.approved", sha256_hex(text_of(approved.der)) + " approved.pem\n");

  // Reading the clock on both sides bounds the snapshot's time without requiring an exact second.
  const auto before = static_cast<std::int64_t>(std::time(nullptr));
  const auto snap = dravik_zozo_derez::app::trust_snapshot();
  const auto after = static_cast<std::int64_t>(std::time(nullptr));

  EXPECT_GE(snap.now, before);
  EXPECT_LE(snap.now, after);
  ASSERT_EQ(snap.extra_roots.size(), 1u);
  EXPECT_EQ(std::string(snap.extra_roots[0].begin(), snap.extra_roots[0].end()), text_of(approved.der));
  const auto built_in = trust::embedded_anchor_set();
  ASSERT_FALSE(built_in.empty());
  EXPECT_EQ(snap.anchors, built_in);  // every shipped anchor parses
}

TEST(TrustSnapshot, NoTrustFolderGivesNoExtraRoots) {
  // Needed although nothing is written to it: the snapshot takes no path, so this empty home is
  // what keeps a real data folder out of the result.
  ScratchHome home;
  const auto snap = dravik_zozo_derez::app::trust_snapshot();
  EXPECT_TRUE(snap.extra_roots.empty());
  EXPECT_FALSE(snap.anchors.empty());
}

}  // namespace
