// End to end: prepare, sign with an in-process key as the card would, assemble, embed; independent validators accept.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include "incremental/xref.h"
#include "pades_test_support.h"
#include "support/temp_dir.h"

namespace {

using namespace dravik_qes_core;
using namespace pades_test;
using dravik_test::TestKey;

// A document to sign. `page` counts from zero, and `page` and `rotate` are copied into the
// placement rather than read from the PDF, so they must match what `make` builds.
struct Fixture {
  const char* name;
  std::string (*make)(const std::filesystem::path& dir);
  std::uint64_t page;
  std::uint32_t rotate;
};

// Rewrites the AcroForm fixture through qpdf. Objects packed in object streams can only be located
// by a cross-reference stream, so generating the former forces the latter.
std::string xref_stream_pdf(const std::filesystem::path& dir) {
  auto in = dravik_test::put_file(dir, "plain.pdf", dravik_test::acroform_pdf());
  auto out = dir / "xrefstream.pdf";
  auto r = dravik_test::run_with_deadline({"qpdf", "--object-streams=generate", "--force-version=1.7", in.string(),
                                           out.string()});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  std::string pdf = dravik_test::read_file(out);
  // Without both markers this case would merely repeat the plain AcroForm one.
  EXPECT_NE(pdf.find("/Type /XRef"), std::string::npos);
  EXPECT_NE(pdf.find("/ObjStm"), std::string::npos);
  return pdf;
}

std::string one_page(const std::filesystem::path&) { return dravik_test::one_page_pdf(); }
std::string acroform(const std::filesystem::path&) { return dravik_test::acroform_pdf(); }
// The 90 here must equal the `rotate` value of its row in kFixtures.
std::string rotated(const std::filesystem::path&) { return dravik_test::rotated_page_pdf(90); }

// SignMatrix picks rows by position, so a new row runs only once its index is added to the Values
// list of the instantiation below.
const Fixture kFixtures[] = {
    {"one-page", one_page, 0, 0},
    {"acroform", acroform, 0, 0},
    {"rotate-90", rotated, 1, 90},
    {"xref-stream-1.7", xref_stream_pdf, 0, 0},
};

// Parameters: index into kFixtures, signing key, and whether the signature has a visible
// appearance.
class SignMatrix : public ::testing::TestWithParam<std::tuple<int, TestKey, bool>> {};

TEST_P(SignMatrix, ValidatorsAcceptTheSignedFile) {
  auto [fixture_index, key, visible] = GetParam();
  const Fixture& f = kFixtures[fixture_index];
  dravik_test::TempDir dir;
  auto signer = dravik_test::make_signer(key);
  std::string input = f.make(dir.path());
  auto placement = invisible_placement(f.page);
  placement.geom.rotate = f.rotate;
  // Set for invisible runs too, so the appearance argument alone separates the two kinds.
  placement.rect = {0.55, 0.7, 0.4, 0.15};
  auto s = sign_end_to_end(input, signer, placement, visible ? visible_appearance() : invisible_appearance());
  expect_oracles_accept(dir.path(), input, s, signer, 1);
  // The revision adds exactly the objects of its kind and a classic section chaining to the input.
  std::string tail = s.pdf.substr(input.size());
  // Searching only the appended bytes keeps the input's own objects from satisfying these checks.
  EXPECT_NE(tail.find("/Prev " + std::to_string(*incremental::find_startxref(input))), std::string::npos);
  // Checks both ways: a visible signature must add an image, an invisible one must not.
  EXPECT_EQ(tail.find("/Subtype/Image") != std::string::npos, visible);
  EXPECT_NE(tail.find("/T(Dravik_Signature_1)"), std::string::npos);
}

std::string matrix_name(const ::testing::TestParamInfo<std::tuple<int, TestKey, bool>>& info) {
  auto [fi, key, visible] = info.param;
  std::string n = kFixtures[fi].name;
  // GoogleTest accepts only letters, digits and underscores here, so "xref-stream-1.7" becomes
  // "xref_stream_1_7".
  for (char& c : n) {
    if (c == '-' || c == '.') c = '_';
  }
  // Any key other than Rsa2048 is labelled _p256; a third key type needs its own suffix, as test
  // names must be unique.
  return n + (key == TestKey::Rsa2048 ? "_rsa" : "_p256") + (visible ? "_visible" : "_invisible");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SignMatrix,
                         ::testing::Combine(::testing::Values(0, 1, 2, 3),
                                            ::testing::Values(TestKey::Rsa2048, TestKey::P256),
                                            ::testing::Bool()),
                         matrix_name);

TEST(PadesSign, MultiRevisionFileSignedAgainKeepsBothSignaturesValid) {
  dravik_test::TempDir dir;
  auto rsa = dravik_test::make_signer(TestKey::Rsa2048);
  auto ec = dravik_test::make_signer(TestKey::P256, "Mehmet Test");
  std::string input = dravik_test::one_page_pdf();
  auto first = sign_end_to_end(input, rsa, invisible_placement(), visible_appearance());
  // The first output is the second signing's input, so going on without it would be pointless.
  ASSERT_FALSE(first.pdf.empty());
  auto second = sign_end_to_end(first.pdf, ec, invisible_placement(), visible_appearance(), true);
  expect_oracles_accept(dir.path(), first.pdf, second, ec, 2);
  EXPECT_NE(second.pdf.find("/T(Dravik_Signature_2)"), std::string::npos);
  auto ps = dravik_test::run_with_deadline({"pdfsig", (dir.path() / "signed.pdf").string()});
  // The first signature now covers only its own revision, since the second was appended after it.
  EXPECT_NE(ps.out.find("Not total document signed"), std::string::npos) << ps.out;
  // The timestamped reserve doubles the window.
  EXPECT_EQ(second.prepared.contents_len, 65538u);
  // The doubling shows once 2 is taken from each length: 65536 is twice 32768.
  EXPECT_EQ(first.prepared.contents_len, 32770u);
}

// Only the key type changes between rounds; the digest is left to the signing helpers and judged
// by expect_oracles_accept.
TEST(PadesSign, P384AndP521KeysUseTheirOwnDigests) {
  for (TestKey k : {TestKey::P384, TestKey::P521}) {
    dravik_test::TempDir dir;
    auto signer = dravik_test::make_signer(k);
    std::string input = dravik_test::one_page_pdf();
    auto s = sign_end_to_end(input, signer, invisible_placement(), invisible_appearance());
    expect_oracles_accept(dir.path(), input, s, signer, 1);
  }
}

}  // namespace
