// The pieces of the document reply: the VerifiedFile JSON, the file name of a path, the list of recent
// verifications, and the consent note in the e-Yazışma view.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/verify/eyp_view_note.h"
#include "commands/verify/recent_verifications.h"
#include "commands/verify/verified_file.h"
#include "json/strict.h"

namespace {

namespace cv = dravik_zozo_derez::commands::verify;
namespace qv = dravik_qes_core::verify;
using nlohmann::json;

// Checks the helpers behind the document reply one by one, on values built in memory. A serialised
// VerifiedFile is parsed back with parse_strict, and keys_of lists its members in the order they
// are iterated, so tests compare order as well as presence. The list of recent verifications is
// filled through record and examined through entries and matches. eyp_view_consent_note edits a
// JSON view in place, so its tests compare the whole view with the expected one.
std::vector<std::string> keys_of(const std::string& text) {
  auto value = dravik_qes_core::json::parse_strict(text);
  EXPECT_TRUE(value) << text;
  std::vector<std::string> keys;
  // Text that does not parse has already been recorded as a failure above; the empty list returned
  // then avoids reading a missing value.
  if (value) {
    for (auto it = value->begin(); it != value->end(); ++it) keys.push_back(it.key());
  }
  return keys;
}

TEST(VerifiedFile, MembersInTheirOrderAbsentViewsLeftOutOriginalPathNull) {
  cv::VerifiedFile file;
  file.path = "/belgeler/sozlesme.pdf";
  file.sha256 = std::string(64, 'a');
  file.file_name = "sozlesme.pdf";
  file.report = qv::outcome_from_note("not");
  // Present even when nothing was set for them; only the views further down are left out when
  // absent.
  const std::vector<std::string> base = {"path",           "sha256",        "file_name", "report", "original_path",
                                         "online_pending", "online_notice"};
  EXPECT_EQ(keys_of(cv::serialize_verified_file(file)), base);
  auto value = dravik_qes_core::json::parse_strict(cv::serialize_verified_file(file));
  ASSERT_TRUE(value);
  EXPECT_TRUE((*value)["original_path"].is_null());
  EXPECT_EQ((*value)["online_pending"], false);
  EXPECT_EQ((*value)["report"]["note"], "not");

  file.original_path = "/belgeler/sozlesme.txt";
  file.online_pending = true;
  file.eyp = json{{"verdict", "VALID"}, {"zozo", nullptr}};
  file.eyp_token = "0f8c2b7e-4a1d-4c3e-9b2a-5d6e7f8a9b0c";
  file.udf = qv::udf::UdfDocument{};
  // An empty list still counts as present, so the member appears as an empty array.
  file.edefter = std::vector<qv::BulkVerifyEntry>{};
  // The optional members follow the fixed ones, in this order.
  std::vector<std::string> all = base;
  for (const char* k : {"eyp", "eyp_token", "udf", "edefter"}) all.push_back(k);
  EXPECT_EQ(keys_of(cv::serialize_verified_file(file)), all);
  value = dravik_qes_core::json::parse_strict(cv::serialize_verified_file(file));
  ASSERT_TRUE(value);
  EXPECT_EQ((*value)["original_path"], "/belgeler/sozlesme.txt");
  EXPECT_EQ((*value)["eyp"]["verdict"], "VALID");
  EXPECT_EQ((*value)["eyp_token"], *file.eyp_token);
  EXPECT_TRUE((*value)["edefter"].is_array());
}

TEST(VerifiedFile, FileNameIsTheLastComponent) {
  // A trailing separator or "." is ignored, so "/a/b/" and "/a/b/." both give "b". Paths without a
  // last name, such as "/", "" and "/a/..", come back whole. A backslash is an ordinary character.
  const std::pair<std::string, std::string> cases[] = {
      {"/a/b/belge.pdf", "belge.pdf"}, {"belge.pdf", "belge.pdf"},   {"/a/b/", "b"},
      {"/a/b/.", "b"},                 {"/a//b//c.p7s", "c.p7s"},    {"/", "/"},
      {"", ""},                        {"/a/..", "/a/.."},           {"a\\b.pdf", "a\\b.pdf"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(cv::path_file_name(path), name) << path;
}

TEST(VerifiedFile, OnlinePendingNeedsAnEligibleSignatureAndTheSettingOn) {
  qv::VerifyReport report;
  report.signatures.resize(2);
  EXPECT_FALSE(cv::online_pending_of(report, true));
  // Sets one flag per round, on the second signature. Each kind of eligibility must be enough by
  // itself, and the search must not stop at the first signature.
  for (int flag = 0; flag < 3; ++flag) {
    // A fresh copy, so flags from earlier rounds do not add up.
    qv::VerifyReport r = report;
    (flag == 0 ? r.signatures[1].online_eligible
               : flag == 1 ? r.signatures[1].ca_online_eligible : r.signatures[1].tsa_online_eligible) = true;
    EXPECT_TRUE(cv::online_pending_of(r, true)) << flag;
    EXPECT_FALSE(cv::online_pending_of(r, false)) << flag;
  }
}

// The rest stays zero, so two digests differ exactly when their first bytes do.
cv::Digest digest(std::uint8_t first) {
  cv::Digest d{};
  d[0] = first;
  return d;
}

TEST(RecentVerifications, OneEntryPerPathNewestLastAndANinthDropsTheOldest) {
  cv::RecentVerifications list;
  // Records 0 to 8, nine paths for a list that holds eight, so 0.pdf drops out and 1.pdf becomes
  // the oldest.
  for (std::uint8_t i = 0; i < 9; ++i) list.record({"/belge/" + std::to_string(i) + ".pdf", digest(i), std::nullopt});
  auto entries = list.entries();
  ASSERT_EQ(entries.size(), 8u);
  EXPECT_EQ(entries.front().path, "/belge/1.pdf");
  EXPECT_FALSE(list.matches("/belge/0.pdf", digest(0), std::nullopt));
  // The same path again, written differently: the old entry goes, the new one is last.
  list.record({"//belge//3.pdf", digest(33), std::nullopt});
  // Replaces the entry of 3.pdf instead of adding one, so the size stays at 8 and nothing else is
  // dropped. The path is kept as written but compared in normal form, which is why the plain
  // spelling matches below.
  entries = list.entries();
  ASSERT_EQ(entries.size(), 8u);
  EXPECT_EQ(entries.back().path, "//belge//3.pdf");
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const auto& e) { return e.sha256 == digest(3); }), 0);
  EXPECT_TRUE(list.matches("/belge/3.pdf", digest(33), std::nullopt));
}

TEST(RecentVerifications, AMatchNeedsPathDigestAndTheSameContentFile) {
  cv::RecentVerifications list;
  list.record({"/b/imza.p7s", digest(1), cv::RecentContent{"/b/asil.txt", digest(2)}});
  list.record({"/b/duz.pdf", digest(3), std::nullopt});
  struct Case {
    const char* name;
    std::string path;
    std::uint8_t sha;
    std::optional<cv::RecentContent> content;
    bool found;
  };
  // Most rows change one thing against a recorded entry. Doubled separators and "." do not matter,
  // but letter case does. The content file must agree in both directions: leaving out a recorded
  // one fails, and so does giving one for a document recorded without.
  const Case cases[] = {
      {"same", "/b/imza.p7s", 1, cv::RecentContent{"/b/asil.txt", digest(2)}, true},
      {"separators", "/b//imza.p7s", 1, cv::RecentContent{"/b/./asil.txt", digest(2)}, true},
      {"letter case", "/B/imza.p7s", 1, cv::RecentContent{"/b/asil.txt", digest(2)}, false},
      {"changed document", "/b/imza.p7s", 9, cv::RecentContent{"/b/asil.txt", digest(2)}, false},
      {"no content file", "/b/imza.p7s", 1, std::nullopt, false},
      {"another content file", "/b/imza.p7s", 1, cv::RecentContent{"/b/diger.txt", digest(2)}, false},
      {"changed content file", "/b/imza.p7s", 1, cv::RecentContent{"/b/asil.txt", digest(7)}, false},
      {"plain document", "/b/duz.pdf", 3, std::nullopt, true},
      {"plain document with a content file", "/b/duz.pdf", 3, cv::RecentContent{"/b/asil.txt", digest(2)}, false},
      {"never verified", "/b/yok.pdf", 3, std::nullopt, false},
  };
  for (const auto& c : cases) EXPECT_EQ(list.matches(c.path, digest(c.sha), c.content), c.found) << c.name;
}

// A null name leaves that member as it was by default. Eligibility goes into the time stamp flag
// alone, which is enough for the note.
qv::SignatureReport signature(const char* signer, const char* issuer, const char* serial, bool eligible) {
  qv::SignatureReport s;
  if (signer) s.signer_cn = signer;
  if (issuer) s.issuer_cn = issuer;
  s.serial_masked = serial;
  s.tsa_online_eligible = eligible;
  return s;
}

// A null signer becomes a JSON null and pairs with a signature that has no signer name. The note
// is null unless given.
json entry(json signer, json issuer, const char* serial, json note = nullptr) {
  return json{{"signer_cn", signer}, {"issuer_cn", issuer}, {"serial_masked", serial}, {"note", note}};
}

// Pairing is all or nothing: one entry that does not fit leaves the whole view untouched,
// including entries that do fit.
TEST(EypViewConsentNote, TheNoteGoesToPairedEntriesOnlyWhenEveryEntryMatches) {
  const std::string text = "Çevrim içi iptal sorgusu için tercihiniz henüz alınmadı.";
  // The first pairs with the zozo entry and the second with the muhur entry. Only the first is
  // eligible, so the second keeps its null note even when everything matches.
  const std::vector<qv::SignatureReport> two = {signature("Ali", "Kok CA", "12**34", true),
                                                signature(nullptr, "Kok CA", "56**78", false)};
  const json matching = {{"verdict", "VALID"},
                         {"zozo", {{"signatures", json::array({entry("Ali", "Kok CA", "12**34", "önce")})}}},
                         {"muhur", {{"signatures", json::array({entry(nullptr, "Kok CA", "56**78")})}}}};
  json noted = matching;
  // A note already there is kept, and the text follows it after "; ".
  noted["zozo"]["signatures"][0]["note"] = "önce; " + text;

  struct Case {
    const char* name;
    std::vector<qv::SignatureReport> signatures;
    json view;
    std::optional<std::string> text;
    json expected;
  };
  // Both entries resemble the one signature given, but the numbers differ, so no note is added.
  json two_zozo = matching;
  two_zozo["zozo"]["signatures"].push_back(entry("Ali", "Kok CA", "12**34"));
  json other_serial = matching;
  // The mismatch sits in the muhur group, yet it must also keep the note off the zozo entry.
  other_serial["muhur"]["signatures"][0]["serial_masked"] = "99**99";
  json missing_member = matching;
  missing_member["muhur"]["signatures"][0].erase("issuer_cn");
  json no_groups = {{"verdict", "VALID"}};
  json empty_lists = {{"verdict", "VALID"}, {"zozo", {{"signatures", json::array()}}}};
  json only_muhur = {{"muhur", {{"signatures", json::array({entry("Ali", "Kok CA", "12**34")})}}}};
  json only_muhur_noted = only_muhur;
  // Replaces the null note, so the text stands alone without a separator.
  only_muhur_noted["muhur"]["signatures"][0]["note"] = text;
  const Case cases[] = {
      {"matching", two, matching, text, noted},
      {"no text", two, matching, std::nullopt, matching},
      {"two zozo entries, one signature", {two[0]}, two_zozo, text, two_zozo},
      {"serial differs", two, other_serial, text, other_serial},
      {"member missing", two, missing_member, text, missing_member},
      {"no groups", two, no_groups, text, no_groups},
      {"empty lists", two, empty_lists, text, empty_lists},
      {"seal file only, note was null", {two[0]}, only_muhur, text, only_muhur_noted},
      {"not an object", two, json::array({1}), text, json::array({1})},
  };
  for (const auto& c : cases) {
    // A copy, because the call edits the view in place.
    json view = c.view;
    cv::eyp_view_consent_note(c.signatures, view, c.text);
    EXPECT_EQ(view, c.expected) << c.name;
    // A second pass changes nothing.
    cv::eyp_view_consent_note(c.signatures, view, c.text);
    // In the matching case the note already ends with the text, so the second call must recognise
    // it and not append it twice.
    EXPECT_EQ(view, c.expected) << c.name << " (again)";
  }
}

}  // namespace
