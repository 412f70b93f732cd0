// How the parents read their children: the list and flags blocks, the probe result line, and the bounded waits.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "kit/lateness.h"
#include "pkcs11/probe.h"
#include "pkcs11/record_json.h"
#include "support/temp_dir.h"
#include "worker/cert_list_child.h"
#include "worker/token_flags_child.h"

namespace {

using namespace dravik_qes_core::pkcs11;
using namespace dravik_qes_core::child;
using namespace dravik_qes_core::worker;
namespace pkcs11 = dravik_qes_core::pkcs11;
using namespace std::chrono_literals;

// The tag fills the whole thumbprint and the second DER byte, so two tags give two different
// certificates. The same tag with another slot gives the same certificate seen elsewhere:
// cert('b', 1) and cert('b', 7) differ only in slot_id, which the probe test needs for its
// duplicate.
pkcs11::CertInfo cert(char tag, std::uint64_t slot = 1) {
  pkcs11::CertInfo c;
  c.thumbprint = std::string(64, tag);
  c.subject = "CN=X";
  c.issuer = "CN=X";
  c.valid_from = "2026-01-01T00:00:00Z";
  c.valid_to = "2027-01-01T00:00:00Z";
  c.der = {0x30, static_cast<std::uint8_t>(tag)};
  c.slot_id = slot;
  c.token.label = "Kart";
  return c;
}

// Uses the real writer, so the reader is tested on the format the children print and not on a
// hand-made copy of it.
std::string list_json(const std::vector<pkcs11::CertInfo>& certs) {
  std::string out;
  (void)pkcs11::write_cert_list_json(certs, pkcs11::string_sink(out));
  return out;
}

// The JSON sits directly between the markers, and the line feed comes after the end marker,
// outside the text that gets parsed.
std::string block(const std::string& json) { return "<<DRAVIK_LIST_JSON_BEGIN>>" + json + "<<DRAVIK_LIST_JSON_END>>\n"; }

// Each case is the finished output of a list child, with empty stderr and no signal. A readable,
// non-empty list wins over the exit code; without a list, the module-loaded marker decides between
// ListFailed and Failed.
TEST(ListChildOutput, MarkersAndExitCodes) {
  const std::string loaded = "<<DRAVIK_MODULE_LOADED>>";
  const std::string one = list_json({cert('a')});
  struct Case {
    std::string name;
    std::string out;
    std::optional<int> code;
    // Index into the outcome's variant, so reordering its alternatives breaks this table. No case
    // uses 2 (TimedOut), since the function is given the output of a child that has already ended;
    // the hang test below covers it.
    std::size_t variant;  // Certs, NoToken, TimedOut, ListFailed, Failed
    std::string text;     // part of the ListFailed or Failed text
  };
  // The status markers matter only for an empty list: token info unreadable turns "[]" into
  // ListFailed but leaves a list with one certificate alone. With both failure markers present,
  // the unreadable text is the one reported. An end marker ahead of the begin marker counts as no
  // block. Exit code 4 after loading is ListFailed, while exit code 6 without the loaded marker is
  // Failed.
  const std::vector<Case> cases = {
      {"certs", loaded + block(one), 0, 0, ""},
      {"teardown crash keeps the list", loaded + block(one), 139, 0, ""},
      {"no token", loaded + "<<DRAVIK_NO_TOKEN>>" + block("[]"), 0, 1, ""},
      {"empty and unreadable", loaded + "<<DRAVIK_TOKEN_INFO_UNREADABLE>><<DRAVIK_ALL_SLOTS_FAILED>>" + block("[]"), 0, 3,
       "list subprocess: token info unreadable"},
      {"non-empty and unreadable", loaded + "<<DRAVIK_TOKEN_INFO_UNREADABLE>>" + block(one), 0, 0, ""},
      {"all slots failed", loaded + "<<DRAVIK_ALL_SLOTS_FAILED>>" + block("[]"), 0, 3,
       "list subprocess: all token slots failed"},
      {"end before begin", loaded + "<<DRAVIK_LIST_JSON_END>><<DRAVIK_LIST_JSON_BEGIN>>[]", 0, 3,
       "DER parse error: list subprocess stdout missing markers"},
      {"refused by the gate", "", 6, 4, "exited: code=Some(6) signal=None: diag=none stderr_len=0"},
      {"failed after loading", loaded, 4, 3, "exited: code=Some(4) signal=None"},
      {"bad json", loaded + block("[{]"), 0, 3, "DER parse error: list subprocess stdout parse: "},
      {"nothing at all", "", 0, 4, "list subprocess stdout missing markers (raw=0 bytes)"},
  };
  // The index check is the one that catches a wrong alternative, because the two text checks are
  // skipped when the outcome holds something else. They look for a part of the text only, so the
  // parser's own words after "stdout parse: " may change.
  for (const auto& c : cases) {
    auto o = read_list_child_output("/m.so", c.out, "", c.code, std::nullopt);
    EXPECT_EQ(o.value.index(), c.variant) << c.name << ": " << cert_list_outcome_debug(o);
    if (const auto* f = o.get_if<CertListOutcome::ListFailed>()) {
      EXPECT_NE(f->text.find(c.text), std::string::npos) << c.name << ": " << f->text;
    }
    if (const auto* f = o.get_if<CertListOutcome::Failed>()) {
      EXPECT_NE(token_worker_error_text(f->error).find(c.text), std::string::npos)
          << c.name << ": " << token_worker_error_text(f->error);
    }
  }
  // Here stderr makes the difference: the same empty stdout with a plain exit code would be an
  // ordinary Failed, but the loader's message about the CPU type becomes an architecture error.
  auto arch = read_list_child_output("/m.so", "", "exec: Bad CPU type in executable", 1, std::nullopt);
  ASSERT_NE(arch.get_if<CertListOutcome::Failed>(), nullptr);
  EXPECT_EQ(arch.get_if<CertListOutcome::Failed>()->error,
            TokenWorkerError(TokenWorkerError::ModuleArch{ModuleArchError::NoCommonArch}));
  // A child ended by a signal has no exit code. The signal must survive twice, as a field for code
  // to read and inside the error text.
  auto killed = read_list_child_output("/m.so", "", "", std::nullopt, 9);
  ASSERT_NE(killed.get_if<CertListOutcome::Failed>(), nullptr);
  EXPECT_EQ(killed.get_if<CertListOutcome::Failed>()->signal, std::optional<int>(9));
  EXPECT_NE(token_worker_error_text(killed.get_if<CertListOutcome::Failed>()->error).find("code=None signal=Some(9)"),
            std::string::npos);
}

// A complete flags block is accepted even though this child exited with code 3. Exit codes are
// looked at only when there is no block.
TEST(FlagsChildOutput, BlockWinsThenExitCodes) {
  EXPECT_EQ(read_flags_child_output("/m.so", "<<DRAVIK_FLAGS_BEGIN>>{\"flags\":1069}<<DRAVIK_FLAGS_END>>\n", "", 3,
                                    std::nullopt),
            1069u);
  EXPECT_EQ(read_flags_child_output("/m.so", "", "", 10, std::nullopt).error(),
            TokenWorkerError(TokenWorkerError::TokenChanged{}));
  // Exit code 0 is no success by itself: without a block there is no value to return, so the error
  // says how the child ended.
  auto none = read_flags_child_output("/m.so", "", "", 0, std::nullopt);
  EXPECT_EQ(none.error(),
            TokenWorkerError(TokenWorkerError::DerParse{
                "token flags child for /m.so exited with code Some(0) signal None without a flags block: diag=none "
                "stderr_len=0"}));
  auto refused = read_flags_child_output("/m.so", "", "", 6, std::nullopt);
  EXPECT_NE(token_worker_error_text(refused.error()).find("code Some(6)"), std::string::npos);
  // The block is complete and the exit code is 0, yet a negative number is refused instead of
  // wrapping round to a huge unsigned value.
  EXPECT_FALSE(read_flags_child_output("/m.so", "<<DRAVIK_FLAGS_BEGIN>>{\"flags\":-1}<<DRAVIK_FLAGS_END>>", "", 0,
                                       std::nullopt));
  // Surrounding spaces and one leading plus sign are accepted.
  EXPECT_EQ(parse_flags_slot(" 7 "), std::optional<std::uint64_t>(7));
  EXPECT_EQ(parse_flags_slot("+7"), std::optional<std::uint64_t>(7));
  // The last value is 2^64, one more than a 64-bit slot number can hold, so it must fail and not
  // wrap to slot 0. A sign without digits and digits followed by a letter fail too.
  for (const char* bad : {"7a", "-1", "", "+", "-", "18446744073709551616"}) EXPECT_FALSE(parse_flags_slot(bad)) << bad;
}

TEST(ProbeResultLine, TheLastPrefixedLineDecides) {
  const std::string good = R"(DRAVIK_PROBE_RESULT {"token_present":false,"certs":[]})";
  // Text before the result line is skipped, and a carriage return at its end does no harm.
  EXPECT_TRUE(pkcs11::probe_result_from_output("<<DRAVIK_MODULE_LOADED>>\n" + good + "\r\n"));
  // The prefix must be followed by at least one space. More are accepted, but the next case, with
  // none, is refused.
  EXPECT_TRUE(pkcs11::probe_result_from_output(R"(DRAVIK_PROBE_RESULT    {"token_present":true,"certs":[]})"));
  EXPECT_FALSE(pkcs11::probe_result_from_output(R"(DRAVIK_PROBE_RESULT{"token_present":true,"certs":[]})"));
  // A broken last result line is an error; the reader does not fall back to the good line before
  // it.
  EXPECT_FALSE(pkcs11::probe_result_from_output(good + "\nDRAVIK_PROBE_RESULT {broken\n"));
  // The reverse order works, and the trailing noise has no prefix, so it does not count as the
  // last result line.
  auto later = pkcs11::probe_result_from_output("DRAVIK_PROBE_RESULT {broken\n" + good + "\nnoise\n");
  ASSERT_TRUE(later);
  EXPECT_FALSE(later->token_present);
}

// Gives a test small shell scripts to run in place of the real child program. Every test gets a
// new fixture object and with it a directory of its own.
class ScriptedChildren : public ::testing::Test {
 protected:
  // The script is started directly through its first line, so it needs the execute bit, which
  // writing the file does not give it.
  std::string script(const std::string& name, const std::string& body) {
    const auto path = dir_.path() / name;
    dravik_test::write_file(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path.string();
  }
  dravik_test::TempDir dir_;
};

TEST_F(ScriptedChildren, ProbeCombinesCandidates) {
  // Certificate 'b' is in both results, here in slot 1 and below in slot 7, so the slot shows
  // which copy was kept.
  pkcs11::ProbeResult with_token{true, {cert('a', 1), cert('b', 1)}};
  std::string with_json, dup_json;
  (void)pkcs11::write_probe_result_json(with_token, pkcs11::string_sink(with_json));
  (void)pkcs11::write_probe_result_json(pkcs11::ProbeResult{true, {cert('b', 7)}}, pkcs11::string_sink(dup_json));
  // The script picks its answer by the module path, which arrives as its second argument. The JSON
  // goes in as a quoted argument for %s, so printf does not interpret it; it must not contain a
  // single quote, which would end the shell string.
  const std::string program = script("probe", R"(case "$2" in
  /empty.so) printf '<<DRAVIK_MODULE_LOADED>>\nDRAVIK_PROBE_RESULT {"token_present":false,"certs":[]}\n' ;;
  /card.so) printf '<<DRAVIK_MODULE_LOADED>>\nDRAVIK_PROBE_RESULT %s\n' ')" + with_json + R"(' ; exit 3 ;;
  /dup.so) printf 'DRAVIK_PROBE_RESULT %s\n' ')" + dup_json + R"(' ;;
  /refused.so) echo "child module path rejected: not_known" >&2 ; exit 6 ;;
esac
)");
  // The first candidate is refused and adds nothing. The third exits with code 3 after a good
  // result line, and its certificates still count.
  auto outcome = pkcs11::probe_module_in_child(
      {{"/refused.so", pkcs11::ProbeVendor::Akis}, {"/empty.so", pkcs11::ProbeVendor::Etugra},
       {"/card.so", std::nullopt}, {"/dup.so", pkcs11::ProbeVendor::EgmSm}},
      fixed_program(program));
  EXPECT_TRUE(outcome.middleware_found);
  EXPECT_EQ(outcome.middleware, std::optional<std::string>("EGM-SM"));  // the last candidate that saw a token
  EXPECT_TRUE(outcome.token_present);
  // Two and not three: 'a' and 'b' come from /card.so, and the 'b' of /dup.so is merged with the
  // earlier one.
  ASSERT_EQ(outcome.certs.size(), 2u);
  EXPECT_EQ(outcome.certs[1].slot_id, 1u);  // the first candidate's copy of a shared certificate

  // A module that loads but sees no token still names the middleware.
  auto empty_only = pkcs11::probe_module_in_child({{"/empty.so", pkcs11::ProbeVendor::Etugra}}, fixed_program(program));
  EXPECT_EQ(empty_only.middleware, std::optional<std::string>("E-Tuğra"));
  EXPECT_FALSE(empty_only.token_present);
  EXPECT_EQ(pkcs11::probe_module_in_child({}, fixed_program(program)), pkcs11::ProbeOutcome{});
}

TEST_F(ScriptedChildren, HangsAreBoundedAndFloodsAreNotTimeOuts) {
  // The exec turns the shell into the sleep, so killing the child leaves no grandchild behind that
  // would hold the pipes open.
  const std::string hang = script("hang", "printf '<<DRAVIK_MODULE_LOADED>>'\nexec sleep 60\n");
  dravik_test::Lateness lateness;
  const auto start = std::chrono::steady_clock::now();
  auto listed = list_certificates_via_child("/m.so", std::nullopt, fixed_program(hang));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_NE(listed.outcome.get_if<CertListOutcome::TimedOut>(), nullptr) << cert_list_outcome_debug(listed.outcome);
  // Output read before the time-out is kept, so the caller can tell a hang after loading from one
  // before it.
  EXPECT_TRUE(listed.outcome.get_if<CertListOutcome::TimedOut>()->module_loaded);
  // The lower bound shows that a slow module gets its full time, the upper one that the wait does
  // end.
  EXPECT_GE(took, 12s);
  EXPECT_LT(took, lateness.allowance(17s));

  // 2000000 bytes is more than the limit of 1048576, so both readers meet the limit and must
  // report it as such and not as a time-out.
  const std::string flood = script("flood", "head -c 2000000 /dev/zero\n");
  auto flags = read_token_flags_via_child("/m.so", 1, {"s", "l"}, 0, fixed_program(flood));
  ASSERT_FALSE(flags);
  EXPECT_EQ(flags.error(), TokenWorkerError(TokenWorkerError::DerParse{
                               "token flags child for /m.so wrote more than 1048576 bytes"}));
  auto list_flood = list_certificates_via_child("/m.so", std::nullopt, fixed_program(flood));
  ASSERT_NE(list_flood.outcome.get_if<CertListOutcome::Failed>(), nullptr);
  EXPECT_EQ(list_flood.outcome.get_if<CertListOutcome::Failed>()->error,
            TokenWorkerError(TokenWorkerError::DerParse{"list subprocess for /m.so wrote more than 1048576 bytes"}));

  auto missing = list_certificates_via_child("/m.so", std::nullopt, fixed_program("relative/prog"));
  EXPECT_EQ(missing.child_arch_flag, 2);

  // The trial token reaches the list child only when passed, and the flags child gets the expected token.
  const std::string env = script("env", "echo \"$DRAVIK_MODULE_TRIAL_TOKEN|$DRAVIK_EXPECT_TOKEN|$DRAVIK_TOKEN_FLAGS_SLOT\" >&2; exit 1\n");
  // Sets the variable in the parent, so that a leak would show in the length: "inherited||" and a
  // line feed are 12 bytes, not 6.
  dravik_test::ScopedEnv inherited("DRAVIK_MODULE_TRIAL_TOKEN", "inherited");
  auto with_trial = list_certificates_via_child("/m.so", std::string("t0k"), fixed_program(env));
  EXPECT_NE(cert_list_outcome_debug(with_trial.outcome).find("stderr_len=6"), std::string::npos)
      << cert_list_outcome_debug(with_trial.outcome);  // "t0k||" and a line feed: the passed token, not the inherited one
  // Label and serial parts arrive as hex joined by a colon, "12" as 3132 and "AB" as 4142. That
  // makes 1 + 9 + 1 + 2 + 1 = 14 bytes; an inherited trial token would add 9.
  auto flags_env = read_token_flags_via_child("/m.so", 42, {"12", "AB"}, 0, fixed_program(env));
  EXPECT_NE(token_worker_error_text(flags_env.error()).find("stderr_len=14"), std::string::npos)
      << token_worker_error_text(flags_env.error());  // "|3132:4142|42" and a line feed
}

}  // namespace
