// The child's result read back: refusals of the whole frame, the merge of the per-signature flags, and 500
// random results that read back equal, also after every record is rewritten into its other accepted forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/strict.h"
#include "json/text_writer.h"
#include "support/random_report.h"
#include "verify_child/python_run.h"
#include "verify/report_json.h"
#include "verify_child/wire_verified.h"

namespace {
namespace vc = dravik_zozo_derez::verify_child;
namespace v = dravik_qes_core::verify;
namespace j = dravik_qes_core::json;

// The timestamp is optional here because the state flag timestamp_poe is accepted only for a
// signature that has one; tests need both sorts.
v::SignatureReport plain_signature(bool with_timestamp) {
  v::SignatureReport s;
  s.serial_masked = "1**2";
  if (with_timestamp) {
    v::TimestampInfo t;
    t.gen_time = "20261217120000Z";
    t.policy_oid = "1.2.3";
    s.timestamp = t;
  }
  return s;
}

// Gives a result that passes the later checks as it stands: one state per signature, a matching
// signature_count and no proof flag set. Even indices carry a timestamp and odd ones do not, which
// the tests below rely on when they set timestamp_poe. Each test then spoils or fills in just the
// part it is about.
vc::WireVerified result_with(std::size_t signatures) {
  vc::WireVerified w;
  for (std::size_t i = 0; i < signatures; ++i) {
    w.report.signatures.push_back(plain_signature(i % 2 == 0));
    w.state.signatures.push_back(v::SignatureState{});
  }
  w.report.signature_count = signatures;
  return w;
}

// Changes the first occurrence only. A text that is not found fails the test, so a refusal case
// cannot run unnoticed on the unchanged good result. The check is an EXPECT because gtest's ASSERT
// macros need a function returning void.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(WireVerified, RefusalsOfTheWholeResult) {
  const std::string good = vc::serialize_wire_verified(result_with(3));
  // The unchanged text has to be accepted first; otherwise the refusals below could come from
  // something other than the change made in each case.
  ASSERT_TRUE(vc::read_wire_verified(11, good).has_value()) << good;
  // The serialized tail of the state, down to its closing brackets. The report has a "signatures"
  // key as well, so the search text spells out the flags to hit the list in the state. It depends
  // on the writer's key order, which the next line checks before any case uses it.
  const std::string state3 = R"("signatures":[{"online_eligible":false,"ca_online_eligible":false,"tsa_online_eligible":false,"qualified":false,"timestamp_poe":false},{"online_eligible":false,"ca_online_eligible":false,"tsa_online_eligible":false,"qualified":false,"timestamp_poe":false},{"online_eligible":false,"ca_online_eligible":false,"tsa_online_eligible":false,"qualified":false,"timestamp_poe":false}]})";
  ASSERT_NE(good.find(state3), std::string::npos) << good;

  struct Case {
    std::string name;
    std::string text;
    std::string parse_words;  // in the reader's error; empty when the text reads and a later check refuses
  };
  // The three eyp results are built as objects and serialized, since each is well-formed JSON that
  // the reader takes. What is wrong lies between the fields: the verdict beside the view must be
  // repeated inside its JSON, so INVALID beside "VALID", a missing member and a view that is an
  // array are all left to the later check.
  vc::WireVerified eyp_mismatch = result_with(0);
  eyp_mismatch.eyp = v::eyp::EypView{v::SimpleVerdict::Invalid, nlohmann::json::parse(R"({"verdict":"VALID"})")};
  vc::WireVerified eyp_no_member = result_with(0);
  eyp_no_member.eyp = v::eyp::EypView{v::SimpleVerdict::Valid, nlohmann::json::parse(R"({"zozo":null})")};
  vc::WireVerified eyp_not_object = result_with(0);
  eyp_not_object.eyp = v::eyp::EypView{v::SimpleVerdict::Valid, nlohmann::json::parse(R"(["VALID"])")};
  vc::WireVerified proof_without_timestamp = result_with(2);
  proof_without_timestamp.state.signatures[1].timestamp_poe = true;  // signature 1 has no timestamp
  // In the first case the second state is written as an array of five flags, a form the reader
  // accepts. The text therefore parses, and the refusal comes from the count: three signatures
  // against two states. In "short array" the outer record is itself an array, with two elements
  // where the reader wants five.
  const std::vector<Case> cases = {
      {"3 signatures, 2 states",
       replaced(good, state3, R"("signatures":[{"online_eligible":false,"ca_online_eligible":false,"tsa_online_eligible":false,"qualified":false,"timestamp_poe":false},[false,false,false,false,false]]})"),
       ""},
      {"eyp verdict differs", vc::serialize_wire_verified(eyp_mismatch), ""},
      {"eyp json without verdict", vc::serialize_wire_verified(eyp_no_member), ""},
      {"eyp json not an object", vc::serialize_wire_verified(eyp_not_object), ""},
      {"proof without timestamp", vc::serialize_wire_verified(proof_without_timestamp), ""},
      {"unknown key", replaced(good, R"("edefter":null)", R"("edefter":null,"extra":1)"), "unknown field `extra`"},
      {"trailing data", good + " {}", "trailing"},
      {"repeated key", replaced(good, R"("udf":null,)", R"("udf":null,"udf":null,)"), "duplicate field `udf`"},
      {"no state", replaced(good, R"(,"state":)", R"(,"x_state":)"), "unknown field `x_state`"},
      {"not an object", "7", "struct WireVerified"},
      {"short array", R"([{"signature_count":0,"signatures":[]},{"signatures":[]}])", "struct WireVerified with 5 elements"},
      {"bad eyp", replaced(good, R"("eyp":null)", R"("eyp":{"verdict":"VALID","json":{},"x":1})"), "eyp"},
      {"bad eyp array", replaced(good, R"("eyp":null)", R"("eyp":["VALID",{},1])"), "eyp"},
      {"bad edefter", replaced(good, R"("edefter":null)", R"("edefter":{})"), "edefter"},
      {"bad udf", replaced(good, R"("udf":null)", R"("udf":[])"), "udf"},
  };
  for (const auto& c : cases) {
    auto parsed = vc::parse_wire_verified(c.text);
    // Refusal happens at one of two stages, and the case says which. With empty parse_words the
    // parse must succeed and wire_verified_refusal must object; otherwise the parse itself must
    // fail and name the cause. Checking the stage keeps a case from passing for the wrong reason,
    // such as a typing slip in its JSON.
    if (c.parse_words.empty()) {
      ASSERT_TRUE(parsed) << c.name << ": " << j::read_error_text(parsed.error());
      EXPECT_TRUE(vc::wire_verified_refusal(*parsed).has_value()) << c.name;
    } else {
      ASSERT_FALSE(parsed) << c.name;
      EXPECT_NE(j::read_error_text(parsed.error()).find(c.parse_words), std::string::npos)
          << c.name << ": " << j::read_error_text(parsed.error());
    }
    // Whichever stage objects, the entry point that joins both must return nothing.
    EXPECT_FALSE(vc::read_wire_verified(11, c.text).has_value()) << c.name;
  }
  // The right payload in a frame of another kind.
  EXPECT_FALSE(vc::read_wire_verified(12, good).has_value());
  EXPECT_FALSE(vc::read_wire_verified(10, good).has_value());
  // A view that repeats its verdict is taken.
  vc::WireVerified eyp_ok = result_with(0);
  // The verdict stands after another member and that member is null: neither the position nor
  // extra members matter, as long as the repeated verdict agrees.
  eyp_ok.eyp = v::eyp::EypView{v::SimpleVerdict::Indeterminate, nlohmann::json::parse(R"({"zozo":null,"verdict":"INDETERMINATE"})")};
  auto with_view = vc::read_wire_verified(11, vc::serialize_wire_verified(eyp_ok));
  ASSERT_TRUE(with_view.has_value());
  ASSERT_TRUE(with_view->eyp.has_value());
  EXPECT_EQ(with_view->eyp->verdict, v::SimpleVerdict::Indeterminate);
  EXPECT_EQ(with_view->eyp->json, eyp_ok.eyp->json);
  // Absent views may also be missing altogether.
  auto minimal = vc::read_wire_verified(
      11, R"({"state":{"signatures":[]},"report":{"signature_count":0,"signatures":[]}})");
  ASSERT_TRUE(minimal.has_value());
  EXPECT_FALSE(minimal->eyp || minimal->udf || minimal->edefter);
}

TEST(WireVerified, TheFlagsOfTheStateSitOnTheMatchingSignatures) {
  vc::WireVerified w = result_with(4);
  w.state.overall_floor = v::VerdictTr::Dogrulanamadi;
  // The rows differ from one another, so flags put on the wrong signature show up. The last flag
  // in a row is timestamp_poe; it is set only for signature 0, which has a timestamp. Row 3 sets
  // the other four flags and leaves this one false, because index 3 has no timestamp and a proof
  // there would refuse the whole result.
  w.state.signatures = {{true, false, false, true, true},
                        {false, true, false, false, false},
                        {false, false, true, false, false},
                        {true, true, true, true, false}};
  auto got = vc::read_wire_verified(11, vc::serialize_wire_verified(w));
  ASSERT_TRUE(got.has_value());
  // The floor travels in the state too and is merged into the report, as the signature flags are.
  EXPECT_EQ(got->report.overall_floor, v::VerdictTr::Dogrulanamadi);
  ASSERT_EQ(got->report.signatures.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& s = got->report.signatures[i];
    const auto& state = w.state.signatures[i];
    EXPECT_EQ(s.online_eligible, state.online_eligible) << i;
    EXPECT_EQ(s.ca_online_eligible, state.ca_online_eligible) << i;
    EXPECT_EQ(s.tsa_online_eligible, state.tsa_online_eligible) << i;
    EXPECT_EQ(s.qualified, state.qualified) << i;
    EXPECT_EQ(s.timestamp.has_value(), i % 2 == 0) << i;
    // timestamp_poe has no field of its own on the signature: it becomes tsa_revocation_confirmed
    // inside the timestamp. Signatures 0 and 2 reach this check, one with the flag set and one
    // without.
    if (s.timestamp) {
      EXPECT_EQ(s.timestamp->tsa_revocation_confirmed, state.timestamp_poe) << i;
    }
  }
  // The flags are carried beside the report, never in its JSON.
  EXPECT_EQ(v::verify_report_text(got->report).find("qualified"), std::string::npos);
  // The child writes what the parent merged back, so the state of the read result is the one written.
  EXPECT_EQ(v::signature_summaries(got->report).signatures.size(), 4u);
  EXPECT_TRUE(v::signature_summaries(got->report).signatures[0].timestamp_poe);
}

// Rewrites a result into the other forms the readers take: every record with an array form as that array,
// each "value" before its "kind", names of enumerations as single-key objects (null from the text path,
// an empty object where the reader holds the value first).
constexpr const char* kRewrite = R"PY(
import json, sys

def name(x, held=False):
    return x if x is None else {x: ({} if held else None)}

def anchor(a):
    return None if a is None else [a["sha256"], name(a.get("source"))]

def timestamp(t):
    if t is None: return None
    return [t["gen_time"], t["policy_oid"], t["imprint_binds_signature"], t["imprint_algorithm_supported"],
            name(t["status"]), t.get("poe_unix"), anchor(t.get("anchor"))]

def warning(w):
    fields = [k for k in w if k not in ("code", "message_tr")]
    return [w["code"]] + [name(w[k], True) if k == "sniffed" else w[k] for k in fields]

NAMED = ("kind", "verdict", "assurance", "indication", "sub_indication", "level", "class", "post_sign_revision",
         "revocation_status", "relation")
HELD = ("revocation_source", "revocation_unchecked_reason")

def signature(s):
    out = {}
    for k, x in s.items():
        if k in NAMED: out[k] = name(x)
        elif k in HELD: out[k] = name(x, True)
        elif k == "anchor": out[k] = anchor(x)
        elif k == "timestamp": out[k] = timestamp(x)
        elif k == "content":
            out[k] = None if x is None else [x["declared_mime"], name(x["sniffed_type"]), x["mime_match"]]
        elif k == "ca_revocation": out[k] = None if x is None else [name(x["status"]), x["subject_cn"]]
        elif k == "revocation_ignored": out[k] = [x["crl"], x["ocsp"]]
        elif k == "warnings": out[k] = [warning(w) for w in x]
        else: out[k] = x
    # Keys in reverse order: the reader takes any order.
    return dict(reversed(list(out.items())))

def report(r):
    return [r["signature_count"], [signature(s) for s in r["signatures"]], r["note"], name(r["assurance"]),
            r.get("unverifiable", False), name(r.get("overall"))]

def state(st):
    return [name(st["overall_floor"]), [[s[k] for k in ("online_eligible", "ca_online_eligible",
            "tsa_online_eligible", "qualified", "timestamp_poe")] for s in st["signatures"]]]

def row(e):
    return [e["file_name"], e["verdict"], e["signature_count"], name(e["assurance"]), e["note"], report(e["report"])]

def tagged(x):
    if isinstance(x, dict):
        items = [(k, tagged(v)) for k, v in x.items()]
        if [k for k, _ in items] == ["kind", "value"]:
            items.reverse()
        return dict(items)
    if isinstance(x, list):
        return [tagged(v) for v in x]
    return x

for line in sys.stdin:
    w = json.loads(line)
    eyp = w["eyp"]
    out = [report(w["report"]), state(w["state"]),
           None if eyp is None else [name(eyp["verdict"]), eyp["json"]],
           tagged(w["udf"]),
           None if w["edefter"] is None else [row(e) for e in w["edefter"]]]
    print(json.dumps(out, ensure_ascii=False))
)PY";

TEST(WireVerified, FiveHundredRandomResultsReadBackEqualInEveryForm) {
  dravik_test::RandomReports random(0x31);
  std::vector<std::string> texts;
  for (int i = 0; i < 500; ++i) {
    vc::WireVerified w;
    w.report = random.report();
    // The state has to fit the report just drawn, with one entry per signature and proofs only
    // where a timestamp exists; a mismatch would be refused on reading and fail the round trip.
    w.state = random.state_for(w.report);
    switch (random.below(3)) {
      case 0: {
        const auto verdict = random.pick<v::SimpleVerdict>();
        nlohmann::json json = nlohmann::json::object();
        // The view must repeat the verdict chosen above, or the read would refuse it.
        json["verdict"] = std::string(v::enum_name(verdict));
        json["paket"] = random.text();
        w.eyp = v::eyp::EypView{verdict, std::move(json)};
        break;
      }
      case 1: {
        std::vector<v::BulkVerifyEntry> rows;
        // With n = 0 the list is present but empty. It has to come back as a list and not as an
        // absent one, which the text comparison would notice as [] against null.
        const auto n = random.below(3);
        for (std::uint64_t r = 0; r < n; ++r) {
          v::BulkVerifyEntry row;
          row.file_name = random.text();
          row.verdict = random.text();
          // Drawn independently of row.report, so reading must not tie a row's count to the
          // signatures in its report. It also sends large 64-bit values through the text.
          row.signature_count = random.any_u64();
          row.assurance = random.pick<v::Assurance>();
          row.note = random.maybe_text();
          row.report = random.report(2);
          rows.push_back(std::move(row));
        }
        w.edefter = std::move(rows);
        break;
      }
      default: break;
    }
    const std::string text = vc::serialize_wire_verified(w);
    auto back = vc::read_wire_verified(11, text);
    ASSERT_TRUE(back.has_value()) << j::read_error_text(vc::parse_wire_verified(text).error()) << "\n" << text;
    // What the parent read, written again, is what the child wrote (the flags come back through the state).
    back->state = v::signature_summaries(back->report);
    // Equality is judged on the serialized text, which covers the fields without comparing them
    // one by one. The state must be rebuilt first: the read moved its flags onto the signatures,
    // and the writer takes them from the state.
    EXPECT_EQ(vc::serialize_wire_verified(*back), text);
    texts.push_back(text);
  }
  // One result per line is enough to keep them apart, because JSON escapes line breaks inside
  // strings. The script handles the whole batch in a single process, and Python's integers hold
  // the 64-bit counts without rounding.
  std::string input;
  for (const auto& t : texts) input += t + "\n";
  auto py = verify_child_test::run_python(kRewrite, input);
  ASSERT_EQ(py.exit_code, 0) << py.out.substr(0, 2000);
  std::size_t at = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Output line i belongs to texts[i], since the script prints one line per input line in order.
    // A missing line break means it returned fewer results than it was sent.
    const std::size_t end = py.out.find('\n', at);
    ASSERT_NE(end, std::string::npos) << i;
    const std::string rewritten = py.out.substr(at, end - at);
    at = end + 1;
    // The outer record now arrives as the array report, state, eyp, udf, edefter, with nested
    // records rewritten too.
    auto back = vc::read_wire_verified(11, rewritten);
    ASSERT_TRUE(back.has_value()) << j::read_error_text(vc::parse_wire_verified(rewritten).error()) << "\n" << rewritten;
    back->state = v::signature_summaries(back->report);
    // Compared with the first text, not with the rewritten one: different accepted forms must lead
    // to the same result, and the writer has a single form for it.
    EXPECT_EQ(vc::serialize_wire_verified(*back), texts[i]) << rewritten;
  }
}

}  // namespace
