// bulk_run_files: the files of one bulk run, prepared ahead on the blocking pool, signed one after another
// through one signing session, placed, reported as progress events, and closed with the error lists and
// the CSV report.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "bulk/orchestrator/finish.h"
#include "bulk/orchestrator/pin_notice.h"
#include "bulk/orchestrator/placement.h"
#include "bulk/orchestrator/prepare.h"
#include "bulk/pin_gate.h"
#include "bulk/progress.h"
#include "bulk/reports.h"
#include "bulk/sign_args.h"
#include "bulk/signing_session.h"
#include "worker/secret_bytes.h"

namespace dravik_zozo_derez::runtime {
class Runtime;
}

namespace dravik_zozo_derez::bulk {

// How long one signed file spent in each step, for a caller that measures runs (microseconds).
struct BulkFileTimes {
  std::size_t index = 0;
  std::uint64_t prepare_us = 0;  // the preparation job on the blocking pool, off the run's thread
  std::uint64_t card_us = 0;     // from the start of the finish until the card delivered its signatures
  std::uint64_t finish_us = 0;   // the rest before the write: the check, timestamps, the container, an upgrade
  std::uint64_t write_us = 0;    // the signed file written and published
};

// What bulk_sign hands to the run; read only by the run.
struct BulkRunInput {
  std::vector<std::string> files;
  std::string role_name;        // the checked role text, "" when none
  std::string cert_thumbprint;  // for the audit records
  BulkPrepareSettings prepare;  // context (appearance, names, certificates, level), slots, role
  RunPlacement placement;
  OverwritePolicy policy = OverwritePolicy::Suffix;
  std::optional<std::filesystem::path> report_dir;
  PinGate gate = PinGate::Ok;
  bool confirm_final_try = false;
  BulkRunSettings settings;  // level and, above B-B, the paced services
  // Preparation jobs at most running or waiting to be taken; 0: the machine's logical processors (4 when it
  // reads 0).
  std::size_t jobs = 0;
  // Told the step times of every signed file when set; bulk_sign leaves it empty.
  std::function<void(const BulkFileTimes&)> on_file_times;
};

// "B-B", "B-T", "B-LT", "B-LTA" for 0 to 3.
std::string_view bulk_level_text(std::uint8_t level);

// The bound of the preparation pipeline on the bytes its jobs hold: twice the largest file, at least 64 MiB.
std::uint64_t bulk_pipeline_byte_budget(std::uint64_t largest_file);

// Runs the whole list; never fails as a whole. The PIN goes to the session's login and nothing else; the
// session is closed on every path after a successful login.
asio::awaitable<BulkRunOutcome> bulk_run_files(runtime::Runtime& rt, BulkRunInput input,
                                               dravik_qes_core::worker::SecretBytes pin, SigningSession& session,
                                               std::shared_ptr<std::atomic<bool>> cancel, BulkProgressSink& progress,
                                               std::shared_ptr<PinRereader> reread);

}  // namespace dravik_zozo_derez::bulk
