// The engine loop and its passes.
#include "engine/run_checks.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "engine/check_time.h"
#include "engine/fingerprint.h"

namespace dravik_sistem_kontrol::engine {

namespace {

// Gives the pair {listed readers, readers holding a card} that is stored as the snapshot. Swapping
// one card for another leaves it at {1, 1}, so noticing that is left to the fingerprint
// comparison.
std::pair<std::uint64_t, std::uint64_t> reader_counts(const real::ReaderStatus& status) {
  std::uint64_t present = 0;
  for (const real::ReaderInfo& r : status.readers) {
    if (r.card_present) ++present;
  }
  return {status.readers.size(), present};
}

// The fingerprint needs the expensive diagnosis, so run_checks compares it just when one of these
// four steps is requested.
bool needs_card_check(const std::array<bool, kStepCount>& requested) {
  return requested[step_index(CheckItemId::TimestampRevocation)] || requested[step_index(CheckItemId::DriverLoads)] ||
         requested[step_index(CheckItemId::CertReadable)] || requested[step_index(CheckItemId::CertValidity)];
}

CheckRun fresh_run(const CheckTargets& targets, const real::CheckEnv& env) {
  CheckRun run;
  run.check_time = check_time_text(env.clock());
  run.app_version = targets.version;
  run.platform_text = env.clock().platform_label();
  run.edition_flag = targets.edition_flag;
  return run;
}

// Names the empty slot and aborts, where calling an empty std::function would throw
// std::bad_function_call.
const StepBody& body_or_die(const StepBody& body, std::string_view what) {
  if (!body) {
    // The table is fixed by the caller; a hole in it is a programming error.
    std::fprintf(stderr, "engine: no body for %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
  }
  return body;
}

void emit(const RowCallback& on_row, const StepOutcome& row) {
  if (on_row) on_row(row);
}

// Leaves out elapsed_ms, so a refresh that says the same but took a different time is not sent to
// the callback again.
bool same_row(const StepOutcome& a, const StepOutcome& b) {
  return a.status == b.status && a.id == b.id && a.remedy == b.remedy && a.detail == b.detail && a.raw == b.raw &&
         a.from_previous_run == b.from_previous_run;
}

}  // namespace

// Decides whether to keep the previous run, runs the requested steps, lets two passes adjust rows,
// then stores what the next call compares against. A receiver of on_row must replace rows by id,
// as one step can arrive more than once.
CheckRun run_checks(const CheckTargets& targets, const real::CheckEnv& env, const std::vector<CheckItemId>& ids,
                    std::optional<CheckRun> previous, const RowCallback& on_row, const StepBodies& bodies) {
  std::array<bool, kStepCount> requested{};
  // Duplicates collapse into one flag, and the order of ids is lost on purpose: the loop below
  // follows run order.
  for (CheckItemId id : ids) requested[step_index(id)] = true;
  Observations seen(env);

  // Start: a fresh run, or a copy of the previous one when neither the
  // readers nor the card changed since.
  bool keep_previous = previous.has_value();
  // A previous run without a snapshot has nothing to compare and is kept. The report fetched here
  // is reused by the reader steps.
  if (keep_previous && previous->readers_snapshot) {
    if (reader_counts(seen.reader_status()) != *previous->readers_snapshot) keep_previous = false;
  }
  if (keep_previous && needs_card_check(requested) && previous->cert_fingerprint) {
    if (fingerprint_certs(seen.diagnoses()) != *previous->cert_fingerprint) keep_previous = false;
  }
  CheckRun run;
  if (keep_previous) {
    run = std::move(*previous);
    // The old time must be taken out before check_time is overwritten, because the kept rows are
    // stamped with it.
    const std::string earlier = std::move(run.check_time);
    run.check_time = check_time_text(env.clock());
    for (StepOutcome& row : run.rows) {
      // A row that already has a stamp keeps it: made at 10:00 and kept by runs at 10:05 and
      // 10:10, it still says 10:00.
      if (!requested[step_index(row.id)] && !row.from_previous_run) row.from_previous_run = earlier;
    }
  } else {
    // The kept rows no longer fit the readers or the card, so the call widens to every step.
    if (previous) requested.fill(true);
    run = fresh_run(targets, env);
  }
  previous.reset();

  std::array<bool, kStepCount> ran{};
  for (CheckItemId id : all_check_items()) {
    if (!requested[step_index(id)]) continue;
    const auto start = std::chrono::steady_clock::now();
    StepOutcome row;
    const std::optional<CheckItemId> prerequisite = step_prerequisite(id);
    // The lookup covers the whole run, so a failed row kept from the previous run also blocks this
    // step. A prerequisite without a row does not block.
    const StepOutcome* before = prerequisite ? find_row(run, *prerequisite) : nullptr;
    // Skipped counts as failed here, so a skip travels down the chain: a failed driver_installed
    // also skips driver_arch, driver_loads, cert_readable and cert_validity.
    if (before && status_failed(before->status)) {
      row = outcome_skipped(id, kPrerequisiteSkipText);
    } else {
      StepContext ctx{targets, env, run, seen, requested};
      row = body_or_die(bodies.steps[step_index(id)], check_item_json_name(id))(ctx);
      row.id = id;
    }
    row.elapsed_ms = elapsed_whole_ms(std::chrono::steady_clock::now() - start);
    upsert_row(run, row);
    emit(on_row, row);
    ran[step_index(id)] = true;
  }

  // A reader missing from the PC/SC list while the card software read the
  // card is no failure for signing.
  if (ran[step_index(CheckItemId::ReaderToken)] || ran[step_index(CheckItemId::CertReadable)]) {
    const StepOutcome* token = find_row(run, CheckItemId::ReaderToken);
    const StepOutcome* cert = find_row(run, CheckItemId::CertReadable);
    if (token && cert && token->status == StepStatus::Fail &&
        (cert->status == StepStatus::Pass || cert->status == StepStatus::Warn)) {
      // Copying the row keeps its remedy, raw text and time; status and sentence change.
      StepOutcome reconciled = *token;
      reconciled.status = StepStatus::Warn;
      reconciled.detail = std::string(kReaderReconciledText);
      upsert_row(run, reconciled);
      emit(on_row, reconciled);
    }
  }

  // Runs when the loop postponed the revocation probe, or when cert_readable got a new row and the
  // hosts taken from the certificate may differ.
  if (!targets.edition_flag && (run.revocation_probe.deferred || ran[step_index(CheckItemId::CertReadable)])) {
    const StepOutcome* stored = find_row(run, CheckItemId::TimestampRevocation);
    if (stored && stored->status != StepStatus::Skipped) {
      StepContext ctx{targets, env, run, seen, requested};
      StepOutcome fresh = body_or_die(bodies.refresh_timestamp_revocation, "timestamp_revocation refresh")(ctx);
      fresh.id = CheckItemId::TimestampRevocation;
      stored = find_row(run, CheckItemId::TimestampRevocation);  // the refresh may have touched the run
      if (stored && !same_row(fresh, *stored)) {
        fresh.elapsed_ms = stored->elapsed_ms;
        upsert_row(run, fresh);
        emit(on_row, fresh);
      }
    }
  }

  // An observation not fetched in this call leaves the kept run's value in place.
  if (seen.has_reader_status()) run.readers_snapshot = reader_counts(seen.reader_status());
  if (seen.has_diagnoses()) run.cert_fingerprint = fingerprint_certs(seen.diagnoses());
  return run;
}

}  // namespace dravik_sistem_kontrol::engine
