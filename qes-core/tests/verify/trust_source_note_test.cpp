// The note and assurance of signatures whose trust rests on a root the user added, and the report values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/cert_factory.h"
#include "trust/anchors.h"
#include "verify/report.h"
#include "verify/trust_source_note.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace trust = dravik_qes_core::trust;
namespace t = dravik_test;

// Builds signature reports by hand, without verifying any real signature, and checks what
// outcome_new, outcome_refresh and trust_source_note make of them. The helper gives a signature
// that already passed, anchored in the certificate it is handed; a test then alters the fields it
// is about and lets outcome_new combine the signatures. The trust tests pass that outcome on to
// trust_source_note together with the user's roots. That call edits the report in place, so
// expectations before and after it look at the same object.
v::SignatureReport passing(v::SignatureKind kind, const std::vector<std::uint8_t>& anchor_der,
                           v::Assurance assurance = v::Assurance::Full) {
  v::SignatureReport s;
  s.kind = kind;
  s.verdict = v::VerdictTr::Gecerli;
  s.indication = v::Indication::TotalPassed;
  s.assurance = assurance;
  s.anchor = trust::anchor_ref_of_der(anchor_der);
  return s;
}

const std::string kNote(v::kUserRootNote);

TEST(TrustSourceNote, DocumentTimestampOnAUserRootMarksTheApproval) {
  ASSERT_FALSE(trust::embedded_anchor_set().empty());
  const auto embedded = trust::embedded_anchor_set().front();
  const auto user_root = t::make_root("Kullanici Koku", t::utc(2025, 1, 1), t::utc(2035, 1, 1)).der;
  auto report = v::outcome_new({passing(v::SignatureKind::Approval, embedded),
                                passing(v::SignatureKind::DocTimeStamp, user_root)},
                               std::nullopt, 2);
  // Before the user's roots are known the report counts as Full, so the UserAnchor expected below
  // comes from trust_source_note alone.
  EXPECT_EQ(report.assurance, v::Assurance::Full);
  v::trust_source_note(report, {user_root});
  ASSERT_EQ(report.signatures.size(), 2u);
  // The approval has an embedded anchor of its own and is marked all the same, because the
  // document timestamp rests on the user's root.
  for (const auto& s : report.signatures) {
    EXPECT_EQ(s.note, kNote);
    EXPECT_EQ(s.assurance, v::Assurance::UserAnchor);
  }
  // Marking does not rewrite the approval's anchor: the source still tells which signature brought
  // the user's root in.
  EXPECT_EQ(report.signatures[0].anchor->source, trust::AnchorSource::Bundled);
  EXPECT_EQ(report.signatures[1].anchor->source, trust::AnchorSource::UserAdded);
  EXPECT_EQ(report.assurance, v::Assurance::UserAnchor);

  // A second run adds nothing.
  v::trust_source_note(report, {user_root});
  EXPECT_EQ(report.signatures[0].note, kNote);
}

TEST(TrustSourceNote, ExistingNotesTimestampsAndUnmarkedCases) {
  ASSERT_FALSE(trust::embedded_anchor_set().empty());
  const auto embedded = trust::embedded_anchor_set().front();
  const auto user_root = t::make_root("Kullanici Koku", t::utc(2025, 1, 1), t::utc(2035, 1, 1)).der;

  // The approval's own anchor is embedded here; the user's root enters only through the signature
  // timestamp set below.
  auto noted = passing(v::SignatureKind::Approval, embedded, v::Assurance::RevocationUnchecked);
  noted.note = "Önceki not";
  noted.timestamp = v::TimestampInfo{v::TimestampStatus::Trusted, trust::anchor_ref_of_der(user_root)};
  auto plain = passing(v::SignatureKind::Approval, embedded);
  auto failing = passing(v::SignatureKind::Approval, user_root, v::Assurance::NotPassing);
  auto report = v::outcome_new({noted, plain, failing}, std::nullopt, 3);
  v::trust_source_note(report, {user_root});
  EXPECT_EQ(report.signatures[0].note, "Önceki not; " + kNote);
  // After a note that ends a sentence the user-root sentence follows after one blank, never after ".;".
  auto sentence = passing(v::SignatureKind::Approval, user_root);
  sentence.note = "İptal durumu denetlenmedi.";
  auto one = v::outcome_new({sentence}, std::nullopt, 1);
  v::trust_source_note(one, {user_root});
  EXPECT_EQ(one.signatures[0].note, "İptal durumu denetlenmedi. " + kNote);
  // The two limits combine into one value, so the user's root does not hide that revocation was
  // unchecked.
  EXPECT_EQ(report.signatures[0].assurance, v::Assurance::UserAnchorRevocationUnchecked);
  EXPECT_EQ(report.signatures[0].timestamp->anchor->source, trust::AnchorSource::UserAdded);
  // Unlike the document timestamp in the test above, a user root behind one approval does not
  // spread to its neighbours.
  EXPECT_FALSE(report.signatures[1].note);
  EXPECT_EQ(report.signatures[1].assurance, v::Assurance::Full);
  EXPECT_EQ(report.signatures[2].note, kNote);
  // A signature that does not pass gets the note but is not lifted to UserAnchor, and it decides
  // the assurance of the whole report.
  EXPECT_EQ(report.signatures[2].assurance, v::Assurance::NotPassing);
  EXPECT_EQ(report.assurance, v::Assurance::NotPassing);

  // A root that is both built in and among the user's roots stays BUNDLED; no extra roots marks nothing.
  auto both = v::outcome_new({passing(v::SignatureKind::Approval, embedded)}, std::nullopt, 1);
  v::trust_source_note(both, {embedded});
  EXPECT_EQ(both.signatures[0].anchor->source, trust::AnchorSource::Bundled);
  EXPECT_FALSE(both.signatures[0].note);
  auto none = v::outcome_new({passing(v::SignatureKind::Approval, user_root)}, std::nullopt, 1);
  v::trust_source_note(none, {});
  // With an empty list even a root made in this test reads Bundled, so UserAdded depends on the
  // roots passed in.
  EXPECT_EQ(none.signatures[0].anchor->source, trust::AnchorSource::Bundled);
  EXPECT_EQ(none.signatures[0].assurance, v::Assurance::Full);
}

TEST(VerifyReport, AssuranceAndOverallVerdict) {
  const auto root = t::make_root("Kok", t::utc(2025, 1, 1), t::utc(2035, 1, 1)).der;
  // Only a document timestamp: no Approval report, so revocation counts as unchecked.
  auto only_ts = v::outcome_new({passing(v::SignatureKind::DocTimeStamp, root)}, std::nullopt, 1);
  EXPECT_EQ(only_ts.assurance, v::Assurance::RevocationUnchecked);
  EXPECT_EQ(only_ts.overall, v::VerdictTr::Gecerli);

  auto empty = v::outcome_new({}, std::string("Belge okunamadı"), 0);
  EXPECT_EQ(empty.assurance, v::Assurance::NotPassing);
  EXPECT_FALSE(empty.overall);
  // A floor cannot create a verdict: with no signatures the overall value stays empty after the
  // refresh.
  empty.overall_floor = v::VerdictTr::Dogrulanamadi;
  v::outcome_refresh(empty);
  EXPECT_FALSE(empty.overall);

  auto bad = passing(v::SignatureKind::Approval, root);
  bad.verdict = v::VerdictTr::Gecersiz;
  auto report = v::outcome_new({passing(v::SignatureKind::Approval, root), bad}, std::nullopt, 2);
  EXPECT_EQ(report.overall, v::VerdictTr::Gecersiz);
  // With the Gecersiz signature gone, the remaining Gecerli is pulled down to the floor, while
  // assurance stays Full: the floor acts on the verdict only. The refresh is needed because the
  // fields were edited directly.
  report.signatures.pop_back();
  report.overall_floor = v::VerdictTr::Dogrulanamadi;
  v::outcome_refresh(report);
  EXPECT_EQ(report.overall, v::VerdictTr::Dogrulanamadi);
  EXPECT_EQ(report.assurance, v::Assurance::Full);
}

}  // namespace
