// The long-term stage over a mapped file: the source's pages stay mapped, the signed revision and the long-term
// revisions are appended behind them in the process's memory, and the file comes out as the in-memory road makes
// it; a view without room for the revisions is refused and left as it was.
#include <gtest/gtest.h>

#include "app_dirs/mapped_input.h"
#include "app_dirs/spliced_view.h"
#include "lta/growing_document.h"
#include "lta/lta_augment.h"
#include "lta/signature_level.h"
#include "lta_fixture.h"

namespace {

using namespace dravik_qes_core;
namespace t = dravik_test;

std::size_t eof_count(std::string_view pdf) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = pdf.find("%%EOF", at)) != std::string_view::npos; at += 5) ++n;
  return n;
}

class LongTermInPlace : public ::testing::Test {
 protected:
  // The unsigned source on disk, mapped; the signed revision that follows it is held apart, as the signing
  // road holds it.
  void SetUp() override {
    source = t::one_page_pdf();
    signed_file = pki.sign(source, pki.signer);
    ASSERT_GT(signed_file.size(), source.size());
    ASSERT_EQ(signed_file.compare(0, source.size(), source), 0);
    tail = signed_file.substr(source.size());
    path = t::put_file(pki.dir.path(), "kaynak.pdf", source);
  }

  app_dirs::SplicedView view_with_room(std::size_t room) {
    auto in = app_dirs::MappedInput::open(path);
    EXPECT_TRUE(in);
    auto view = app_dirs::SplicedView::over(*in, room);
    EXPECT_TRUE(view);
    EXPECT_TRUE(view->append(tail));
    return std::move(*view);
  }

  lta_test::LongTermPki pki;
  net::HttpClient client = lta_test::fetcher();
  std::string source, signed_file, tail;
  std::filesystem::path path;
};

// Without the signer's OCSP answer and without a document timestamp, the store holds only what does not change
// between calls (the certificates, the authority's CRL), so both roads must write the same bytes.
TEST_F(LongTermInPlace, StoreRevisionIsTheInMemoryRoadsBytes) {
  auto memory = lta::lta_augment(signed_file, pki.chain(), client, nullptr, lta::DocumentHosts::AnyForTests);
  ASSERT_TRUE(memory) << memory.error().display();
  ASSERT_GT(memory->pdf.size(), signed_file.size());

  auto view = view_with_room(tail.size() + (1u << 20));
  lta::SplicedDocument document(view);
  auto in_place = lta::lta_augment_in_place(document, pki.chain(), client, nullptr, lta::DocumentHosts::AnyForTests);
  ASSERT_TRUE(in_place) << in_place.error().display();
  EXPECT_TRUE(in_place->pdf.empty());
  EXPECT_EQ(in_place->level, memory->level);
  EXPECT_EQ(view.bytes(), memory->pdf);
  EXPECT_EQ(view.appended(), memory->pdf.substr(source.size()));
  EXPECT_EQ(view.file_size(), source.size());
  EXPECT_FALSE(view.faulted());
  EXPECT_EQ(t::read_file(path), source);
}

// With the OCSP answer the file reaches B-LTA in place: the store, then the document timestamp, behind the
// source and the signed revision, which stay as they were.
TEST_F(LongTermInPlace, ReachesLtaBehindTheMappedSource) {
  auto ocsp = pki.start_ocsp({pki.signer.der});
  ASSERT_TRUE(ocsp->running());
  auto view = view_with_room(tail.size() + (1u << 20));
  lta::SplicedDocument document(view);
  lta_test::KitRequester requester = pki.requester();
  auto result = lta::lta_augment_in_place(document, pki.chain(), client, &requester, lta::DocumentHosts::AnyForTests);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->level, lta::kLevelBLTA);
  EXPECT_FALSE(result->archive_check_code);
  EXPECT_EQ(requester.calls, 1u);
  const std::string out(view.bytes());
  EXPECT_EQ(out.compare(0, signed_file.size(), signed_file), 0) << "the signed file is not a prefix";
  EXPECT_EQ(eof_count(out), eof_count(signed_file) + 2);
  EXPECT_EQ(lta::latest_signature_level(out, pki.chain()), lta::kLevelBLTA);
  const auto file = t::put_file(pki.dir.path(), "lta.pdf", out);
  const auto check = t::run_with_deadline({"qpdf", "--check", file.string()});
  EXPECT_EQ(check.exit_code, 0) << check.out;
  EXPECT_EQ(t::read_file(path), source);
}

// Room for the signed revision but not for the store: refused before anything is asked of the authority, and
// the view still reads as the signed file.
TEST_F(LongTermInPlace, NoRoomLeavesTheDocumentAsItWas) {
  auto ocsp = pki.start_ocsp({pki.signer.der});
  auto view = view_with_room(tail.size() + 64);
  lta::SplicedDocument document(view);
  lta_test::KitRequester requester = pki.requester();
  auto result = lta::lta_augment_in_place(document, pki.chain(), client, &requester, lta::DocumentHosts::AnyForTests);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), pades::PadesError::pdf("no room left for the DSS revision"));
  EXPECT_EQ(view.bytes(), signed_file);
  EXPECT_EQ(requester.calls, 0u);
}

}  // namespace
