// A verification result turned into a folder row: the verdict code from the package verdict, the overall
// verdict, the worst signature or the absence of signatures; the note from the report or its only signature.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/verify/bulk_entry_new.h"

namespace {
namespace v = dravik_qes_core::verify;
using dravik_zozo_derez::commands::verify::bulk_verify_entry_new;

// Builds reports by hand and checks the row that bulk_verify_entry_new makes of them. signature
// supplies an entry with just a verdict and an optional note. The first test runs a table showing
// which verdict wins when the sources disagree; the second follows the other fields, from the
// choice of the note to the fingerprint.
v::SignatureReport signature(v::VerdictTr verdict, std::optional<std::string> note = std::nullopt) {
  v::SignatureReport s;
  s.verdict = verdict;
  s.note = std::move(note);
  return s;
}

// The package verdict beats the overall one, and the overall one beats the signatures. With
// neither, one invalid or indeterminate signature outweighs the valid ones.
TEST(BulkEntryNew, VerdictCodes) {
  using V = v::VerdictTr;
  using S = v::SimpleVerdict;
  struct Case {
    std::string name;
    std::vector<V> signatures;
    std::optional<V> overall;
    // Matters in this table when there are no signatures: it turns YOK into DOGRULANAMADI.
    bool unverifiable;
    std::optional<S> eyp;
    std::string code;
  };
  // An overall verdict does not stand in for missing signatures: Gecerli with an empty list still
  // gives YOK. A package verdict does, so S::Invalid with an empty list gives GECERSIZ.
  const std::vector<Case> cases = {
      {"no signature", {}, std::nullopt, false, std::nullopt, "YOK"},
      {"no signature, unverifiable", {}, std::nullopt, true, std::nullopt, "DOGRULANAMADI"},
      {"no signature, an overall verdict alone", {}, V::Gecerli, false, std::nullopt, "YOK"},
      {"overall decides", {V::Gecersiz}, V::Gecerli, false, std::nullopt, "GECERLI"},
      {"overall indeterminate", {V::Gecerli}, V::Dogrulanamadi, false, std::nullopt, "DOGRULANAMADI"},
      {"overall invalid", {V::Gecerli}, V::Gecersiz, false, std::nullopt, "GECERSIZ"},
      {"worst of invalid and valid", {V::Gecersiz, V::Gecerli}, std::nullopt, false, std::nullopt, "GECERSIZ"},
      {"worst of valid and indeterminate", {V::Gecerli, V::Dogrulanamadi}, std::nullopt, false, std::nullopt, "DOGRULANAMADI"},
      {"all valid", {V::Gecerli, V::Gecerli}, std::nullopt, false, std::nullopt, "GECERLI"},
      {"package valid over invalid signatures", {V::Gecersiz}, V::Gecersiz, false, S::Valid, "GECERLI"},
      {"package indeterminate", {V::Gecerli}, V::Gecerli, false, S::Indeterminate, "DOGRULANAMADI"},
      {"package invalid without signatures", {}, std::nullopt, false, S::Invalid, "GECERSIZ"},
  };
  for (const auto& c : cases) {
    v::VerifyReport report;
    for (V verdict : c.signatures) report.signatures.push_back(signature(verdict));
    report.overall = c.overall;
    report.unverifiable = c.unverifiable;
    // Set by hand, since filling the vector does not change the count.
    report.signature_count = c.signatures.size();
    EXPECT_EQ(bulk_verify_entry_new("a.pdf", report, c.eyp).verdict, c.code) << c.name;
  }
}

TEST(BulkEntryNew, NoteCountAssuranceAndTheReportMovedIn) {
  v::VerifyReport two;
  // Only the first signature has a note. With two signatures it must not become the note of the
  // row, as it would speak for one of them only.
  two.signatures = {signature(v::VerdictTr::Gecerli, "birinci"), signature(v::VerdictTr::Gecerli)};
  two.signature_count = 2;
  two.assurance = v::Assurance::UserAnchor;
  auto row = bulk_verify_entry_new("iki.pdf", two);
  EXPECT_EQ(row.file_name, "iki.pdf");
  EXPECT_FALSE(row.note.has_value());
  EXPECT_EQ(row.signature_count, 2u);
  EXPECT_EQ(row.assurance, v::Assurance::UserAnchor);
  EXPECT_EQ(row.report.signatures.size(), 2u);
  EXPECT_EQ(row.fingerprint.state, v::BulkFingerprint::State::Absent);

  v::VerifyReport one;
  // The note is taken from the only signature although the count says 7, so the choice rests on
  // the signatures themselves and not on signature_count.
  one.signatures = {signature(v::VerdictTr::Gecersiz, "imza notu")};
  one.signature_count = 7;  // the report's count is copied as it stands
  EXPECT_EQ(bulk_verify_entry_new("bir.pdf", one).note, "imza notu");
  EXPECT_EQ(bulk_verify_entry_new("bir.pdf", one).signature_count, 7u);
  // A note on the report itself takes precedence over that of its only signature.
  one.note = "rapor notu";
  EXPECT_EQ(bulk_verify_entry_new("bir.pdf", one).note, "rapor notu");
  v::VerifyReport none;
  none.note = "İmza bulunamadı.";
  EXPECT_EQ(bulk_verify_entry_new("yok.txt", none).note, "İmza bulunamadı.");
  // A copy of a row keeps its fingerprint.
  auto stamped = bulk_verify_entry_new("x", one);
  stamped.fingerprint.state = v::BulkFingerprint::State::FileWithOriginal;
  // Marks the first byte of one digest and the last of the other, with different values, so a copy
  // that mixed up or cut short the arrays would not compare equal.
  stamped.fingerprint.file_sha256[0] = 1;
  stamped.fingerprint.original_sha256[31] = 2;
  const auto copy = stamped;
  EXPECT_EQ(copy.fingerprint, stamped.fingerprint);
}

}  // namespace
