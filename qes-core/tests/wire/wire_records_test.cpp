// The readers of the verification records as the desktop program takes them back from the child: the name
// forms of every enumeration, the array forms of the nested records, the revocation members, the child's
// state, the folder and e-Defter rows and the online configuration, each refusal naming what it must.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "json/cursor.h"
#include "json/strict.h"
#include "json/text_writer.h"
#include "support/random_report.h"
#include "support/temp_dir.h"
#include "verify/bulk_entry.h"
#include "verify/bulk_entry_json.h"
#include "verify/online/online_config.h"
#include "verify/process_state_json.h"
#include "verify/report_json.h"
#include "verify/report_names.h"
#include "verify/report_read.h"

namespace {
namespace v = dravik_qes_core::verify;
namespace j = dravik_qes_core::json;
namespace online = dravik_qes_core::verify::online;

// Reads one whole text with `read`; the value or the error.
template <class F>
auto read_all(std::string_view text, F read) -> decltype(read(std::declval<j::Cursor&>())) {
  // The cursor works on the caller's text, so that text has to stay alive for the whole call. The
  // return type is whatever the given reader returns, which lets both failures below leave through
  // the same type.
  j::Cursor c(text);
  auto got = read(c);
  if (!got) return got;
  // A value that reads well is not enough: finish() must also accept what follows it, and its
  // error then replaces the value.
  if (auto end = c.finish(); !end) return std::unexpected(end.error());
  return got;
}

// Used where a case looks for a path such as `warnings[0]` or `[0].signature_count`. The
// enumeration checks search the bare message member instead.
std::string error_of(const j::ReadError& e) { return j::read_error_text(e); }

// E appears only in the return type, so each caller has to name the enumeration; it cannot be
// deduced from the text.
template <class E>
j::Read<E> enum_text(std::string_view text) {
  return read_all(text, [](j::Cursor& c) { return v::deserialize_report_enumeration<E>(c); });
}

// The second route to an enumeration: the value is first held whole and only then turned into E by
// enum_from_value. It returns the same type as enum_text, so one table of cases can be run through
// either.
template <class E>
j::Read<E> enum_held(std::string_view text) {
  j::Cursor c(text);
  auto held = c.hold();
  if (!held) return std::unexpected(held.error());
  return v::enum_from_value<E>(*held);
}

// One enumeration case: the text, the index it must read as, or the words its refusal must hold.
struct EnumCase {
  std::string text;
  // Compared with the enumerator cast to int, so these numbers also pin the order in which the
  // enumerators are declared. Moving one breaks the cases even when every name still reads.
  int index;                      // -1: refused
  // Every word must be found. An empty list asks only that the text be refused.
  std::vector<std::string> words; // in the refusal
};

// The flag `held` picks the route. The ASSERT macros return from this function alone, so a failed
// case skips the rest of its own table while the calling test goes on with its next table.
template <class E>
void check_enum_cases(const std::vector<EnumCase>& cases, bool held) {
  for (const auto& c : cases) {
    auto got = held ? enum_held<E>(c.text) : enum_text<E>(c.text);
    if (c.index >= 0) {
      // The streamed part is evaluated only when the assertion fails, so error() is never asked of
      // a result that holds a value.
      ASSERT_TRUE(got) << c.text << ": " << error_of(got.error());
      EXPECT_EQ(static_cast<int>(*got), c.index) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      for (const auto& w : c.words) EXPECT_NE(got.error().message.find(w), std::string::npos) << c.text << ": " << got.error().message;
      // An offset equal to the size is allowed, because a text that stops too early can only be
      // faulted at its end. For the empty text the one value that passes is 0.
      EXPECT_LE(got.error().offset, c.text.size());
    }
  }
}

TEST(WireEnumerations, NamesAndTheirSingleKeyFormFromText) {
  check_enum_cases<v::RevocationStatus>(
      {
          {R"("GOOD")", 1, {}},
          {R"({"GOOD":null})", 1, {}},
          {R"( { "GOOD" : null } )", 1, {}},
          {R"("\u0047OOD")", 1, {}},
          {R"("good")", -1, {"`good`", "`NOT_CHECKED`, `GOOD`, `REVOKED`, `REVOKED_AFTER_POE`, `UNKNOWN`, `ON_HOLD`"}},
          {R"(" GOOD")", -1, {"` GOOD`"}},
          {R"("GOOD ")", -1, {"`GOOD `"}},
          {R"({"GOOD":1})", -1, {"invalid"}},
          {R"({"GOOD":{}})", -1, {"invalid"}},
          {R"({"GOOD":null,"REVOKED":null})", -1, {"invalid"}},
          {R"({})", -1, {"invalid"}},
          {R"(["GOOD"])", -1, {"invalid type"}},
          {R"(1)", -1, {"invalid type"}},
          {R"("1")", -1, {"`1`"}},
          {R"(true)", -1, {"invalid type"}},
          {R"(null)", -1, {"invalid type"}},
          {R"("REVOKED_CA")", -1, {"`REVOKED_CA`"}},
          {R"({"GOOD":null)", -1, {}},
          {R"()", -1, {}},
      },
      false);
  // Names must match as a whole: REVOKED_CA is the beginning of the accepted REVOKED_CA_NO_POE,
  // yet it is refused. The refusal also has to list the accepted names.
  check_enum_cases<v::SubIndication>({{R"("REVOKED_CA_NO_POE")", 9, {}},
                                      {R"("REVOKED_CA")", -1, {"`REVOKED_CA`", "`SIG_CONSTRAINTS_FAILURE`"}},
                                      {R"("TS_FAILURE_NO_POE")", -1, {"`TS_FAILURE_NO_POE`"}},
                                      {R"("UDF_DIGEST_SCOPE_UNCERTAIN")", 11, {}}},
                                     false);
  // These names mix upper and lower case, so XAdES-A reads as 5 while both XADES-A and xades-a are
  // refused. NONE is a member here, at index 6.
  check_enum_cases<v::SignatureLevel>(
      {{R"("XAdES-A")", 5, {}}, {R"("XADES-A")", -1, {"`XADES-A`"}}, {R"("xades-a")", -1, {}}, {R"("B-LT")", 2, {}},
       {R"("NONE")", 6, {}}},
      false);
  // NONE is refused here although SignatureLevel accepts it: a name belongs to its own enumeration
  // and is not shared between them.
  check_enum_cases<v::SignatureClass>({{R"("NONE")", -1, {"`NONE`", "`SES`, `QUALIFIED_CANDIDATE`, `UNDETERMINED`"}},
                                       {R"({"SES":null})", 0, {}}},
                                      false);
  check_enum_cases<v::SimpleVerdict>({{R"("INVALID")", 2, {}}, {R"("VALID ")", -1, {}}}, false);
  check_enum_cases<v::Assurance>({{R"("USER_ANCHOR_REVOCATION_UNCHECKED")", 3, {}}, {R"({"FULL":null})", 0, {}}},
                                 false);
}

TEST(WireEnumerations, FileKindFromTextAndFromHeldValues) {
  // Cases on which the two routes must agree; the table is run once from text and once from a held
  // value. The tables after it hold the one point where they differ.
  const std::vector<EnumCase> both = {
      {R"("PDF")", 0, {}},
      {R"("pdf")", -1, {"`pdf`", "`PDF`, `JPEG`, `GIF`, `PNG`, `OLE`, `OOXML`, `ZIP`, `EXECUTABLE`, `XML`, `TEXT`, `UNKNOWN`"}},
      {R"({"XML":null})", 8, {}},
      {R"({"XML":true})", -1, {"invalid"}},
      {R"({"PDF":null,"ZIP":null})", -1, {"invalid"}},
      {R"(10)", -1, {"invalid type"}},
      {R"({})", -1, {"invalid"}},
  };
  check_enum_cases<v::FileKind>(both, false);
  check_enum_cases<v::FileKind>(both, true);
  // A value held before it was known takes an empty object in place of null; the text path does not.
  check_enum_cases<v::FileKind>({{R"({"XML":{}})", 8, {}}, {R"({"XML":{"a":1}})", -1, {"invalid"}}}, true);
  check_enum_cases<v::FileKind>({{R"({"XML":{}})", -1, {"invalid"}}}, false);
}

// A signature object with every required key, the tail of it replaceable.
std::string signature_with(const std::string& extra) {
  // The extra text is pasted in unchanged before the closing brace, so it must be empty or start
  // with a comma. With an unclosed array in it, that brace lands inside the array and the whole
  // object is malformed.
  return R"({"kind":"Approval","verdict":"GECERLI","indication":"TOTAL_PASSED","sub_indication":"NONE",)"
         R"("level":"B-B","class":"SES","serial_masked":"1**2","trusted":true,"modified_after_signing":false,)"
         R"("post_sign_revision":"NONE","revocation_status":"GOOD")" +
         extra + "}";
}

j::Read<v::SignatureReport> read_signature(const std::string& text) {
  return read_all(text, [](j::Cursor& c) { return v::deserialize_signature_report(c); });
}

TEST(WireSignature, RevocationMembers) {
  struct Case {
    std::string extra;
    bool ok;
    std::string word;  // in the refusal, or empty
  };
  // The reason may be null or missing, and it takes {"OFFLINE":{}} just as a held value does; the
  // source may be missing but not null. Times are signed whole numbers, so -5 passes, while
  // 1700000000.0 and 1.7e9 are refused for their written form even though their value is whole.
  // 9223372036854775808 is 2^63, one more than a signed 64-bit number can hold.
  const std::vector<Case> cases = {
      {"", true, ""},
      {R"(,"revocation_unchecked_reason":null)", true, ""},
      {R"(,"revocation_unchecked_reason":"OFFLINE")", true, ""},
      {R"(,"revocation_unchecked_reason":{"OFFLINE":null})", true, ""},
      {R"(,"revocation_unchecked_reason":{"OFFLINE":{}})", true, ""},
      {R"(,"revocation_unchecked_reason":{"OFFLINE":1})", false, "invalid"},
      {R"(,"revocation_unchecked_reason":{})", false, "invalid"},
      {R"(,"revocation_unchecked_reason":{"OFFLINE":null,"CANCELLED":null})", false, "invalid"},
      {R"(,"revocation_unchecked_reason":"offline")", false, "`CANCELLED`"},
      {R"(,"revocation_source":null)", false, "invalid type"},
      {R"(,"revocation_source":{"ONLINE":{}})", true, ""},
      {R"(,"revocation_source":"LATER")", false, "`NONE`, `EMBEDDED`, `ONLINE`"},
      {R"(,"revocation_checked_at":1700000000)", true, ""},
      {R"(,"revocation_checked_at":-5)", true, ""},
      {R"(,"revocation_checked_at":1700000000.0)", false, "invalid type"},
      {R"(,"revocation_checked_at":1.7e9)", false, "invalid type"},
      {R"(,"revocation_checked_at":"1700000000")", false, "invalid type"},
      {R"(,"revocation_response_at":9223372036854775808)", false, "invalid value"},
      {R"(,"revocation_time_conflict":null)", false, "invalid type"},
      {R"(,"revocation_time_conflict":0)", false, "invalid type"},
      {R"(,"revocation_source":"NONE","revocation_source":"NONE")", false, "duplicate field `revocation_source`"},
  };
  for (const auto& c : cases) {
    auto got = read_signature(signature_with(c.extra));
    if (c.ok) {
      EXPECT_TRUE(got) << c.extra << ": " << error_of(got.error());
    } else {
      ASSERT_FALSE(got) << c.extra;
      EXPECT_NE(error_of(got.error()).find(c.word), std::string::npos) << c.extra << ": " << error_of(got.error());
    }
  }
  // The same object without any optional member, to see what the reader fills in. The result is
  // also the input of the write check at the end of this test.
  auto defaults = read_signature(signature_with(""));
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->revocation_source, v::RevocationSource::None);
  // Each operand is tested for holding a value, not for being nonzero, so a time read as 0 would
  // also fail this line.
  EXPECT_FALSE(defaults->revocation_checked_at || defaults->revocation_response_at || defaults->revocation_unchecked_reason);
  EXPECT_FALSE(defaults->revocation_time_conflict);
  auto reason = read_signature(signature_with(R"(,"revocation_unchecked_reason":{"OFFLINE":{}},"revocation_checked_at":-5)"));
  ASSERT_TRUE(reason);
  // An empty optional is never equal to a plain value, so this comparison and the next also prove
  // that the members were set.
  EXPECT_EQ(reason->revocation_unchecked_reason, v::RevocationUncheckedReason::Offline);
  EXPECT_EQ(reason->revocation_checked_at, -5);
  // Written back, no member is ever left out.
  const std::string text = [&] {
    // The writer puts its output into this string, so the string is declared first and outlives
    // the writer.
    std::string out;
    j::TextWriter w(out);
    v::serialize_signature_report(w, *defaults);
    return out;
  }();
  // One search over five adjacent members pins their order as well as their presence. Members
  // without a value are written as null, and the source as "NONE", which matters because the
  // reader refuses null for it.
  EXPECT_NE(text.find(R"("revocation_source":"NONE","revocation_checked_at":null,"revocation_response_at":null,"revocation_unchecked_reason":null,"revocation_time_conflict":false)"), std::string::npos) << text;
}

TEST(WireSignature, NestedRecordsInBothFormsAndTheirCounts) {
  struct Case {
    std::string extra;
    bool ok;
    std::vector<std::string> words;
  };
  // In the array form position stands for the key, so every place must be filled, with null where
  // there is no value: a timestamp needs 7 elements, 6 are refused with the expected count and 8
  // with "fewer elements". In the object form a missing required key is named instead.
  // 18446744073709551615 is 2^64-1, the largest parent_index, and -1 is refused. An unknown key
  // such as `x` is skipped, but its value must still be well formed, as the last case shows.
  const std::vector<Case> cases = {
      {R"(,"timestamp":["g","1.2",true,false,"TRUSTED",null,null])", true, {}},
      {R"(,"timestamp":["g","1.2",true,false,"TRUSTED",-7,["ab","BUNDLED"]])", true, {}},
      {R"(,"timestamp":["g","1.2",true,false,"TRUSTED",null])", false, {"struct TimestampInfo", "7"}},
      {R"(,"timestamp":["g","1.2",true,false,"TRUSTED",null,null,1])", false, {"fewer elements"}},
      {R"(,"timestamp":"x")", false, {"struct TimestampInfo"}},
      {R"(,"timestamp":{"gen_time":"g","policy_oid":"p","imprint_binds_signature":true,"imprint_algorithm_supported":true})", false, {"`status`"}},
      {R"(,"content":[null,"PDF",null])", true, {}},
      {R"(,"content":["application/pdf",{"PDF":null},true])", true, {}},
      {R"(,"content":[null,"PDF"])", false, {"struct ContentCheck", "3"}},
      {R"(,"content":1)", false, {"struct ContentCheck"}},
      {R"(,"content":{"declared_mime":"x"})", false, {"`sniffed_type`"}},
      {R"(,"ca_revocation":["REVOKED",null])", true, {}},
      {R"(,"ca_revocation":["REVOKED"])", false, {"struct CaRevocation", "2"}},
      {R"(,"ca_revocation":{"subject_cn":"x"})", false, {"`status`"}},
      {R"(,"revocation_ignored":[1,2])", true, {}},
      {R"(,"revocation_ignored":[1])", false, {"struct RevocationIgnored", "2"}},
      {R"(,"revocation_ignored":null)", false, {"invalid type"}},
      {R"(,"revocation_ignored":{"crl":1})", false, {"`ocsp`"}},
      {R"(,"revocation_ignored":[-1,0])", false, {"invalid value"}},
      {R"(,"anchor":["ab"])", false, {"struct TrustAnchorRef", "2"}},
      {R"(,"anchor":{"source":"BUNDLED"})", false, {"`sha256`"}},
      {R"(,"anchor":[null,null])", false, {"invalid type"}},
      {R"(,"parent_index":18446744073709551615,"relation":{"COUNTER":null})", true, {}},
      {R"(,"parent_index":-1)", false, {"parent_index"}},
      {R"(,"parent_index":1.5)", false, {"parent_index"}},
      {R"(,"parent_index":"1")", false, {"parent_index"}},
      {R"(,"relation":null)", false, {"relation"}},
      {R"(,"relation":"SIDEWAYS")", false, {"`PARALLEL`, `COUNTER`, `SERIAL_REVISION`"}},
      {R"(,"warnings":null)", false, {"invalid type"}},
      {R"(,"warnings":[{"code":{"MACRO_CONTENT":null}}])", false, {"warnings[0]"}},
      {R"(,"warnings":[{"code":"NEW_CODE"}])", false, {"`NEW_CODE`"}},
      {R"(,"x":[1,{"y":"z"}],"assurance":"FULL")", true, {}},
      {R"(,"x":[1,{"y":"z"})", false, {}},
  };
  for (const auto& c : cases) {
    auto got = read_signature(signature_with(c.extra));
    if (c.ok) {
      EXPECT_TRUE(got) << c.extra << ": " << error_of(got.error());
      continue;
    }
    ASSERT_FALSE(got) << c.extra;
    for (const auto& w : c.words) EXPECT_NE(error_of(got.error()).find(w), std::string::npos) << c.extra << ": " << error_of(got.error());
  }
  // Read by position, the fifth element is the status, the sixth poe_unix and the seventh the
  // anchor, itself in array form. The values checked below therefore show that no element slipped
  // into its neighbour's place.
  auto ts = read_signature(signature_with(R"(,"timestamp":["g","1.2",true,false,"BROKEN",-7,["ab","USER_ADDED"]])"));
  ASSERT_TRUE(ts);
  // Both the timestamp and its anchor are optional, so each is asserted before it is dereferenced.
  ASSERT_TRUE(ts->timestamp);
  EXPECT_EQ(ts->timestamp->status, v::TimestampStatus::Broken);
  EXPECT_EQ(ts->timestamp->poe_unix, -7);
  ASSERT_TRUE(ts->timestamp->anchor);
  EXPECT_EQ(ts->timestamp->anchor->source, dravik_qes_core::trust::AnchorSource::UserAdded);
  // A signature has no array form.
  auto array = read_all(R"(["Approval"])", [](j::Cursor& c) { return v::deserialize_signature_report(c); });
  // The array is refused as a type and the message names the record, unlike the nested records
  // above, which take both forms.
  ASSERT_FALSE(array);
  EXPECT_NE(array.error().message.find("struct SignatureReport"), std::string::npos);
}

j::Read<v::ProcessState> read_state(std::string_view text) {
  return read_all(text, [](j::Cursor& c) { return v::deserialize_process_state(c); });
}

TEST(WireProcessState, ReadsBothFormsAndRefusesWhatItDoesNotName) {
  struct Case {
    std::string text;
    bool ok;
    std::vector<std::string> words;
  };
  // The keys stand in the order that the array form follows, so this object and
  // [true,false,true,false,true] describe the same state.
  const std::string flags = R"({"online_eligible":true,"ca_online_eligible":false,"tsa_online_eligible":true,"qualified":false,"timestamp_poe":true})";
  // Only `signatures` is required in the object form: overall_floor may be missing or null, but
  // the array form needs both elements. Unlike a signature object, this record and its inner
  // states refuse a key they do not know, and the refusal lists the known ones.
  const std::vector<Case> cases = {
      {R"({"overall_floor":null,"signatures":[]})", true, {}},
      {R"({"signatures":[)" + flags + "]}", true, {}},
      {R"({"signatures":[[true,false,true,false,true]],"overall_floor":{"GECERSIZ":null}})", true, {}},
      {R"(["DOGRULANAMADI",[[true,false,true,false,true]]])", true, {}},
      {R"({"overall_floor":"GECERLI"})", false, {"`signatures`"}},
      {R"({"signatures":[],"extra":1})", false, {"`extra`", "`overall_floor`"}},
      {R"({"signatures":[],"signatures":[]})", false, {"duplicate field `signatures`"}},
      {R"({"signatures":null})", false, {"invalid type"}},
      {R"({"signatures":{}})", false, {"invalid type"}},
      {R"({"overall_floor":"VALID","signatures":[]})", false, {"`VALID`"}},
      {R"(["GECERLI"])", false, {"struct ProcessState", "2"}},
      {R"(3)", false, {"struct ProcessState"}},
      {R"({"signatures":[[true,false,true,false]]})", false, {"struct SignatureState", "5"}},
      {R"({"signatures":[[true,false,true,false,true,true]]})", false, {"fewer elements"}},
      {R"({"signatures":[{"online_eligible":true,"ca_online_eligible":false,"tsa_online_eligible":true,"qualified":false}]})", false, {"`timestamp_poe`"}},
      {R"({"signatures":[{"online_eligible":null,"ca_online_eligible":false,"tsa_online_eligible":true,"qualified":false,"timestamp_poe":true}]})", false, {"online_eligible", "invalid type"}},
      {R"({"signatures":[{"online_eligible":true,"ca_online_eligible":false,"tsa_online_eligible":true,"qualified":false,"timestamp_poe":true,"poe":1}]})", false, {"`poe`", "`timestamp_poe`"}},
  };
  for (const auto& c : cases) {
    auto got = read_state(c.text);
    if (c.ok) {
      EXPECT_TRUE(got) << c.text << ": " << error_of(got.error());
      continue;
    }
    ASSERT_FALSE(got) << c.text;
    for (const auto& w : c.words) EXPECT_NE(error_of(got.error()).find(w), std::string::npos) << c.text << ": " << error_of(got.error());
  }
  // The second entry is an object with every flag the opposite of the first, which is an array.
  // Both forms may thus be mixed within one list.
  auto array = read_state(R"(["DOGRULANAMADI",[[true,false,true,false,true],{"timestamp_poe":false,"qualified":true,"tsa_online_eligible":false,"ca_online_eligible":true,"online_eligible":false}]])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->overall_floor, v::VerdictTr::Dogrulanamadi);
  // The size is asserted, not merely expected, because the lines below index both entries.
  ASSERT_EQ(array->signatures.size(), 2u);
  EXPECT_TRUE(array->signatures[0].online_eligible && array->signatures[0].tsa_online_eligible && array->signatures[0].timestamp_poe);
  EXPECT_FALSE(array->signatures[0].ca_online_eligible || array->signatures[0].qualified);
  EXPECT_TRUE(array->signatures[1].qualified && array->signatures[1].ca_online_eligible);
  EXPECT_FALSE(array->signatures[1].online_eligible || array->signatures[1].timestamp_poe);
}

TEST(WireProcessState, WrittenStateReadsBackForEveryFlagMix) {
  v::ProcessState state;
  state.overall_floor = v::VerdictTr::Gecersiz;
  // Counting from 0 to 31 gives every mix of five flags, one bit for each. For m = 5, binary
  // 00101, online_eligible and tsa_online_eligible are true and the other three false. The flags
  // are filled by position here and checked by name below, so a change in the order of the members
  // shows up.
  for (unsigned m = 0; m < 32; ++m) {
    state.signatures.push_back({(m & 1) != 0, (m & 2) != 0, (m & 4) != 0, (m & 8) != 0, (m & 16) != 0});
  }
  std::string out;
  j::TextWriter w(out);
  // serialize_process_state writes a "state" member and not a whole value, so the caller has to
  // open and close the object around it.
  w.begin_object();
  v::serialize_process_state(w, state);
  w.end_object();
  // rfind with position 0 can match only at the very start, so this is a prefix test. It pins the
  // key order and the first entry, where m is 0 and every flag is false.
  ASSERT_EQ(out.rfind(R"({"state":{"overall_floor":"GECERSIZ","signatures":[{"online_eligible":false,"ca_online_eligible":false,"tsa_online_eligible":false,"qualified":false,"timestamp_poe":false},)", 0), 0u) << out;
  // Cuts the bare state out of its wrapper, since the reader takes no "state" key. The opening
  // {"state": is 9 characters, and a length of size - 10 also leaves out the final brace.
  const std::string inner = out.substr(9, out.size() - 10);
  auto back = read_state(inner);
  ASSERT_TRUE(back) << error_of(back.error());
  EXPECT_EQ(back->overall_floor, state.overall_floor);
  ASSERT_EQ(back->signatures.size(), 32u);
  for (unsigned m = 0; m < 32; ++m) {
    const auto& s = back->signatures[m];
    EXPECT_EQ(s.online_eligible, (m & 1) != 0);
    EXPECT_EQ(s.ca_online_eligible, (m & 2) != 0);
    EXPECT_EQ(s.tsa_online_eligible, (m & 4) != 0);
    EXPECT_EQ(s.qualified, (m & 8) != 0);
    EXPECT_EQ(s.timestamp_poe, (m & 16) != 0);
  }
  std::string none;
  j::TextWriter wn(none);
  wn.begin_object();
  // An empty state still writes both members, null and an empty array, so that the required
  // `signatures` is there when it is read back.
  v::serialize_process_state(wn, v::ProcessState{});
  wn.end_object();
  EXPECT_EQ(none, R"({"state":{"overall_floor":null,"signatures":[]}})");
}

// Reports are compared through their written text, so a difference that the writer does not write
// goes unnoticed.
std::string report_text(const v::VerifyReport& r) { return v::verify_report_text(r); }

// The two layers mean different things: the outer one says whether the read succeeded, the inner
// one whether there were rows at all. The text null succeeds with no value, while [] is accepted
// as a list.
j::Read<std::optional<std::vector<v::BulkVerifyEntry>>> read_rows(std::string_view text) {
  return read_all(text, [](j::Cursor& c) { return v::deserialize_bulk_verify_entry(c); });
}

TEST(WireBulkRows, RowsReadAsWrittenAndRefuseWhatTheyMust) {
  const std::string report = R"({"signature_count":0,"signatures":[],"note":null,"assurance":"NOT_PASSING"})";
  struct Case {
    std::string text;
    bool ok;
    std::vector<std::string> words;
  };
  // The row's verdict is free text, so "ANY TEXT" passes, but its assurance is an enumeration and
  // "full" is refused. An object may leave out the note and may carry unknown keys; the array form
  // needs all 6 elements. A repeated key is reported even when other required keys are missing
  // too.
  const std::vector<Case> cases = {
      {"null", true, {}},
      {"[]", true, {}},
      {R"([{"file_name":"a","verdict":"ANY TEXT","signature_count":0,"assurance":"FULL","report":)" + report + "}]", true, {}},
      {R"([{"file_name":"a","verdict":"YOK","signature_count":0,"assurance":"FULL","note":null,"report":)" + report + R"(,"later":{"x":[1]}}])", true, {}},
      {R"([["a","YOK",0,"FULL",null,)" + report + "]]", true, {}},
      {R"([["a","YOK",0,"FULL",null]])", false, {"struct BulkVerifyEntry", "6"}},
      {R"([{"file_name":"a","verdict":"YOK","signature_count":-1,"assurance":"FULL","report":)" + report + "}]", false, {"[0].signature_count", "invalid value"}},
      {R"([{"file_name":"a","verdict":"YOK","signature_count":0,"assurance":"full","report":)" + report + "}]", false, {"`full`"}},
      {R"([{"file_name":"a","verdict":"YOK","signature_count":0,"assurance":"FULL"}])", false, {"`report`"}},
      {R"([{"file_name":"a","file_name":"b"}])", false, {"duplicate field `file_name`"}},
      {R"([{"file_name":1,"verdict":"YOK","signature_count":0,"assurance":"FULL","report":)" + report + "}]", false, {"file_name"}},
      {R"({"file_name":"a"})", false, {"invalid type"}},
      {R"("rows")", false, {"invalid type"}},
  };
  for (const auto& c : cases) {
    auto got = read_rows(c.text);
    if (c.ok) {
      EXPECT_TRUE(got) << c.text << ": " << error_of(got.error());
      continue;
    }
    ASSERT_FALSE(got) << c.text;
    for (const auto& w : c.words) EXPECT_NE(error_of(got.error()).find(w), std::string::npos) << c.text << ": " << error_of(got.error());
  }
  auto none = read_rows("null");
  ASSERT_TRUE(none);
  // The read succeeded, yet it holds no list: null is an answer here and not an error.
  EXPECT_FALSE(none->has_value());

  dravik_test::RandomReports random(31);
  std::vector<v::BulkVerifyEntry> rows;
  for (int i = 0; i < 40; ++i) {
    v::BulkVerifyEntry row;
    row.file_name = random.text();
    row.verdict = random.text();
    row.signature_count = random.any_u64();
    row.assurance = random.pick<v::Assurance>();
    row.note = random.maybe_text();
    row.report = random.report();
    // Set to something other than the Absent expected after reading back, so a fingerprint that
    // travelled with the row would be noticed.
    row.fingerprint.state = v::BulkFingerprint::State::File;
    rows.push_back(std::move(row));
  }
  std::string out;
  j::TextWriter w(out);
  w.begin_object();
  // Writes the member "edefter" into an object that is already open, so begin_object and
  // end_object belong to the caller.
  v::serialize_edefter_field(w, rows);
  w.end_object();
  // The opening {"edefter": is 11 characters, and a length of size - 12 drops the final brace as
  // well, which leaves just the array for the reader.
  auto back = read_rows(out.substr(11, out.size() - 12));
  ASSERT_TRUE(back) << error_of(back.error());
  ASSERT_TRUE(back->has_value());
  ASSERT_EQ((*back)->size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& a = rows[i];
    // The first star opens the read result and the second the optional list inside it; both were
    // asserted above.
    const auto& b = (**back)[i];
    EXPECT_EQ(a.file_name, b.file_name);
    EXPECT_EQ(a.verdict, b.verdict);
    EXPECT_EQ(a.signature_count, b.signature_count);
    EXPECT_EQ(a.assurance, b.assurance);
    EXPECT_EQ(a.note, b.note);
    EXPECT_EQ(report_text(a.report), report_text(b.report));
    // The fingerprint stays in memory.
    EXPECT_EQ(b.fingerprint.state, v::BulkFingerprint::State::Absent);
  }
  EXPECT_EQ(out.find("fingerprint"), std::string::npos);
  std::string null_field;
  j::TextWriter wn(null_field);
  wn.begin_object();
  // Without rows the key is still written, with null as its value.
  v::serialize_edefter_field(wn, std::nullopt);
  wn.end_object();
  EXPECT_EQ(null_field, R"({"edefter":null})");
}

TEST(WireBulkRows, FolderReplyAndKeyOrdersSeenByPython) {
  EXPECT_EQ(v::serialize_folder_result(std::nullopt), "null");
  v::FolderVerifyResult empty{.dir_name = "Belgeler", .entries = {}, .online_pending = false, .online_notice = true};
  EXPECT_EQ(v::serialize_folder_result(empty),
            R"({"dir_name":"Belgeler","entries":[],"online_pending":false,"online_notice":true})");

  // The quotes in the name have to be escaped, otherwise the Python parser below could not read
  // the text.
  v::FolderVerifyResult folder{.dir_name = "Klasör \"x\"", .entries = {}, .online_pending = true, .online_notice = false};
  v::BulkVerifyEntry row;
  row.file_name = "a.pdf";
  row.verdict = "GECERLI";
  row.signature_count = 1;
  row.report.signature_count = 1;
  folder.entries.push_back(row);
  const std::string text = v::serialize_folder_result(folder);
  // The hook sees each object as a list of pairs, before a dictionary could hide a repeated key.
  // It stops on duplicates and keeps the order of the keys under __keys__, which the script prints
  // for the folder and for its first row.
  const std::string script = R"(
import json, sys
def pairs(p):
    keys = [k for k, _ in p]
    assert len(keys) == len(set(keys)), keys
    return {"__keys__": keys, **dict(p)}
v = json.loads(sys.stdin.read(), object_pairs_hook=pairs)
print(json.dumps([v["__keys__"], v["entries"][0]["__keys__"]]))
)";
  auto py = dravik_test::run_command({"python3", "-c", script}, text);
  // A failed assert or a parse error in the script ends Python with a nonzero code. This test
  // needs python3 to be available where it runs.
  ASSERT_EQ(py.exit_code, 0) << py.out;
  // The blanks after commas come from Python's json.dumps and the newline from print; neither is
  // part of the text under test.
  EXPECT_EQ(py.out,
            R"([["dir_name", "entries", "online_pending", "online_notice"], ["file_name", "verdict", "signature_count", "assurance", "note", "report"]])"
            "\n");
  EXPECT_NE(text.find(R"("note":null,"report":{)"), std::string::npos) << text;
}

j::Read<std::optional<online::OnlineConfig>> read_config(std::string_view text) {
  return read_all(text, [](j::Cursor& c) { return online::deserialize_online_config(c); });
}

TEST(WireOnlineConfig, ReadsAndRefuses) {
  struct Case {
    std::string text;
    bool ok;
    std::vector<std::string> words;
  };
  // null stands for no configuration. In an object run_budget_ms may be missing or null, but the
  // array form needs all 3 elements. The budget is unsigned and goes up to 2^64-1, while now_unix
  // is signed, so -5 is valid there and -1 is not valid as a budget. An unknown key is refused.
  const std::vector<Case> cases = {
      {"null", true, {}},
      {R"({"now_unix":-5,"crl_first":true})", true, {}},
      {R"({"now_unix":1,"run_budget_ms":null,"crl_first":false})", true, {}},
      {R"([1,18446744073709551615,false])", true, {}},
      {R"([1,null,false])", true, {}},
      {R"([1,null])", false, {"struct OnlineConfig", "3"}},
      {R"({"now_unix":null,"crl_first":true})", false, {"now_unix", "invalid type"}},
      {R"({"crl_first":true})", false, {"`now_unix`"}},
      {R"({"now_unix":1})", false, {"`crl_first`"}},
      {R"({"now_unix":1,"crl_first":true,"x":0})", false, {"unknown field `x`"}},
      {R"({"now_unix":1,"crl_first":true,"crl_first":true})", false, {"duplicate field `crl_first`"}},
      {R"({"now_unix":1,"run_budget_ms":-1,"crl_first":true})", false, {"run_budget_ms", "invalid value"}},
      {R"({"now_unix":1.0,"crl_first":true})", false, {"now_unix"}},
      {R"("online")", false, {"struct OnlineConfig"}},
  };
  for (const auto& c : cases) {
    auto got = read_config(c.text);
    if (c.ok) {
      EXPECT_TRUE(got) << c.text << ": " << error_of(got.error());
      continue;
    }
    ASSERT_FALSE(got) << c.text;
    for (const auto& w : c.words) EXPECT_NE(error_of(got.error()).find(w), std::string::npos) << c.text << ": " << error_of(got.error());
  }
  auto missing_budget = read_config(R"({"now_unix":-5,"crl_first":true})");
  // The right side is evaluated only if the read succeeded, so has_value() is not reached through
  // a failed result.
  ASSERT_TRUE(missing_budget && missing_budget->has_value());
  EXPECT_EQ((*missing_budget)->now_unix, -5);
  EXPECT_FALSE((*missing_budget)->run_budget_ms.has_value());
  EXPECT_TRUE((*missing_budget)->crl_first);
  // The limits of both number types must survive writing and reading. The last entry has a budget
  // of 0, which has to come back as 0 and not as a missing budget.
  for (const online::OnlineConfig& config :
       {online::OnlineConfig{INT64_MIN, std::nullopt, true}, online::OnlineConfig{INT64_MAX, UINT64_MAX, false},
        online::OnlineConfig{0, 0, true}}) {
    std::string out;
    j::TextWriter w(out);
    // This writer produces the whole object itself, so no begin_object or end_object goes around
    // it, and the text can be handed to the reader uncut.
    online::serialize_online_config(w, config);
    auto back = read_config(out);
    ASSERT_TRUE(back && back->has_value()) << out;
    EXPECT_EQ(**back, config);
  }
  std::string out;
  j::TextWriter w(out);
  online::serialize_online_config(w, online::OnlineConfig{7, std::nullopt, false});
  // The exact text pins the key order, which is also the order of the array form, and shows that a
  // missing budget is written as null and not left out.
  EXPECT_EQ(out, R"({"now_unix":7,"run_budget_ms":null,"crl_first":false})");
}

}  // namespace
