// The files other signing programs write, each beside its broken twin (verify/peer_signed_files.h), and our own
// long-term revisions (lta/own_long_term_files.h), through the real verification child: the same answers as
// through the verifier's entry point, with the files' roots approved in the child's data folder as the user would
// approve them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "lta/own_long_term_files.h"
#include "support/approved_root.h"
#include "verify/peer_signed_files.h"
#include "verify_child/child_frames.h"

namespace {

namespace fs = std::filesystem;
namespace pf = dravik_test::peer_files;
namespace t = dravik_test;

class PeerFilesChild : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "peer-child-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // The child reads the user's roots from its data folder: give it a home of its own.
    ::setenv("HOME", dir_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void approve(const pf::Bytes& root) {
    if (std::find(approved_.begin(), approved_.end(), root) != approved_.end()) return;
    const fs::path pem = dir_ / ("root-" + std::to_string(approved_.size()) + ".pem");
    t::write_file(pem, t::cert_pem_of(root));
    dravik_zozo_derez::testsupport::approve_root(dir_ / ".dravik-qes", root, pem);
    approved_.push_back(root);
  }

  void verify_all(const std::vector<pf::SignedFile>& files) {
    ASSERT_FALSE(files.empty());
    for (const pf::SignedFile& f : files) {
      for (const pf::Bytes& root : f.roots) approve(root);
    }
    for (const pf::SignedFile& f : files) {
      ASSERT_FALSE(f.bytes.empty()) << f.name;
      pf::expect_report(verify_child_test::verify_in_child(dir_, f.bytes, std::nullopt).report, f);
    }
  }

  fs::path dir_;
  std::vector<pf::Bytes> approved_;
};

TEST_F(PeerFilesChild, SignerBindingForms) { verify_all(pf::signer_binding_files(dir_ / "made")); }

TEST_F(PeerFilesChild, TimestampTokensBoundByEssV1) { verify_all(pf::timestamp_binding_files(dir_ / "made")); }

TEST_F(PeerFilesChild, LaterSignedRevisions) { verify_all(pf::later_revision_files(dir_ / "made")); }

// The store revision our signing road writes behind a B-T signature, alone (a B-LT request degraded to B-T) and with
// the archive timestamp: the child reads it as validation data, at the level the road measured.
TEST_F(PeerFilesChild, OwnLongTermRevisionsAreValidationData) {
  lta_test::LongTermPki pki;
  const auto client = lta_test::fetcher();
  auto ocsp = pki.start_ocsp({pki.signer.der});
  ASSERT_TRUE(ocsp->running());
  const auto files = lta_test::own_long_term_files(pki, client);
  ASSERT_EQ(files.size(), 2u);
  approve(pki.root.der);
  for (const auto& f : files) lta_test::expect_validation_data(verify_child_test::verify_in_child(dir_, f.pdf, std::nullopt).report, f);
}

}  // namespace
