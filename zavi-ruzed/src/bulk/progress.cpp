/*
 * Turns progress events of a bulk run into JSON and sends them on the run's channel. The text form
 * and the channel form both go through event_value, so they carry the same keys.
 * ChannelProgressSink stands in front of the sending step and notes the first output path under
 * its mutex, which it releases before the send.
 */
#include "bulk/progress.h"

#include <type_traits>

#include "json/write.h"
#include "util/utf8.h"

namespace dravik_zozo_derez::bulk {
namespace {

using dravik_qes_core::json::Value;
using dravik_qes_core::util::utf8_lossy;

// The visitor is instantiated per alternative, and if constexpr keeps just the matching branch, so
// a branch may use fields the other structs lack. Names and paths pass through utf8_lossy because
// a Linux file name can hold bytes that are not UTF-8, such as a lone 0xFF.
Value event_value(const BulkProgressEvent& event) {
  Value v = Value::object();
  std::visit(
      [&v](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, progress::Started>) {
          v["type"] = "started";
          v["total"] = e.total;
          v["mode"] = "persistent_worker";
        } else if constexpr (std::is_same_v<T, progress::PinGateShown>) {
          v["type"] = "pin_gate";
          v["gate"] = std::string(pin_gate_text(e.gate));
          // The key is present either way: WarnLow gives null, HardStopFinalTry gives 1.
          if (e.remaining_hint) {
            v["remaining_hint"] = static_cast<std::uint64_t>(*e.remaining_hint);
          } else {
            v["remaining_hint"] = nullptr;
          }
        } else if constexpr (std::is_same_v<T, progress::FileStarted>) {
          v["type"] = "file_started";
          v["index"] = e.index;
          v["total"] = e.total;
          v["name"] = utf8_lossy(e.name);
        } else if constexpr (std::is_same_v<T, progress::FileSucceeded>) {
          v["type"] = "file_succeeded";
          v["index"] = e.index;
          v["output"] = utf8_lossy(e.output);
          v["took_ms"] = e.took_ms;
          v["fields"] = e.fields;
          v["timestamps"] = e.timestamps;
          v["level"] = utf8_lossy(e.level);
          v["signed_at"] = utf8_lossy(e.signed_at);
        } else if constexpr (std::is_same_v<T, progress::FileFailed>) {
          v["type"] = "file_failed";
          v["index"] = e.index;
          v["name"] = utf8_lossy(e.name);
          v["code"] = utf8_lossy(e.code);
          v["reason_tr"] = utf8_lossy(e.reason_tr);
          v["timestamps_used"] = e.timestamps_used;
        } else if constexpr (std::is_same_v<T, progress::FileSkipped>) {
          v["type"] = "file_skipped";
          v["index"] = e.index;
          v["name"] = utf8_lossy(e.name);
          v["reason_tr"] = utf8_lossy(e.reason_tr);
        } else if constexpr (std::is_same_v<T, progress::FileNotSigned>) {
          v["type"] = "file_not_signed";
          v["index"] = e.index;
          v["name"] = utf8_lossy(e.name);
          v["code"] = utf8_lossy(e.code);
          v["reason_tr"] = utf8_lossy(e.reason_tr);
        } else if constexpr (std::is_same_v<T, progress::BatchAborted>) {
          v["type"] = "batch_aborted";
          v["code"] = utf8_lossy(e.code);
          v["reason_tr"] = utf8_lossy(e.reason_tr);
          v["done"] = e.done;
        } else {
          // Turns a variant alternative added without its own branch into a compile error instead
          // of a wrong "finished" event.
          static_assert(std::is_same_v<T, progress::Finished>);
          v["type"] = "finished";
          v["ok"] = e.ok;
          v["failed"] = e.failed;
          v["skipped"] = e.skipped;
          v["elapsed_ms"] = e.elapsed_ms;
          v["report_ready"] = e.report_ready;
        }
      },
      event);
  return v;
}

}  // namespace

std::string bulk_progress_json(const BulkProgressEvent& event) {
  std::string out;
  out.reserve(128);
  out += dravik_qes_core::json::dump_compact(event_value(event)).value_or("{}");
  return out;
}

bool bulk_progress_emit(ipc::Channel* channel, BulkProgressEvent event) {
  if (!channel) return false;
  return channel->send(event_value(event));
}

void ChannelProgressSink::emit(BulkProgressEvent event) {
  // The path must be copied before the event is moved below, since ok points into it. Later
  // successes leave the stored path alone, and it is kept even when the send fails.
  if (const auto* ok = std::get_if<progress::FileSucceeded>(&event)) {
    std::lock_guard lock(mutex_);
    if (!first_output_) first_output_ = ok->output;
  }
  (void)bulk_progress_emit(channel_.get(), std::move(event));
}

std::optional<std::string> ChannelProgressSink::first_output() const {
  std::lock_guard lock(mutex_);
  // Copied while the lock is held, so the caller's value is independent of a later emit.
  return first_output_;
}

}  // namespace dravik_zozo_derez::bulk
