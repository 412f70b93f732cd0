// The report's JSON forms: the text form read back gives the same report, the value form prints what
// jq -S -c makes of the text form, the keys come in the records' order (as Python's json reads them), and
// the reader refuses what it must, naming the key.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

#include "json/cursor.h"
#include "json/strict.h"
#include "json/text_writer.h"
#include "support/temp_dir.h"
#include "verify/report.h"
#include "verify/report_json.h"
#include "verify/report_names.h"
#include "verify/report_read.h"
#include "verify/warning_json.h"

namespace {
namespace v = dravik_qes_core::verify;
namespace j = dravik_qes_core::json;
namespace t = dravik_qes_core::trust;

// Turns any index into an enumerator by wrapping at the number of names. With the three verdicts,
// i = 4 gives 4 % 3 = 1, the second one. This relies on the enumerators being numbered from 0
// without gaps, in step with the names table.
template <class E>
E nth(std::size_t i) {
  return static_cast<E>(i % v::enum_names<E>().size());
}

// One warning of each kind, in the order of the variant's alternatives. The read-back test checks
// that element i has variant index i, and signature() picks from the list with i % 11, so a new
// kind means changing both places as well as this list.
std::vector<v::VerifyWarning> every_warning() {
  return {v::warning::WeakRsaKey{1024},
          v::warning::LegacyDigest{"SHA-1"},
          v::warning::QcLimitValue{"TRY", -12345, -2},
          v::warning::QcLimitUnreadable{},
          v::warning::MimeMismatch{"application/pdf", v::FileKind::Executable},
          v::warning::MimeUnchecked{"application/x-zozo"},
          v::warning::MimeAttrMissing{},
          v::warning::MacroContent{},
          v::warning::EmbeddedFiles{true},
          v::warning::EmbeddedFilesAfterSigning{},
          v::warning::ContentNotInspected{}};
}

// Signature i takes the i-th name of every enumeration (so 14 of them pass every name of each) and a
// different mix of present and absent optional values.
v::SignatureReport signature(std::size_t i) {
  v::SignatureReport s;
  // The values are chosen independently of one another, so a signature may be trusted and yet
  // carry a failing verdict. That is fine for testing the JSON forms, which do not judge whether a
  // record makes sense.
  s.kind = nth<v::SignatureKind>(i);
  s.verdict = nth<v::VerdictTr>(i);
  s.assurance = nth<v::Assurance>(i);
  s.indication = nth<v::Indication>(i);
  s.sub_indication = nth<v::SubIndication>(i);
  s.level = nth<v::SignatureLevel>(i);
  s.signature_class = nth<v::SignatureClass>(i);
  // The optional fields follow different remainders of i so that presence and absence mix. The
  // texts carry non-ASCII letters, and the issuer name adds a quote, a newline and a backslash
  // that must be escaped.
  if (i % 2 == 0) s.signer_cn = "İMZACI " + std::to_string(i);
  if (i % 3 == 0) s.issuer_cn = "Kök \"ESHS\"\n\\ " + std::to_string(i);
  s.serial_masked = "12" + std::string(i, '*') + "ab";
  s.trusted = i % 2 == 1;
  // Remainder 0 leaves the anchor out, remainder 1 gives an anchor with its default source, and
  // remainder 2 sets the source explicitly. The letter repeated in the hash runs from 'a' to 'f',
  // so it stays a hex digit.
  if (i % 3 != 0) {
    s.anchor = t::TrustAnchorRef{.sha256 = std::string(64, static_cast<char>('a' + i % 6))};
    if (i % 3 == 2) s.anchor->source = nth<t::AnchorSource>(i);
  }
  s.modified_after_signing = i % 4 == 1;
  s.post_sign_revision = nth<v::PostSignRevision>(i);
  s.integrity_evaluated = i % 5 != 2;
  // Content is missing for i = 13 alone, so the callers that dereference it for i = 1 can rely on
  // it.
  if (i != 13) {
    v::ContentCheck content;
    content.sniffed_type = nth<v::FileKind>(i);
    if (i % 2 == 0) content.declared_mime = "application/pdf";
    // Covers the three states of the match: absent for i = 3, true for i = 4 and false for i = 5.
    if (i % 3 != 0) content.mime_match = i % 3 == 1;
    s.content = content;
  }
  // The timestamp is missing for i = 4 and i = 9. extremes_report() writes through the timestamp
  // of signature(5), and full_signature() starts from signature(1), so both need it present there.
  if (i % 5 != 4) {
    v::TimestampInfo ts;
    ts.status = nth<v::TimestampStatus>(i);
    // The remainder keeps the minute to one digit after the leading zero: i = 13 gives "10:03",
    // where plain i would give "10:013".
    ts.gen_time = "2026-12-17T10:0" + std::to_string(i % 10) + ":00Z";
    ts.policy_oid = "1.2.3." + std::to_string(i);
    ts.imprint_binds_signature = i % 2 == 0;
    ts.imprint_algorithm_supported = i % 3 != 1;
    if (i % 2 == 1) ts.poe_unix = 1'700'000'000 + static_cast<std::int64_t>(i);
    if (i % 3 == 1) ts.anchor = t::TrustAnchorRef{.sha256 = std::string(64, 'f'), .source = t::AnchorSource::UserAdded};
    s.timestamp = ts;
  }
  s.revocation_status = nth<v::RevocationStatus>(i);
  // Apart from i = 0 the two counts differ, so a form that swapped them would disagree with the
  // other form.
  s.revocation_ignored = {i, 2 * i};
  s.revocation_source = nth<v::RevocationSource>(i);
  // Check times are zero or negative and response times zero or positive, so both signs pass
  // through the writers and the reader.
  if (i % 2 == 0) s.revocation_checked_at = -static_cast<std::int64_t>(i) * 1000;
  if (i % 3 == 0) s.revocation_response_at = static_cast<std::int64_t>(i) * 1000;
  // Among the 14 table entries the reason is absent for i = 12 alone, since 13 % 13 is 0 again.
  if (i % 13 != 12) s.revocation_unchecked_reason = nth<v::RevocationUncheckedReason>(i);
  s.revocation_time_conflict = i % 4 == 0;
  // The CA's status is taken one step further along than the signer's own, so the two cannot be
  // confused in the output. The CA name is present for odd i (1, 7, 13) and absent for even i (4,
  // 10).
  if (i % 3 == 1) s.ca_revocation = v::CaRevocation{nth<v::RevocationStatus>(i + 1), i % 2 ? std::optional<std::string>("Ara ESHS") : std::nullopt};
  if (i % 2 == 1) s.note = "Not " + std::to_string(i) + ".";
  // Signature 2 carries the complete list, and the read-back test looks for it at that index.
  // Multiples of three carry one warning each: 0, 3, 6 and 9 take the entry of that number, and 12
  // wraps to entry 1.
  if (i == 2) {
    s.warnings = every_warning();
  } else if (i % 3 == 0) {
    s.warnings.push_back(every_warning()[i % 11]);
  }
  // Parents always point to an earlier entry: 1 to 0, 2 to 1, 6 to 5, 10 to 9. The other entries
  // have none.
  if (i == 1) s.parent_index = 0;
  if (i % 4 == 2) s.parent_index = i - 1;
  s.relation = nth<v::SignatureRelation>(i);
  return s;
}

// The signature with every key of the table present.
v::SignatureReport full_signature() {
  // signature(1) already has a timestamp with time and anchor, a content check with a match
  // result, a named CA and a note. The lines below supply what it lacks, such as the declared type
  // and the warnings.
  v::SignatureReport s = signature(1);
  s.signer_cn = "Ayşe";
  s.issuer_cn = "Kök";
  s.anchor = t::TrustAnchorRef{.sha256 = std::string(64, '0'), .source = t::AnchorSource::Bundled};
  s.content->declared_mime = "text/xml";
  s.warnings = every_warning();
  s.parent_index = 0;
  s.relation = v::SignatureRelation::Counter;
  return s;
}

// A default-made report, whose exact text is fixed by one of the tests below.
v::VerifyReport empty_report() { return v::VerifyReport{}; }

// A file that could not be examined: no signatures, a note saying why and the unverifiable flag
// set, which makes that key appear in the text.
v::VerifyReport unverifiable_report() {
  v::VerifyReport r;
  r.note = "Bu biçim bu sürümde henüz doğrulanamıyor (XML).";
  r.unverifiable = true;
  return r;
}

// Fifteen signatures: the 14 generated ones, then the full one last. The overall verdict is set by
// hand and not worked out from the signatures.
v::VerifyReport table_report() {
  v::VerifyReport r;
  for (std::size_t i = 0; i < 14; ++i) r.signatures.push_back(signature(i));
  r.signatures.push_back(full_signature());
  r.signature_count = r.signatures.size();
  r.note = "Rapor notu";
  r.assurance = v::Assurance::UserAnchor;
  r.overall = v::VerdictTr::Gecersiz;
  return r;
}

// Numbers at the ends of their ranges (jq 1.6 rounds these, so they stay out of the jq comparison).
v::VerifyReport extremes_report() {
  // signature(5) is used because it has a timestamp, which is dereferenced below.
  v::SignatureReport s = signature(5);
  // Each limit would be lost or altered if a number passed through a double, which holds whole
  // numbers exactly just up to 2^53.
  s.revocation_ignored = {UINT64_MAX, 0};
  s.revocation_checked_at = INT64_MIN;
  s.revocation_response_at = INT64_MAX;
  s.timestamp->poe_unix = INT64_MIN;
  s.parent_index = UINT64_MAX;
  s.warnings = {v::warning::WeakRsaKey{UINT32_MAX}, v::warning::QcLimitValue{"EUR", INT64_MIN, INT32_MIN},
                v::warning::QcLimitValue{"USD", INT64_MAX, INT32_MAX}};
  v::VerifyReport r;
  r.signature_count = UINT64_MAX;
  r.signatures = {s};
  r.overall = v::VerdictTr::Dogrulanamadi;
  return r;
}

// Record text that is not valid UTF-8, in every kind of place a text goes.
v::VerifyReport bad_text_report() {
  // The broken bytes differ in kind: bytes that cannot occur in UTF-8 (FE, FF, F5), a lead byte
  // with nothing after it (C3), a lone continuation byte (80), an encoded surrogate (ED A0 80), an
  // overlong form (C0 AF) and a sequence cut short (E2 82).
  v::SignatureReport s = full_signature();
  // The final "e" is a separate literal because a hex escape takes in every hex digit that
  // follows, so "\xFFe" would be read as one oversized escape.
  s.signer_cn = std::string("Ay\xFE\xFF") + "e";
  s.issuer_cn = "K\xC3";
  s.serial_masked = "12\x80**ab";
  s.note = "not \xED\xA0\x80 bitti";
  s.timestamp->gen_time = "2026\xC0\xAF";
  s.content->declared_mime = "text/\xE2\x82";
  s.warnings = {v::warning::LegacyDigest{"MD\xF5"}, v::warning::MimeMismatch{"\xFF", v::FileKind::Pdf},
                v::warning::MimeUnchecked{"a\xC0z"}, v::warning::QcLimitValue{"\x80\x80\x80", 1, 2}};
  s.ca_revocation = v::CaRevocation{v::RevocationStatus::Revoked, "Ara \xF8"};
  v::VerifyReport r;
  r.signatures = {s};
  r.signature_count = 1;
  r.note = "rapor \xFF";
  r.overall = v::VerdictTr::Gecerli;
  return r;
}

// Used by the read-back test. The jq comparison lists its reports separately, because it has to
// leave out the extremes.
std::vector<v::VerifyReport> all_reports() {
  return {empty_report(), unverifiable_report(), table_report(), extremes_report(), bad_text_report()};
}

std::string text_of(const v::VerifyReport& r) { return v::verify_report_text(r); }

TEST(ReportJson, TextFormReadsBackToTheSameReport) {
  for (const auto& report : all_reports()) {
    const std::string text = text_of(report);
    // A strict parse comes first, so malformed output is told apart from a fault in the report
    // reader.
    ASSERT_TRUE(j::parse_strict(text)) << text;
    auto back = v::read_verify_report_text(text);
    ASSERT_TRUE(back) << j::read_error_text(back.error()) << "\n" << text;
    // Reports are compared through their text. That also holds for the report with bad UTF-8,
    // where the record read back differs from the original but both write the same replacement
    // characters.
    EXPECT_EQ(text_of(*back), text);
    EXPECT_EQ(back->signatures.size(), report.signatures.size());
    // Comparing texts cannot reveal a field that is not written, so such fields are checked
    // directly and must hold their defaults after reading.
    EXPECT_FALSE(back->overall_floor.has_value());
    for (const auto& s : back->signatures) {
      // Carried beside the report, never in its JSON.
      EXPECT_FALSE(s.online_eligible || s.ca_online_eligible || s.tsa_online_eligible || s.qualified);
    }
  }
  // A few values looked at directly, beyond the written text.
  auto back = v::read_verify_report_text(text_of(table_report()));
  ASSERT_TRUE(back);
  // Index 1 has parent 0 and, as the second name of its enumeration, the Counter relation. Index 2
  // is the signature with the complete warning list, whose third entry is the limit with a
  // negative amount and exponent.
  const auto& counter = back->signatures[1];
  ASSERT_TRUE(counter.parent_index.has_value());
  EXPECT_EQ(*counter.parent_index, 0u);
  EXPECT_EQ(counter.relation, v::SignatureRelation::Counter);
  const auto& qc = std::get<v::warning::QcLimitValue>(back->signatures[2].warnings[2]);
  EXPECT_EQ(qc.amount, -12345);
  EXPECT_EQ(qc.exponent, -2);
  EXPECT_EQ(back->signatures[2].warnings.size(), 11u);
  // The variant index shows that each code was read back into its own alternative and not merely
  // into something that prints alike.
  for (std::size_t i = 0; i < 11; ++i) EXPECT_EQ(back->signatures[2].warnings[i].index(), i);
  auto extremes = v::read_verify_report_text(text_of(extremes_report()));
  // The ends of the ranges must come back exactly, which shows that the reader takes 64-bit
  // numbers as integers.
  ASSERT_TRUE(extremes);
  EXPECT_EQ(extremes->signature_count, UINT64_MAX);
  EXPECT_EQ(*extremes->signatures[0].revocation_checked_at, INT64_MIN);
  EXPECT_EQ(std::get<v::warning::QcLimitValue>(extremes->signatures[0].warnings[1]).exponent, INT32_MIN);
  EXPECT_EQ(std::get<v::warning::WeakRsaKey>(extremes->signatures[0].warnings[0]).bits, UINT32_MAX);
}

TEST(ReportJson, TheSmallestReportsHaveTheirExactText) {
  // Some keys are written as null when empty, such as "note", while others are left out, such as
  // "unverifiable" and "overall". Consumers see that difference, so the whole text is compared.
  EXPECT_EQ(text_of(empty_report()), R"({"signature_count":0,"signatures":[],"note":null,"assurance":"NOT_PASSING"})");
  EXPECT_EQ(text_of(unverifiable_report()),
            R"({"signature_count":0,"signatures":[],"note":"Bu biçim bu sürümde henüz doğrulanamıyor (XML).",)"
            R"("assurance":"NOT_PASSING","unverifiable":true})");
  // A signature with nothing set but its masked serial. Its text has no "anchor", "content",
  // "ca_revocation", "warnings", "parent_index" or "relation", whereas names, timestamp and
  // revocation times appear as null.
  v::SignatureReport s;
  s.serial_masked = "****";
  v::VerifyReport one;
  one.signatures = {s};
  one.signature_count = 1;
  one.overall = v::VerdictTr::Dogrulanamadi;
  EXPECT_EQ(text_of(one),
            R"({"signature_count":1,"signatures":[{"kind":"Approval","verdict":"DOGRULANAMADI","assurance":"NOT_PASSING",)"
            R"("indication":"INDETERMINATE","sub_indication":"NONE","level":"B-B","class":"UNDETERMINED","signer_cn":null,)"
            R"("issuer_cn":null,"serial_masked":"****","trusted":false,"modified_after_signing":false,)"
            R"("post_sign_revision":"NONE","integrity_evaluated":false,"timestamp":null,"revocation_status":"NOT_CHECKED",)"
            R"("revocation_ignored":{"crl":0,"ocsp":0},"revocation_source":"NONE","revocation_checked_at":null,)"
            R"("revocation_response_at":null,"revocation_unchecked_reason":null,"revocation_time_conflict":false,)"
            R"("note":null}],"note":null,"assurance":"NOT_PASSING","overall":"DOGRULANAMADI"})");
  // Inside an enclosing record, as the entry "report".
  std::string out;
  j::TextWriter w(out);
  w.begin_object();
  w.key("path");
  w.string("/tmp/a.pdf");
  // The call writes the key "report" itself, so the caller must not write one before it. It also
  // leaves the object open for further keys.
  v::serialize_verify_report(w, empty_report());
  w.key("online_pending");
  w.boolean(false);
  w.end_object();
  EXPECT_EQ(out, R"({"path":"/tmp/a.pdf","report":)" + text_of(empty_report()) + R"(,"online_pending":false})");
}

TEST(ReportJson, TextWithBadUtf8IsWrittenWithReplacementCharactersInBothForms) {
  const v::VerifyReport report = bad_text_report();
  const std::string text = text_of(report);
  // FE and FF each become one U+FFFD, written as EF BF BD, so two stand before the "e". The
  // literal is split so that "e" is not taken into the last hex escape.
  EXPECT_NE(text.find("\"signer_cn\":\"Ay\xEF\xBF\xBD\xEF\xBF\xBD" "e\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"note\":\"rapor \xEF\xBF\xBD\""), std::string::npos);
  const nlohmann::json value = v::verify_report_value(report);
  std::string printed;
  // nlohmann's dump throws on invalid UTF-8 by default, so getting through shows that the texts
  // were repaired before they entered the value.
  ASSERT_NO_THROW(printed = value.dump());
  EXPECT_EQ(nlohmann::json::parse(text), value);
  auto back = v::read_verify_report_text(text);
  ASSERT_TRUE(back) << j::read_error_text(back.error());
  // Reading returns the replacement characters and not the original bytes: writing bad text loses
  // information for good.
  EXPECT_EQ(*back->signatures[0].signer_cn, "Ay\xEF\xBF\xBD\xEF\xBF\xBD" "e");
  EXPECT_EQ(std::get<v::warning::MimeMismatch>(back->signatures[0].warnings[1]).declared, "\xEF\xBF\xBD");
}

TEST(ReportJson, ValueFormPrintsWhatJqSortsFromTheTextForm) {
  // The extremes are missing from this list and are compared as parsed values after the loop.
  for (const auto& report : {empty_report(), unverifiable_report(), table_report(), bad_text_report()}) {
    const std::string text = text_of(report);
    const nlohmann::json value = v::verify_report_value(report);
    EXPECT_EQ(nlohmann::json::parse(text), value);
    auto jq = dravik_test::run_command({"jq", "-S", "-c", "."}, text);
    ASSERT_EQ(jq.exit_code, 0);
    while (!jq.out.empty() && jq.out.back() == '\n') jq.out.pop_back();
    // nlohmann keeps object keys sorted and dumps without spaces, which is the form "jq -S -c"
    // prints. The newline jq adds at the end has been removed above.
    EXPECT_EQ(value.dump(), jq.out);
  }
  // The extremes agree as values (jq would round them).
  EXPECT_EQ(nlohmann::json::parse(text_of(extremes_report())), v::verify_report_value(extremes_report()));

  nlohmann::json holder = nlohmann::json::object();
  // A null report pointer must still create the entry, with the value null, so a reader can tell
  // "no report" from a missing key.
  v::signature_report_value(holder, "zozo", nullptr);
  const v::VerifyReport muhur = unverifiable_report();
  v::signature_report_value(holder, "muhur", &muhur);
  EXPECT_TRUE(holder["zozo"].is_null());
  const std::string printed = holder["muhur"].dump();
  // Sorted order puts "assurance" first and "unverifiable" last. The expected ending
  // `"unverifiable":true}` is exactly 20 characters long, hence the 20 below.
  EXPECT_EQ(printed.rfind(R"({"assurance":)", 0), 0u) << printed;
  EXPECT_EQ(printed.substr(printed.size() - 20), R"("unverifiable":true})");
}

// Each object's keys in the order Python's json reads them, by where the object sits.
TEST(ReportJson, TextKeysComeInTheRecordsOrder) {
  // The script prints each object's path with its keys in reading order, which Python's dict
  // preserves. List items add "[]" without an index, so all signatures share the path
  // "/signatures/[]" and can be checked by one rule.
  const std::string script = R"(
import json, sys
out = []
def walk(v, path):
    if isinstance(v, dict):
        out.append([path, list(v.keys())])
        for k, x in v.items():
            walk(x, path + "/" + k)
    elif isinstance(v, list):
        for x in v:
            walk(x, path + "/[]")
walk(json.load(sys.stdin), "")
print(json.dumps(out))
)";
  auto py = dravik_test::run_command({"python3", "-c", script}, text_of(table_report()));
  ASSERT_EQ(py.exit_code, 0);
  // Cuts off the newline that print adds, so the strict parser receives the JSON alone.
  auto listing = j::parse_strict(py.out.substr(0, py.out.find_last_not_of('\n') + 1));
  ASSERT_TRUE(listing) << py.out;

  const std::vector<std::string> report_keys = {"signature_count", "signatures", "note", "assurance", "unverifiable",
                                                "overall"};
  // All 29 keys in their fixed order. The check further down needs one signature that has exactly
  // this list, so a new key belongs both here and in full_signature().
  const std::vector<std::string> signature_keys = {
      "kind", "verdict", "assurance", "indication", "sub_indication", "level", "class", "signer_cn", "issuer_cn",
      "serial_masked", "trusted", "anchor", "modified_after_signing", "post_sign_revision", "integrity_evaluated",
      "content", "timestamp", "revocation_status", "revocation_ignored", "revocation_source", "revocation_checked_at",
      "revocation_response_at", "revocation_unchecked_reason", "revocation_time_conflict", "ca_revocation", "note",
      "warnings", "parent_index", "relation"};
  const std::map<std::string, std::vector<std::string>> nested = {
      {"anchor", {"sha256", "source"}},
      {"timestamp", {"gen_time", "policy_oid", "imprint_binds_signature", "imprint_algorithm_supported", "status",
                     "poe_unix", "anchor"}},
      {"content", {"declared_mime", "sniffed_type", "mime_match"}},
      {"ca_revocation", {"status", "subject_cn"}},
      {"revocation_ignored", {"crl", "ocsp"}},
  };
  // Just the codes that carry data are listed. The others have no keys besides "code" and
  // "message_tr" and are recognised by their count of two.
  const std::map<std::string, std::vector<std::string>> warning_keys = {
      {"WEAK_RSA_KEY", {"code", "bits", "message_tr"}},
      {"LEGACY_DIGEST", {"code", "algorithm", "message_tr"}},
      {"QC_LIMIT_VALUE", {"code", "currency", "amount", "exponent", "message_tr"}},
      {"MIME_MISMATCH", {"code", "declared", "sniffed", "message_tr"}},
      {"MIME_UNCHECKED", {"code", "declared", "message_tr"}},
      {"EMBEDDED_FILES", {"code", "pdfa3", "message_tr"}},
  };
  // Keys present must keep the table's order: each list is a subsequence of its table.
  auto in_order = [](const std::vector<std::string>& keys, const std::vector<std::string>& table) {
    // One position moves forward through the table and never goes back. Keys {kind, level} pass
    // against {kind, verdict, level}; {level, kind} fail because "kind" is already behind, and an
    // unknown or repeated key runs off the end.
    std::size_t at = 0;
    for (const auto& k : keys) {
      while (at < table.size() && table[at] != k) ++at;
      if (at == table.size()) return false;
      // Stepping past the match is what makes a repeated key fail.
      ++at;
    }
    return true;
  };
  bool saw_full_signature = false;
  std::size_t warnings_seen = 0;
  for (const auto& entry : *listing) {
    const std::string path = entry[0].get<std::string>();
    const auto keys = entry[1].get<std::vector<std::string>>();
    // The last path part picks the table, so the anchor of a signature and the one inside a
    // timestamp share an entry. For the root path rfind finds nothing, and npos + 1 wraps to 0,
    // giving the empty string.
    const std::string last = path.substr(path.rfind('/') + 1);
    if (path.empty()) {
      EXPECT_TRUE(in_order(keys, report_keys));
      EXPECT_EQ(keys.size(), 5u);  // "unverifiable" is left out when false
    } else if (path == "/signatures/[]") {
      EXPECT_TRUE(in_order(keys, signature_keys)) << path;
      saw_full_signature = saw_full_signature || keys == signature_keys;
    } else if (path == "/signatures/[]/warnings/[]") {
      ++warnings_seen;
      EXPECT_EQ(keys.front(), "code");
      EXPECT_EQ(keys.back(), "message_tr");
      bool known = false;
      for (const auto& [code, order] : warning_keys) {
        // The listing holds keys but no values, so the code is unknown here and the keys are
        // matched against every known list.
        if (keys == order) known = true;
      }
      EXPECT_TRUE(keys.size() == 2u || known) << path;
    } else {
      ASSERT_TRUE(nested.count(last)) << path;
      EXPECT_EQ(keys.size() <= nested.at(last).size() && in_order(keys, nested.at(last)), true) << path;
    }
  }
  EXPECT_TRUE(saw_full_signature);
  // Signature 2 and the full signature bring 11 warnings each, 22 together. Signatures 0, 3, 6, 9
  // and 12 add one each, making 27, so a count above 22 shows that the single ones were walked
  // too.
  EXPECT_GT(warnings_seen, 22u);
}

// Replaces the first occurrence only, so in a text with several signatures the pattern decides
// which one is edited. A pattern that is not found fails the test, since the case would otherwise
// run on unedited text.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Two signatures chosen so that patterns land where the cases expect. Index 0 is signature(3) and
// index 1 is built from signature(0): a plain `"verdict":"GECERLI"` hits index 0, while
// `"trusted":false` and the zero revocation counts occur just at index 1.
v::VerifyReport refusal_base() {
  v::SignatureReport s = signature(0);
  s.verdict = v::VerdictTr::Gecerli;
  // Replaces the generated warning, so "bits" and "sniffed" each occur once in the text, both
  // under signatures[1].
  s.warnings = {v::warning::WeakRsaKey{2048}, v::warning::MimeMismatch{"application/pdf", v::FileKind::Zip}};
  s.parent_index = 0;
  s.relation = v::SignatureRelation::Counter;
  v::VerifyReport r;
  r.signatures = {signature(3), s};
  r.signature_count = 2;
  return r;
}

TEST(ReportJson, RefusalsNameTheKeyAndLeaveNoRecord) {
  const std::string base = text_of(refusal_base());
  // The unedited text has to be readable; otherwise a refusal below could come from the base and
  // not from the edit.
  ASSERT_TRUE(v::read_verify_report_text(base));
  struct Case {
    std::string text;
    std::string path;
    std::string message;
  };
  // Matching the kind together with the verdict reaches index 1, because the first signature has
  // another kind.
  const std::string sig1 = R"({"kind":"Approval","verdict":"GECERLI")";
  // The expected path follows a pattern: a bad value is reported at its own key, whereas a missing
  // or duplicate key is reported at the object that should hold it, and an empty path means the
  // report itself. The number 4294967296 is 2^32, one more than a u32 can hold.
  const std::vector<Case> cases = {
      {replaced(base, sig1, R"({"kind":"Approval","kind":"Approval","verdict":"GECERLI")"), "signatures[1]",
       "duplicate field `kind`"},
      {R"({"signature_count":0,"note":null})", "", "missing field `signatures`"},
      {R"({"signatures":[]})", "", "missing field `signature_count`"},
      {replaced(base, R"("verdict":"GECERLI")", R"("verdict":"gecerli")"), "signatures[0].verdict",
       "unknown variant `gecerli`, expected one of `GECERLI`, `DOGRULANAMADI`, `GECERSIZ`"},
      {replaced(base, R"("bits":2048)", R"("bits":4294967296)"), "signatures[1].warnings[0].bits",
       "invalid value: integer `4294967296`, expected u32"},
      {replaced(base, R"("bits":2048)", R"("bits":-1)"), "signatures[1].warnings[0].bits",
       "invalid value: integer `-1`, expected u32"},
      {replaced(base, R"("bits":2048)", R"("bits":1.5)"), "signatures[1].warnings[0].bits",
       "invalid type: floating point `1.5`, expected u32"},
      {replaced(base, R"("code":"WEAK_RSA_KEY",)", ""), "signatures[1].warnings[0]", "missing field `code`"},
      {replaced(base, R"("code":"WEAK_RSA_KEY")", R"("code":"weak_rsa_key")"), "signatures[1].warnings[0].code",
       "unknown variant `weak_rsa_key`, expected one of `WEAK_RSA_KEY`, `LEGACY_DIGEST`"},
      {replaced(base, R"("code":"WEAK_RSA_KEY","bits":2048)", R"("code":"WEAK_RSA_KEY","code":"WEAK_RSA_KEY")"),
       "signatures[1].warnings[0]", "duplicate field `code`"},
      {replaced(base, R"("code":"WEAK_RSA_KEY","bits":2048)", R"("code":"WEAK_RSA_KEY")"),
       "signatures[1].warnings[0]", "missing field `bits`"},
      {replaced(base, R"("sniffed":"ZIP")", R"("sniffed":"DOCX")"), "signatures[1].warnings[1].sniffed",
       "unknown variant `DOCX`, expected one of `PDF`, `JPEG`"},
      {replaced(base, R"("relation":"COUNTER")", R"("relation":"counter")"), "signatures[1].relation",
       "unknown variant `counter`, expected one of `PARALLEL`, `COUNTER`, `SERIAL_REVISION`"},
      {replaced(base, R"("relation":"COUNTER")", R"("relation":{"COUNTER":null,"SERIAL_REVISION":null})"),
       "signatures[1].relation", "invalid value: map"},
      {replaced(base, R"("relation":"COUNTER")", R"("relation":null)"), "signatures[1].relation", "invalid type: null"},
      {replaced(base, R"("parent_index":0)", R"("parent_index":-1)"), "signatures[1].parent_index",
       "invalid value: integer `-1`, expected u64"},
      {replaced(base, R"("parent_index":0)", R"("parent_index":0,"parent_index":1)"), "signatures[1]",
       "duplicate field `parent_index`"},
      {replaced(base, R"({"kind":"Approval","verdict":"GECERLI",)", R"({"verdict":"GECERLI",)"), "signatures[1]",
       "missing field `kind`"},
      {replaced(base, R"(,"trusted":false)", ""), "signatures[1]", "missing field `trusted`"},
      {replaced(base, R"("revocation_source":"NONE")", R"("revocation_source":"CACHED")"),
       "signatures[0].revocation_source", "unknown variant `CACHED`"},
      {replaced(base, R"("revocation_time_conflict":true)", R"("revocation_time_conflict":"yes")"),
       "signatures[1].revocation_time_conflict", "invalid type: string \"yes\", expected a boolean"},
      {replaced(base, R"("status":"TRUSTED",)", ""), "signatures[1].timestamp", "missing field `status`"},
      {replaced(base, R"("revocation_ignored":{"crl":0,"ocsp":0})", R"("revocation_ignored":{"crl":0})"),
       "signatures[1].revocation_ignored", "missing field `ocsp`"},
      {replaced(base, R"("signature_count":2)", R"("signature_count":-2)"), "signature_count",
       "invalid value: integer `-2`, expected u64"},
      {replaced(base, R"("assurance":"NOT_PASSING"})", R"("assurance":"NOT_PASSING","overall":"YOK"})"), "overall",
       "unknown variant `YOK`"},
      {R"([{"kind":"Approval"}])", "[0]", "invalid type: map, expected u64"},
      {R"(true)", "", "invalid type: boolean `true`, expected struct VerifyReport"},
      {R"([7])", "", "invalid length 1, expected struct VerifyReport"},
      {R"({"signature_count":1,"signatures":[[]]})", "signatures[0]",
       "invalid type: sequence, expected struct SignatureReport"},
      {R"("report")", "", "invalid type: string \"report\", expected struct VerifyReport"},
      {base + " {}", "", "trailing characters"},
      {"\xEF\xBB\xBF" + base, "", "byte-order mark"},
  };
  for (const auto& c : cases) {
    auto got = v::read_verify_report_text(c.text);
    ASSERT_FALSE(got) << c.text;
    // The path must match exactly, but the message need just contain the expected words, so longer
    // lists of names can grow without breaking the cases.
    EXPECT_EQ(got.error().path, c.path) << got.error().message;
    EXPECT_NE(got.error().message.find(c.message), std::string::npos) << j::read_error_text(got.error());
    // An error at the end of the input may have an offset equal to the length, hence "less or
    // equal".
    EXPECT_LE(got.error().offset, c.text.size());
  }
}

TEST(ReportJson, ReaderSkipsExtraKeysAndTakesTheArrayForms) {
  const v::VerifyReport base_report = refusal_base();
  const std::string base = text_of(base_report);
  struct Case {
    std::string text;
    std::string expected;  // the text form of what must be read
  };
  // Unknown keys with nested and empty containers, so the reader has to skip whole values and not
  // just single tokens.
  const std::string extra = R"("x_future":{"a":[1,{"b":null}],"c":"d"},"x_list":[[],{}],)";
  // The array form puts values in the records' order and may stop early: the case starting with
  // "[2," gives just the count and the signatures, cut from the base text. The 13 added there is
  // the length of `"signatures":`, so the cut starts at the opening bracket.
  const std::vector<Case> cases = {
      {replaced(base, R"({"signature_count":2,)", "{" + extra + R"("signature_count":2,)"), base},
      {replaced(base, R"({"kind":"Approval","verdict":"GECERLI",)", R"({"kind":"Approval",)" + extra + R"("verdict":"GECERLI",)"), base},
      {replaced(base, R"("code":"WEAK_RSA_KEY",)", R"("severity":"low","code":"WEAK_RSA_KEY","x":{"y":[1]},)"), base},
      {replaced(base, R"("gen_time":)", extra + R"("gen_time":)"), base},
      {replaced(base, R"("crl":0,)", extra + R"("crl":0,)"), base},
      // The code may stand anywhere in a warning; "message_tr" is ignored.
      {replaced(base, R"({"code":"WEAK_RSA_KEY","bits":2048,"message_tr":)", R"({"bits":2048,"message_tr":"eski","code":"WEAK_RSA_KEY","z":)"), base},
      // Names as maps of one name to null.
      {replaced(base, R"("verdict":"GECERLI")", R"("verdict":{"GECERLI":null})"), base},
      {replaced(base, R"("relation":"COUNTER")", R"("relation":{"COUNTER":null})"), base},
      // The positional forms.
      {"[2," + base.substr(base.find("\"signatures\":") + 13, base.find(",\"note\":null,\"assurance\":\"NOT_PASSING\"}") - base.find("\"signatures\":") - 13) + "]", base},
      {R"([0,[],"n","FULL",true,"GECERSIZ"])", R"({"signature_count":0,"signatures":[],"note":"n","assurance":"FULL","unverifiable":true,"overall":"GECERSIZ"})"},
      {R"({"signature_count":0,"signatures":[],"unverifiable":false,"overall":null})", text_of(empty_report())},
  };
  for (const auto& c : cases) {
    auto got = v::read_verify_report_text(c.text);
    ASSERT_TRUE(got) << j::read_error_text(got.error()) << "\n" << c.text;
    // What was read is written again and compared, so a skipped key must leave no trace and an
    // alternative form must turn into the usual one.
    EXPECT_EQ(text_of(*got), c.expected) << c.text;
  }
}

TEST(ReportJson, MissingOptionalKeysTakeTheirDefaults) {
  // Besides leaving out optional keys, this text mixes in the other accepted forms: the anchor as
  // an array, the file kind as a map of one name to null, and warnings as arrays.
  const std::string minimal =
      R"({"signature_count":1,"signatures":[{"revocation_status":"GOOD","kind":"DocTimeStamp","verdict":"GECERLI",)"
      R"("indication":"TOTAL_PASSED","sub_indication":"NONE","level":"B-LTA","class":"SES","serial_masked":"1***2",)"
      R"("trusted":true,"modified_after_signing":false,"post_sign_revision":"LTV_REVISION","relation":"PARALLEL",)"
      R"("anchor":["ab","USER_ADDED"],"timestamp":{"gen_time":"g","policy_oid":"p","imprint_binds_signature":true,)"
      R"("imprint_algorithm_supported":true,"status":"BROKEN"},"content":{"sniffed_type":{"XML":null}},)"
      R"("warnings":[["MIME_UNCHECKED","text/x"],["MACRO_CONTENT",1,2],{"code":"MIME_ATTR_MISSING","declared":5}]}]})";
  auto got = v::read_verify_report_text(minimal);
  ASSERT_TRUE(got) << j::read_error_text(got.error());
  EXPECT_FALSE(got->note.has_value());
  // A missing assurance reads as NotPassing, for the report and for the signature, so text without
  // the key cannot claim more than it states.
  EXPECT_EQ(got->assurance, v::Assurance::NotPassing);
  EXPECT_FALSE(got->unverifiable);
  EXPECT_FALSE(got->overall.has_value());
  const v::SignatureReport& s = got->signatures.at(0);
  EXPECT_EQ(s.kind, v::SignatureKind::DocTimeStamp);
  EXPECT_EQ(s.assurance, v::Assurance::NotPassing);
  // This default is not that of a fresh record: a SignatureReport made in code writes false, as
  // the exact-text test shows, but a signature text without the key reads as true. Keep the two
  // apart when changing either.
  EXPECT_TRUE(s.integrity_evaluated);
  EXPECT_EQ(s.revocation_ignored.crl, 0u);
  EXPECT_EQ(s.revocation_ignored.ocsp, 0u);
  EXPECT_EQ(s.revocation_source, v::RevocationSource::None);
  EXPECT_FALSE(s.revocation_checked_at || s.revocation_response_at || s.revocation_unchecked_reason);
  EXPECT_FALSE(s.revocation_time_conflict);
  EXPECT_FALSE(s.parent_index.has_value());
  EXPECT_EQ(s.relation, v::SignatureRelation::Parallel);
  EXPECT_FALSE(s.signer_cn || s.issuer_cn || s.ca_revocation || s.note);
  ASSERT_TRUE(s.anchor);
  EXPECT_EQ(s.anchor->sha256, "ab");
  EXPECT_EQ(s.anchor->source, t::AnchorSource::UserAdded);
  ASSERT_TRUE(s.timestamp);
  EXPECT_FALSE(s.timestamp->poe_unix || s.timestamp->anchor);
  EXPECT_EQ(s.timestamp->status, v::TimestampStatus::Broken);
  ASSERT_TRUE(s.content);
  EXPECT_EQ(s.content->sniffed_type, v::FileKind::Xml);
  EXPECT_FALSE(s.content->declared_mime || s.content->mime_match);
  // The second and third warnings have codes without fields. Extra array elements (1, 2) and an
  // extra key, even one with an unexpected type, are ignored for them.
  ASSERT_EQ(s.warnings.size(), 3u);
  EXPECT_EQ(std::get<v::warning::MimeUnchecked>(s.warnings[0]).declared, "text/x");
  EXPECT_TRUE(std::holds_alternative<v::warning::MacroContent>(s.warnings[1]));
  EXPECT_TRUE(std::holds_alternative<v::warning::MimeAttrMissing>(s.warnings[2]));
}

TEST(ReportJson, WarningArrayFormsTakeExactlyTheirFields) {
  // Codes with fields are strict in array form: too few or too many elements are refused. The
  // length in the message leaves out the code, so ["MIME_UNCHECKED","a","b"] is reported as length
  // 2 where 1 was expected. The numeric cases use the lowest i64, which is read, and one past the
  // highest i64 and i32, which are refused.
  struct Case {
    const char* text;
    const char* error;  // empty: read
  } cases[] = {
      {R"(["EMBEDDED_FILES",true])", ""},
      {R"(["QC_LIMIT_VALUE","TRY",-9223372036854775808,-5])", ""},
      {R"(["QC_LIMIT_VALUE","TRY",1])", "invalid length 2, expected struct variant VerifyWarning::QcLimitValue with 3 elements"},
      {R"(["MIME_UNCHECKED","a","b"])", "invalid length 2, expected struct variant VerifyWarning::MimeUnchecked with 1 element"},
      {R"([])", "invalid length 0"},
      {R"([5])", "invalid type: integer `5`"},
      {R"("WEAK_RSA_KEY")", "internally tagged enum VerifyWarning"},
      {R"(null)", "internally tagged enum VerifyWarning"},
      {R"({"code":"QC_LIMIT_VALUE","currency":"TRY","amount":9223372036854775808,"exponent":0})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"code":"QC_LIMIT_VALUE","currency":"TRY","amount":1,"exponent":2147483648})", "expected i32"},
      {R"({"code":"EMBEDDED_FILES","pdfa3":1})", "expected a boolean"},
      {R"({"code":5})", "invalid type: integer `5`"},
  };
  for (const auto& c : cases) {
    // The warning is read on its own through a cursor, without a report around it, so just the
    // message is compared and no path.
    j::Cursor cursor(c.text);
    auto got = v::deserialize_verify_warning(cursor);
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(got) << c.text << ": " << j::read_error_text(got.error());
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_NE(got.error().message.find(c.error), std::string::npos) << got.error().message;
    }
  }
}

}  // namespace
