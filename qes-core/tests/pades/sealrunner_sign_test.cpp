// Through the signing child: SoftHSM2 keys sign the prepared documents via sealrunner (protocol 2), and validators accept the files.
#include <gtest/gtest.h>

#include <filesystem>

#include "pades_test_support.h"
#include "softhsm_token.h"
#include "support/temp_dir.h"

namespace {

using namespace dravik_qes_core;
using namespace pades_test;

std::string xref_stream(const std::filesystem::path& dir) {
  auto in = dravik_test::put_file(dir, "plain.pdf", dravik_test::one_page_pdf());
  auto out = dir / "xs.pdf";
  auto r = dravik_test::run_with_deadline({"qpdf", "--object-streams=generate", "--force-version=1.7", in.string(), out.string()});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  return dravik_test::read_file(out);
}

TEST_F(SoftHsmToken, RsaAndP256ThroughSealrunnerOverEveryFixture) {
  struct Case {
    const char* name;
    std::string pdf;
    std::uint64_t page;
    std::uint32_t rotate;
  };
  std::vector<Case> cases = {
      {"one-page", dravik_test::one_page_pdf(), 0, 0},
      {"acroform", dravik_test::acroform_pdf(), 0, 0},
      {"rotate-90", dravik_test::rotated_page_pdf(90), 1, 90},
      {"xref-stream", xref_stream(dir_.path()), 0, 0},
  };
  for (std::uint8_t id : {std::uint8_t{1}, std::uint8_t{2}}) {
    for (const auto& c : cases) {
      for (bool visible : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (id == 1 ? " rsa" : " p256") + (visible ? " visible" : " invisible"));
        auto placement = invisible_placement(c.page);
        placement.geom.rotate = c.rotate;
        auto s = sign(c.pdf, id, placement, visible ? visible_appearance() : invisible_appearance());
        dravik_test::TempDir out;
        expect_oracles_accept(out.path(), c.pdf, s, signers_[id - 1], 1);
      }
    }
  }
}

TEST_F(SoftHsmToken, MultiRevisionFileSignedByBothKeys) {
  std::string input = dravik_test::one_page_pdf();
  auto first = sign(input, 1, invisible_placement(), visible_appearance());
  ASSERT_FALSE(first.pdf.empty());
  auto second = sign(first.pdf, 2, invisible_placement(), invisible_appearance());
  dravik_test::TempDir out;
  expect_oracles_accept(out.path(), first.pdf, second, signers_[1], 2);
}

}  // namespace
