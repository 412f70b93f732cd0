/*
 * Exercises the check runner with scripted step bodies and a fake environment, so that order,
 * skipping, caching and re-runs can be asserted without real hardware or network. A test sets
 * statuses in Script, passes its bodies to run_checks, then compares the returned rows, the rows
 * the callback received and the call counters. Re-run tests feed the first CheckRun back in and
 * clear the counters in between, because both runs share one environment and one script. The last
 * tests call the row, time and fingerprint helpers directly.
 */
#include "engine/run_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "engine/check_time.h"
#include "engine/fingerprint.h"
#include "engine/scripted_env.h"
#include "kit/lateness.h"

namespace dravik_sistem_kontrol::engine {
namespace {

using testing::listed;
using testing::ScriptedEnv;
using Id = CheckItemId;

// Step bodies whose statuses the test sets; each touches the shared
// observations the way its real step does, and counts its runs.
struct Script {
  // Indexed by step_index, like runs below. Value initialisation gives untouched steps the zero
  // enumerator, and the tests count on that being Pass.
  std::array<StepStatus, kStepCount> status{};
  std::array<int, kStepCount> runs{};
  int refreshes = 0;
  std::string refresh_detail = "zaman damgası";  // what the refresh answers
  bool deferred = false;                         // what the timestamp step leaves in the run

  // The lambdas hold this and read status, deferred and refresh_detail when they run, not when
  // they are built. The Script must therefore outlive the run and stay in place, and a test may
  // change a status between two runs.
  StepBodies bodies() {
    StepBodies b;
    for (Id id : all_check_items()) {
      b.steps[step_index(id)] = [this, id](StepContext& ctx) {
        ++runs[step_index(id)];
        switch (id) {
          case Id::ReaderService:
          case Id::ReaderToken:
            // Asked twice on purpose: if the observation were fetched per call, the environment's
            // counter would exceed one.
            ctx.seen.reader_status();
            ctx.seen.reader_status();
            break;
          case Id::DriverInstalled:
          case Id::DriverArch: ctx.seen.installed_modules(); break;
          case Id::TimestampRevocation:
            // Leaves the flag in the run, where the later refresh decision can see it. Diagnoses
            // are read only when the step is not deferred, which is why the "internet" re-run case
            // below expects one diagnosis call.
            ctx.run.revocation_probe.deferred = deferred;
            if (!deferred) ctx.seen.diagnoses();
            break;
          case Id::DriverLoads:
          case Id::CertReadable:
          case Id::CertValidity:
            ctx.seen.diagnoses();
            ctx.seen.diagnoses();
            break;
          default: break;
        }
        // The JSON name doubles as the detail text, so a test can recognise an untouched row, such
        // as "reader_token".
        const std::string text = std::string(check_item_json_name(id));
        switch (status[step_index(id)]) {
          // The timestamp row's text equals the default refresh_detail, so a refresh with the
          // default answer produces no visible change.
          case StepStatus::Pass: return outcome_pass(id, id == Id::TimestampRevocation ? "zaman damgası" : text);
          case StepStatus::Warn: return outcome_warn(id, RemedyCode::KartTakiliDegil, text);
          case StepStatus::Fail: return outcome_fail(id, RemedyCode::OkuyucuYok, text);
          case StepStatus::Skipped: return outcome_skipped(id, text);
        }
        // Reached only if status holds a value outside the four enumerators; it gives the lambda a
        // return on that path too.
        return outcome_pass(id, text);
      };
    }
    // Stands in for the second look at the timestamp step. It clears the deferred flag and passes
    // with whatever text the test chose, so changed and unchanged rows can both be produced.
    b.refresh_timestamp_revocation = [this](StepContext& ctx) {
      ++refreshes;
      ctx.run.revocation_probe.deferred = false;
      return outcome_pass(Id::TimestampRevocation, refresh_detail);
    };
    return b;
  }
};

std::vector<Id> all_ids() { return {all_check_items().begin(), all_check_items().end()}; }

// Stores copies of the rows in the order they are emitted, so a row replaced later in the run
// still shows its first form here. The callback holds this, so the recorder must outlive the run.
struct Recorder {
  std::vector<StepOutcome> rows;
  RowCallback callback() {
    return [this](const StepOutcome& r) { rows.push_back(r); };
  }
};

// The edition flag is off by default; the refresh test turns it on to show that no refresh then
// takes place.
CheckTargets targets(bool edition = false) {
  CheckTargets t;
  t.version = "1.2.3";
  t.web_domain = "dravik.com";
  t.edition_flag = edition;
  return t;
}

// Keeps the stored order, so comparing the result checks sorting as well as membership.
std::vector<Id> ids_of(const CheckRun& run) {
  std::vector<Id> out;
  for (const auto& r : run.rows) out.push_back(r.id);
  return out;
}

// The common starting point: one reader with a card in it and one module listing two thumbprints.
// Tests change these fields after the first run to imitate a swapped card or a new reader.
ScriptedEnv env_with_reader() {
  ScriptedEnv env;
  env.readers.state = real::PcscContext::Ok;
  env.readers.readers = {{"ACS ACR38U", true}};
  env.diagnosis = {listed({"aa", "bb"})};
  return env;
}

TEST(RunChecks, NoIdsGiveNoRowsNoSnapshotsAndNoCallback) {
  ScriptedEnv env;
  Script script;
  Recorder rec;
  // The version and platform text are filled in even when no step is asked for, while the reader
  // snapshot and the fingerprint stay unset because nothing fetched them.
  CheckRun run = run_checks(targets(), env, {}, std::nullopt, rec.callback(), script.bodies());
  EXPECT_TRUE(run.rows.empty());
  EXPECT_TRUE(rec.rows.empty());
  EXPECT_FALSE(run.readers_snapshot);
  EXPECT_FALSE(run.cert_fingerprint);
  EXPECT_EQ(run.app_version, "1.2.3");
  EXPECT_EQ(run.platform_text, "linux (x86_64)");
  EXPECT_EQ(env.reader_status_calls + env.diagnose_calls + env.installed_calls, 0);
}

TEST(RunChecks, WithoutCallbackStillRunsEveryStepInOrder) {
  ScriptedEnv env = env_with_reader();
  Script script;
  // Internet appears twice and the order is mixed. The run must sort the ids into step order and
  // drop the duplicate, leaving four rows and a single Internet run.
  const std::vector<Id> shuffled = {Id::Update, Id::Internet, Id::CertValidity, Id::Internet, Id::ReaderService};
  CheckRun run = run_checks(targets(), env, shuffled, std::nullopt, RowCallback{}, script.bodies());
  EXPECT_EQ(ids_of(run), (std::vector<Id>{Id::Internet, Id::ReaderService, Id::CertValidity, Id::Update}));
  EXPECT_EQ(script.runs[step_index(Id::Internet)], 1);
}

TEST(RunChecks, FailedPrerequisiteSkipsItsDependants) {
  struct Case {
    Id failing;
    std::vector<Id> skipped;
  };
  // DriverInstalled takes down the longest chain: its failure also skips the two certificate
  // steps, not just the other driver steps.
  const Case cases[] = {
      {Id::Internet, {Id::DravikApi, Id::TimestampRevocation, Id::Update}},
      {Id::DriverInstalled, {Id::DriverArch, Id::DriverLoads, Id::CertReadable, Id::CertValidity}},
      {Id::ReaderService, {Id::ReaderToken}},
  };
  for (const Case& c : cases) {
    ScriptedEnv env = env_with_reader();
    Script script;
    script.status[step_index(c.failing)] = StepStatus::Fail;
    Recorder rec;
    dravik_test::Lateness lateness;
    CheckRun run = run_checks(targets(), env, all_ids(), std::nullopt, rec.callback(), script.bodies());
    // A skipped step runs no body, so its time should stay below a bound built from 1000 ms. The
    // lateness object is created before the run and asked after it.
    const auto skip_bound = static_cast<std::uint64_t>(lateness.allowance(std::chrono::milliseconds(1000)).count());
    ASSERT_EQ(run.rows.size(), kStepCount);
    for (Id id : all_check_items()) {
      // Looking up a row by step_index works because a full run has one row per step in step
      // order. The size assertion above must come first, or this could read past the end.
      const StepOutcome& row = run.rows[step_index(id)];
      const bool skipped = std::find(c.skipped.begin(), c.skipped.end(), id) != c.skipped.end();
      if (skipped) {
        EXPECT_EQ(row.status, StepStatus::Skipped) << check_item_json_name(id);
        EXPECT_EQ(row.detail, kPrerequisiteSkipText);
        EXPECT_FALSE(row.remedy);
        EXPECT_EQ(script.runs[step_index(id)], 0) << check_item_json_name(id);
        EXPECT_LT(row.elapsed_ms, skip_bound);
      } else {
        EXPECT_EQ(script.runs[step_index(id)], 1) << check_item_json_name(id);
        EXPECT_EQ(row.status, id == c.failing ? StepStatus::Fail : StepStatus::Pass);
      }
    }
    // One callback per finished step, in run order.
    ASSERT_EQ(rec.rows.size(), kStepCount);
    // Emitted and final rows can match one to one because nothing is replaced afterwards in these
    // cases: the timestamp step is not deferred and ReaderToken never fails, it is at most
    // skipped.
    for (std::size_t i = 0; i < kStepCount; ++i) EXPECT_EQ(rec.rows[i], run.rows[i]);
  }
}

TEST(RunChecks, ExpensiveObservationsAreFetchedAtMostOncePerCall) {
  ScriptedEnv env = env_with_reader();
  Script script;
  // The bodies ask for the reader status four times, the installed modules twice and the diagnoses
  // seven times, yet each counter must end at one. This shows that the steps of a run share the
  // fetched values.
  CheckRun first = run_checks(targets(), env, all_ids(), std::nullopt, {}, script.bodies());
  EXPECT_EQ(env.reader_status_calls, 1);
  EXPECT_EQ(env.installed_calls, 1);
  EXPECT_EQ(env.diagnose_calls, 1);
  ASSERT_TRUE(first.readers_snapshot);
  // One reader is listed and one card is present, as env_with_reader sets up.
  EXPECT_EQ(*first.readers_snapshot, (std::pair<std::uint64_t, std::uint64_t>{1, 1}));
  ASSERT_TRUE(first.cert_fingerprint);

  // A re-run's start checks reuse what they fetched.
  env.reset_counts();
  // The earlier run has to be compared with the present readers and card before its rows can be
  // kept. The bodies then use those same fetched values, so both counters stay at one. No driver
  // step is asked for, hence no module listing.
  run_checks(targets(), env, {Id::ReaderToken, Id::CertReadable, Id::CertValidity}, first, {}, script.bodies());
  EXPECT_EQ(env.reader_status_calls, 1);
  EXPECT_EQ(env.diagnose_calls, 1);
  EXPECT_EQ(env.installed_calls, 0);
}

TEST(RunChecks, ReRunKeepsRowsOrStartsAfresh) {
  struct Case {
    const char* name;
    std::vector<Id> rerun;
    std::function<void(ScriptedEnv&)> change;
    bool fresh;
    int diagnoses;  // diagnosis calls of the re-run
  };
  // A changed reader snapshot discards the old rows even when only Update was asked for. A changed
  // card does so only when a certificate step is re-run: "update alone" and "reader service" swap
  // the card too, but make no diagnosis and keep their rows. Reordered or repeated thumbprints
  // count as the same card.
  const Case cases[] = {
      {"same card, thumbprints reordered", {Id::CertValidity}, [](ScriptedEnv& e) { e.diagnosis = {listed({"bb", "aa", "bb"})}; }, false, 1},
      {"card swapped", {Id::CertValidity}, [](ScriptedEnv& e) { e.diagnosis = {listed({"cc"})}; }, true, 1},
      {"reader plugged in", {Id::Update}, [](ScriptedEnv& e) { e.readers.readers.push_back({"Yeni", false}); }, true, 1},
      {"card pulled", {Id::ReaderToken}, [](ScriptedEnv& e) { e.readers.readers[0].card_present = false; }, true, 1},
      {"update alone", {Id::Update}, [](ScriptedEnv& e) { e.diagnosis = {listed({"cc"})}; }, false, 0},
      {"reader service", {Id::ReaderService, Id::ReaderToken}, [](ScriptedEnv& e) { e.diagnosis = {listed({"cc"})}; }, false, 0},
      {"internet", {Id::Internet, Id::DravikApi, Id::TimestampRevocation, Id::Update}, [](ScriptedEnv&) {}, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedEnv env = env_with_reader();
    // A fixed clock, one year after the epoch, makes the check times predictable. It is moved on
    // five minutes before the re-run so that the two time texts must differ.
    env.now = real::UtcTime{} + std::chrono::hours(24 * 365);
    Script script;
    CheckRun first = run_checks(targets(), env, all_ids(), std::nullopt, {}, script.bodies());
    const std::string first_time = first.check_time;
    c.change(env);
    env.reset_counts();
    env.now += std::chrono::minutes(5);
    // Cleared together with the environment's counters, so the numbers below belong to the re-run
    // alone.
    script.runs = {};
    Recorder rec;
    CheckRun again = run_checks(targets(), env, c.rerun, first, rec.callback(), script.bodies());
    EXPECT_EQ(env.diagnose_calls, c.diagnoses);
    ASSERT_EQ(again.rows.size(), kStepCount);
    EXPECT_NE(again.check_time, first_time);
    for (const StepOutcome& row : again.rows) {
      const bool asked = std::find(c.rerun.begin(), c.rerun.end(), row.id) != c.rerun.end();
      // On a fresh start every step runs again and no row carries an earlier time. Otherwise this
      // holds for the asked steps, and the others keep their rows, marked with the first run's
      // time and with no body run.
      if (c.fresh || asked) {
        EXPECT_FALSE(row.from_previous_run) << check_item_json_name(row.id);
        EXPECT_EQ(script.runs[step_index(row.id)], 1) << check_item_json_name(row.id);
      } else {
        EXPECT_EQ(row.from_previous_run, first_time) << check_item_json_name(row.id);
        EXPECT_EQ(script.runs[step_index(row.id)], 0) << check_item_json_name(row.id);
      }
    }
    // Kept rows are not emitted: the callback sees all steps after a fresh start, otherwise just
    // those asked for.
    EXPECT_EQ(rec.rows.size(), c.fresh ? kStepCount : c.rerun.size());
  }
}

TEST(RunChecks, KeptRowsKeepTheTimeOfTheRunThatMadeThem) {
  ScriptedEnv env = env_with_reader();
  Script script;
  env.now = real::UtcTime{} + std::chrono::hours(1000);
  CheckRun first = run_checks(targets(), env, all_ids(), std::nullopt, {}, script.bodies());
  // Three runs one minute apart. The third keeps ReaderService from the first and Update from the
  // second, so a row already marked as kept must not take the time of the run it was copied from.
  env.now += std::chrono::minutes(1);
  CheckRun second = run_checks(targets(), env, {Id::Update}, first, {}, script.bodies());
  env.now += std::chrono::minutes(1);
  CheckRun third = run_checks(targets(), env, {Id::Internet}, second, {}, script.bodies());
  EXPECT_EQ(find_row(third, Id::ReaderService)->from_previous_run, first.check_time);
  EXPECT_EQ(find_row(third, Id::Update)->from_previous_run, second.check_time);
  EXPECT_FALSE(find_row(third, Id::Internet)->from_previous_run);
}

TEST(RunChecks, ReRunOfAStepWhosePrerequisiteFailedBeforeRunsNoBody) {
  ScriptedEnv env = env_with_reader();
  Script script;
  script.status[step_index(Id::ReaderService)] = StepStatus::Fail;
  CheckRun first = run_checks(targets(), env, all_ids(), std::nullopt, {}, script.bodies());
  script.runs = {};
  script.status[step_index(Id::ReaderService)] = StepStatus::Pass;  // would pass now, but is not re-run
  Recorder rec;
  CheckRun again = run_checks(targets(), env, {Id::ReaderToken}, first, rec.callback(), script.bodies());
  // Neither the asked step nor its prerequisite may run. The kept ReaderService failure decides
  // the outcome, although that step's script would pass by now.
  EXPECT_EQ(script.runs, (std::array<int, kStepCount>{}));
  ASSERT_EQ(rec.rows.size(), 1u);
  EXPECT_EQ(rec.rows[0].id, Id::ReaderToken);
  EXPECT_EQ(rec.rows[0].status, StepStatus::Skipped);
  for (const StepOutcome& row : again.rows) {
    if (row.id == Id::ReaderToken) {
      EXPECT_FALSE(row.from_previous_run);
    } else {
      EXPECT_EQ(row.from_previous_run, first.check_time);
    }
  }
}

TEST(RunChecks, ReaderTokenFailureIsReconciledWhenTheCardSoftwareReadTheCard) {
  struct Case {
    const char* name;
    StepStatus token;
    StepStatus cert;
    bool reconciled;
  };
  // A certificate warning still counts as a read card, so it reconciles like a pass. Only a failed
  // token row is changed; a warning keeps its own text.
  const Case cases[] = {
      {"fail with cert pass", StepStatus::Fail, StepStatus::Pass, true},
      {"fail with cert warn", StepStatus::Fail, StepStatus::Warn, true},
      {"fail with cert fail", StepStatus::Fail, StepStatus::Fail, false},
      {"warn stays warn", StepStatus::Warn, StepStatus::Pass, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedEnv env = env_with_reader();
    Script script;
    script.status[step_index(Id::ReaderToken)] = c.token;
    script.status[step_index(Id::CertReadable)] = c.cert;
    Recorder rec;
    CheckRun run = run_checks(targets(), env, all_ids(), std::nullopt, rec.callback(), script.bodies());
    const StepOutcome& token = *find_row(run, Id::ReaderToken);
    // Two rows mean the token step emitted its failure first and the reconciled row followed. That
    // second row must be the last one emitted and equal the row kept in the run.
    const auto token_rows = std::count_if(rec.rows.begin(), rec.rows.end(),
                                          [](const StepOutcome& r) { return r.id == Id::ReaderToken; });
    if (c.reconciled) {
      EXPECT_EQ(token.status, StepStatus::Warn);
      EXPECT_EQ(token.detail, kReaderReconciledText);
      EXPECT_EQ(token.remedy, RemedyCode::OkuyucuYok);  // the replaced row's remedy stays
      EXPECT_EQ(token_rows, 2);
      EXPECT_EQ(rec.rows.back(), token);
    } else {
      EXPECT_EQ(token.status, c.token);
      EXPECT_EQ(token.detail, "reader_token");
      EXPECT_EQ(token_rows, 1);
    }
  }
}

TEST(RunChecks, ReconciledKeptReaderTokenRowKeepsItsEarlierTime) {
  ScriptedEnv env = env_with_reader();
  Script script;
  script.status[step_index(Id::ReaderToken)] = StepStatus::Fail;
  script.status[step_index(Id::CertReadable)] = StepStatus::Fail;
  CheckRun first = run_checks(targets(), env, all_ids(), std::nullopt, {}, script.bodies());
  ASSERT_EQ(find_row(first, Id::ReaderToken)->status, StepStatus::Fail);
  // Only the certificate steps are re-run, and CertReadable now passes. The token failure kept
  // from the first run must still be turned into a warning, although its own step does not run
  // again.
  script.status[step_index(Id::CertReadable)] = StepStatus::Pass;
  Recorder rec;
  CheckRun again = run_checks(targets(), env, {Id::CertReadable, Id::CertValidity}, first, rec.callback(),
                              script.bodies());
  const StepOutcome& token = *find_row(again, Id::ReaderToken);
  EXPECT_EQ(token.status, StepStatus::Warn);
  EXPECT_EQ(token.from_previous_run, first.check_time);
  // Reconciling changes the verdict but not the measurement: time of origin and duration still
  // describe the run that really tried the token.
  EXPECT_EQ(token.elapsed_ms, find_row(first, Id::ReaderToken)->elapsed_ms);
  // Emitted once, after the loop (the step itself was not re-run).
  std::vector<StepOutcome> token_rows;
  for (const auto& r : rec.rows) {
    if (r.id == Id::ReaderToken) token_rows.push_back(r);
  }
  EXPECT_EQ(token_rows, std::vector<StepOutcome>{token});
}

TEST(RunChecks, RefreshReEmitsOnlyAChangedTimestampRow) {
  struct Case {
    const char* name;
    bool edition;
    std::vector<Id> ids;
    bool deferred;
    std::string refresh_detail;
    StepStatus internet;
    int refreshes;
    bool emitted;
  };
  const std::vector<Id> all = all_ids();
  // A refresh is called for after cert_readable ran or when the step left itself deferred, but not
  // with the edition flag set or when the timestamp row was skipped. In the second case it does
  // run, yet returns an equal row, so nothing is emitted again.
  const Case cases[] = {
      {"cert_readable ran, row changed", false, all, true, "sertifika sunucuları da", StepStatus::Pass, 1, true},
      {"cert_readable ran, row same", false, all, true, "zaman damgası", StepStatus::Pass, 1, false},
      {"edition flag set", true, all, true, "başka", StepStatus::Pass, 0, false},
      {"timestamp row skipped", false, all, true, "başka", StepStatus::Fail, 0, false},
      {"no cert_readable, not deferred", false, {Id::Internet, Id::TimestampRevocation}, false, "başka", StepStatus::Pass, 0, false},
      {"no cert_readable, deferred", false, {Id::Internet, Id::TimestampRevocation}, true, "başka", StepStatus::Pass, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedEnv env = env_with_reader();
    Script script;
    script.deferred = c.deferred;
    script.refresh_detail = c.refresh_detail;
    script.status[step_index(Id::Internet)] = c.internet;
    Recorder rec;
    CheckRun run = run_checks(targets(c.edition), env, c.ids, std::nullopt, rec.callback(), script.bodies());
    EXPECT_EQ(script.refreshes, c.refreshes);
    const auto ts_rows = std::count_if(rec.rows.begin(), rec.rows.end(),
                                       [](const StepOutcome& r) { return r.id == Id::TimestampRevocation; });
    // The step's own row is emitted in each case, even when skipped; a changed refresh adds the
    // second.
    EXPECT_EQ(ts_rows, c.emitted ? 2 : 1);
    if (c.emitted) {
      EXPECT_EQ(find_row(run, Id::TimestampRevocation)->detail, c.refresh_detail);
      EXPECT_EQ(rec.rows.back().elapsed_ms, rec.rows[step_index(Id::TimestampRevocation)].elapsed_ms);
    }
  }
}

// Rows go in out of order: Update, then Internet before it, then ReaderToken between them. The
// second Internet row replaces "b" with "d" instead of adding a fourth entry.
TEST(RunChecks, UpsertKeepsRowsSortedAndReplacesById) {
  CheckRun run;
  upsert_row(run, outcome_pass(Id::Update, "a"));
  upsert_row(run, outcome_pass(Id::Internet, "b"));
  upsert_row(run, outcome_fail(Id::ReaderToken, RemedyCode::OkuyucuYok, "c"));
  upsert_row(run, outcome_warn(Id::Internet, RemedyCode::AgEngeli, "d"));
  EXPECT_EQ(ids_of(run), (std::vector<Id>{Id::Internet, Id::ReaderToken, Id::Update}));
  EXPECT_EQ(run.rows[0].detail, "d");
  EXPECT_EQ(run.rows[0].status, StepStatus::Warn);
}

TEST(CheckTime, ElapsedMillisecondsAreTruncated) {
  using namespace std::chrono;
  // 1,999,900 ns is 1.9999 ms and must give 1, where rounding would give 2. Anything below a full
  // millisecond gives 0.
  EXPECT_EQ(elapsed_whole_ms(nanoseconds(1'999'900)), 1u);
  EXPECT_EQ(elapsed_whole_ms(nanoseconds(999'999)), 0u);
  EXPECT_EQ(elapsed_whole_ms(seconds(2) + nanoseconds(3'000'001)), 2003u);
}

TEST(CheckTime, TextIsInPlusThreeHours) {
  using namespace std::chrono;
  // Builds a UTC instant from calendar parts, so the inputs below can be read as dates.
  const auto at = [](int y, unsigned mo, unsigned d, int h, int mi, int s, long ns) {
    return real::UtcTime{sys_days{year{y} / month{mo} / day{d}}} + hours(h) + minutes(mi) + seconds(s) +
           nanoseconds(ns);
  };
  struct Case {
    real::UtcTime utc;
    const char* text;
  };
  // Adding three hours can cross a year or reach a leap day. Fractions lose trailing zeros, so
  // 120,000,000 ns prints as .12, and a zero fraction is left out. The 1900 case lies before the
  // epoch and ends one nanosecond short of midnight, so rounding the negative count towards zero
  // would shift its second.
  const Case cases[] = {
      {at(2025, 12, 31, 21, 30, 0, 0), "2026-01-01T00:30:00+03:00"},
      {at(2025, 12, 31, 21, 30, 0, 120'000'000), "2026-01-01T00:30:00.12+03:00"},
      {at(2024, 2, 28, 22, 0, 5, 1), "2024-02-29T01:00:05.000000001+03:00"},
      {at(1970, 1, 1, 0, 0, 0, 0), "1970-01-01T03:00:00+03:00"},
      {at(1969, 12, 31, 21, 0, 0, 0), "1970-01-01T00:00:00+03:00"},
      {at(1900, 3, 1, 20, 59, 59, 999'999'999), "1900-03-01T23:59:59.999999999+03:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(check_time_text_at(c.utc), c.text);

  ScriptedEnv env;
  // The overload taking an environment must give the same text from the environment's clock.
  env.now = cases[0].utc;
  EXPECT_EQ(check_time_text(env), "2026-01-01T00:30:00+03:00");
}

TEST(Fingerprint, SameThumbprintSetGivesTheSameValue) {
  const auto a = fingerprint_certs({listed({"aa", "bb"})});
  // Thumbprints are pooled over all modules and duplicates dropped: {bb} and {aa, bb} together
  // give the same set as {aa, bb}.
  EXPECT_EQ(a, fingerprint_certs({listed({"bb"}), listed({"aa", "bb"})}));
  EXPECT_NE(a, fingerprint_certs({listed({"aa"})}));
  // Joined without a separator, "aab" and "b" would read "aabb", exactly like "aa" and "bb".
  EXPECT_NE(a, fingerprint_certs({listed({"aab", "b"})}));  // the separator byte keeps texts apart
  // A module whose listing failed adds nothing to the fingerprint, so one broken module does not
  // make the card look swapped.
  real::ModuleDiagnosis failed{"/x.so", 1, real::ListingFailed{"hata"}, std::nullopt};
  EXPECT_EQ(a, fingerprint_certs({listed({"aa", "bb"}), failed}));
  EXPECT_NE(fingerprint_certs({}), fingerprint_certs({listed({""})}));
}

}  // namespace
}  // namespace dravik_sistem_kontrol::engine
