// Files other signing programs write, each beside its broken twin, through the verifier's entry point: PDF
// signers bound by ESS v1 or by the SignerIdentifier alone, timestamp tokens bound by ESS v1 on every road, and
// later signed revisions that keep or change what an earlier signature showed.
#include <gtest/gtest.h>

#include "verify/dispatch.h"
#include "verify/peer_signed_files.h"

namespace {

namespace pf = dravik_test::peer_files;
namespace t = dravik_test;
namespace v = dravik_qes_core::verify;

void verify_all(const std::vector<pf::SignedFile>& files) {
  ASSERT_FALSE(files.empty());
  for (const pf::SignedFile& f : files) {
    ASSERT_FALSE(f.bytes.empty()) << f.name;
    pf::expect_report(v::verify_file_dispatch(t::to_bytes(f.bytes), std::nullopt, f.roots, pf::now()), f);
  }
}

TEST(PeerSignedFiles, SignerBindingForms) {
  t::TempDir dir;
  verify_all(pf::signer_binding_files(dir.path()));
}

TEST(PeerSignedFiles, TimestampTokensBoundByEssV1) {
  t::TempDir dir;
  verify_all(pf::timestamp_binding_files(dir.path()));
}

TEST(PeerSignedFiles, LaterSignedRevisions) {
  t::TempDir dir;
  verify_all(pf::later_revision_files(dir.path()));
}

}  // namespace
