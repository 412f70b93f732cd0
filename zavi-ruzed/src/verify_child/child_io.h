// The frame traffic of one run: the parent's writer and reader threads, and the child's fetch exchange.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"
#include "verify/online/fetch_failure.h"
#include "verify_child/frame.h"
#include "verify_child/frame_channel.h"
#include "verify_child/messages.h"

namespace dravik_zozo_derez::verify_child {

using dravik_qes_core::verify::online::FetchFailure;

// What the parent's writer thread sends at the start of a run. The document and the original are handed to
// the pipe by reference: they stay unchanged until the run has ended.
struct ChildInput {
  Request request;
  std::string_view document;
  std::optional<std::string_view> original;  // the signed file of a detached signature
};

// Writes frames 1, 2 and (with an original) 3 to the child's standard input and hands the handle back for the
// fetch answers; after a failed write the handle is closed and nothing is handed back.
std::optional<dravik_platform::UniqueFd> send_child_input(dravik_platform::UniqueFd child_stdin, const ChildInput& input);

// Reads frames from the child's standard output under the limits of `mode` and hands each (or the error that
// ended the reading) to `sender`. Goes on only after a kind 10 frame; stops after any other kind, after an
// error or once nobody receives, closing its end of the pipe and its side of the channel.
void read_child_frames(dravik_platform::UniqueFd child_stdout, ChildMode mode, FrameSender sender);

// What the child reads at the start of a run: the request, the document and, when the request says so, the
// signed original.
struct ChildStart {
  Request request;
  std::string document;
  std::optional<std::string> original;
};
// Reads the start frames from `fd` under the child's limits. Refusals (English, for the child's exit):
// "frame over its limit", "request expected", "bad request", "document expected", "original expected", or
// the read error.
std::expected<ChildStart, std::string> read_child_start(int fd);

// The code a kind 5 payload carries: bytes 1, 2, 3 give the first three codes, anything else BAD_RESPONSE.
FetchFailure fetch_failure_from_payload(std::string_view payload);
// The kind 5 payload for a code.
std::string fetch_failure_payload(FetchFailure failure);

// The child's ends of its pipes, shared by every fetch of one run; the lock makes each ask-and-answer
// exchange whole, so fetches from several places of a verification never interleave.
struct ChildLink {
  int input = 0;   // the child's standard input (answers)
  int output = 1;  // the child's standard output (asks)
  std::mutex lock;
  std::atomic<bool> cancelled{false};
};

// One FetchAsk exchange: the fetched body, or why there is none. A cancel answer also sets `cancelled`.
std::expected<std::string, FetchFailure> child_fetch(ChildLink& link, std::string_view url,
                                                     const std::optional<std::vector<std::uint8_t>>& ocsp_request,
                                                     std::uint64_t timeout_seconds, std::uint32_t timeout_nanoseconds);

}  // namespace dravik_zozo_derez::verify_child
