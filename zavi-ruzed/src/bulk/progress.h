// BulkProgressEvent and its JSON form, bulk_progress_emit, and the run's progress sink that remembers the first output.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "bulk/pin_gate.h"
#include "ipc/channel.h"

namespace dravik_zozo_derez::bulk {

namespace progress {
struct Started {
  std::uint64_t total = 0;
};
struct PinGateShown {
  PinGate gate = PinGate::Ok;
  std::optional<std::uint8_t> remaining_hint;
};
struct FileStarted {
  std::uint64_t index = 0;
  std::uint64_t total = 0;
  std::string name;
};
struct FileSucceeded {
  std::uint64_t index = 0;
  std::string output;
  std::uint64_t took_ms = 0;
  std::uint64_t fields = 0;
  std::uint64_t timestamps = 0;
  std::string level;      // the level the saved file reached, lower than the run's when data was missing
  std::string signed_at;  // the file's own signing time, RFC 3339 at +03:00, as in the core's report
};
struct FileFailed {
  std::uint64_t index = 0;
  std::string name;
  std::string code;
  std::string reason_tr;
  std::uint64_t timestamps_used = 0;
};
struct FileSkipped {
  std::uint64_t index = 0;
  std::string name;
  std::string reason_tr;
};
// A file that a stop of the run left untouched: it was not signed, for the reason that stopped the run.
struct FileNotSigned {
  std::uint64_t index = 0;
  std::string name;
  std::string code;
  std::string reason_tr;
};
struct BatchAborted {
  std::string code;
  std::string reason_tr;
  std::uint64_t done = 0;
};
struct Finished {
  std::uint64_t ok = 0;
  std::uint64_t failed = 0;
  std::uint64_t skipped = 0;
  std::uint64_t elapsed_ms = 0;
  bool report_ready = false;
};
}  // namespace progress

using BulkProgressEvent =
    std::variant<progress::Started, progress::PinGateShown, progress::FileStarted, progress::FileSucceeded,
                 progress::FileFailed, progress::FileSkipped, progress::FileNotSigned, progress::BatchAborted,
                 progress::Finished>;

// The pin_gate event of a gate, with its hint.
inline progress::PinGateShown pin_gate_event(PinGate gate) { return {gate, pin_gate_remaining_hint(gate)}; }

// The compact JSON object, "type" first, keys in the fixed order. Texts that are
// not valid UTF-8 are written with U+FFFD, so this never fails.
std::string bulk_progress_json(const BulkProgressEvent& event);

// Writes the event and sends it on the channel; false when it was not delivered
// (a closed channel). Callers ignore the result: only the event is lost.
bool bulk_progress_emit(ipc::Channel* channel, BulkProgressEvent event);

// Where a run reports.
class BulkProgressSink {
 public:
  virtual ~BulkProgressSink() = default;
  virtual void emit(BulkProgressEvent event) = 0;
};

// The run's sink on its progress channel; it keeps the output path of the first file_succeeded.
class ChannelProgressSink final : public BulkProgressSink {
 public:
  explicit ChannelProgressSink(ipc::ChannelPtr channel) : channel_(std::move(channel)) {}
  void emit(BulkProgressEvent event) override;
  std::optional<std::string> first_output() const;

 private:
  ipc::ChannelPtr channel_;
  mutable std::mutex mutex_;
  std::optional<std::string> first_output_;
};

}  // namespace dravik_zozo_derez::bulk
