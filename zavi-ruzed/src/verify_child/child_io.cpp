/*
 * Carries both ends of a run's pipe conversation. The parent writes request, document and optional
 * original in that order, and the child reads them back in the same order, stopping at the first
 * wrong kind or read error. Afterwards the child may ask for fetches, one exchange at a time under
 * the link's lock, while the parent's reader passes its frames on until one that is not an ask.
 */
#include "verify_child/child_io.h"

namespace dravik_zozo_derez::verify_child {

std::optional<dravik_platform::UniqueFd> send_child_input(dravik_platform::UniqueFd child_stdin,
                                                          const ChildInput& input) {
  const int fd = child_stdin.get();
  if (!write_frame(fd, static_cast<std::uint8_t>(FrameKind::Request), serialize_request(input.request))) {
    return std::nullopt;  // the handle closes with child_stdin
  }
  // The document and the original stay unchanged until the run has ended and the pipe is gone.
  if (!write_frame_referenced(fd, static_cast<std::uint8_t>(FrameKind::Document), input.document)) return std::nullopt;
  // The flag in the request decides, because the child reads a third frame exactly when it is set.
  // A set flag without an original sends an empty frame, so the child is not left waiting.
  if (input.request.has_original) {
    const std::string_view original = input.original.value_or(std::string_view());
    if (!write_frame_referenced(fd, static_cast<std::uint8_t>(FrameKind::Original), original)) return std::nullopt;
  }
  return std::optional<dravik_platform::UniqueFd>(std::move(child_stdin));
}

void read_child_frames(dravik_platform::UniqueFd child_stdout, ChildMode mode, FrameSender sender) {
  const int fd = child_stdout.get();
  for (;;) {
    auto frame = read_frame(fd, [mode](std::uint8_t kind) { return parent_frame_limit(mode, kind); });
    // Worked out before the send, which moves the frame away.
    const bool go_on = frame && frame->kind == static_cast<std::uint8_t>(FrameKind::FetchAsk);
    if (!sender.send(std::move(frame)) || !go_on) break;
  }
  // The pipe end closes before the sender goes, so a receiver that sees the channel end finds the
  // pipe already closed.
  child_stdout.reset();
  FrameSender gone = std::move(sender);
}

std::expected<ChildStart, std::string> read_child_start(int fd) {
  // The limit ignores the kind, so a wrong first frame is held to the same size before its kind is
  // checked.
  auto first = read_frame(fd, [](std::uint8_t) { return kChildFirstFrameLimit; });
  if (!first) return std::unexpected(std::move(first.error().message));
  if (first->kind != static_cast<std::uint8_t>(FrameKind::Request)) return std::unexpected("verify_child: request expected");
  auto request = read_request(first->payload);
  if (!request) return std::unexpected("verify_child: bad request");
  ChildStart start;
  start.request = std::move(*request);
  auto document = read_frame(fd, [](std::uint8_t) { return kChildInputFrameLimit; }, PayloadSizing::Announced);
  if (!document) return std::unexpected(std::move(document.error().message));
  if (document->kind != static_cast<std::uint8_t>(FrameKind::Document)) {
    return std::unexpected("verify_child: document expected");
  }
  start.document = std::move(document->payload);
  if (start.request.has_original) {
    auto original = read_frame(fd, [](std::uint8_t) { return kChildInputFrameLimit; }, PayloadSizing::Announced);
    if (!original) return std::unexpected(std::move(original.error().message));
    if (original->kind != static_cast<std::uint8_t>(FrameKind::Original)) {
      return std::unexpected("verify_child: original expected");
    }
    start.original = std::move(original->payload);
  }
  return start;
}

FetchFailure fetch_failure_from_payload(std::string_view payload) {
  if (payload.size() == 1) {
    const auto code = static_cast<std::uint8_t>(payload[0]);
    // Byte 1 stands for enum value 0 and byte 3 for value 2; byte 0, byte 4 or a payload of two
    // bytes falls through to BadResponse.
    if (code >= 1 && code <= 3) return static_cast<FetchFailure>(code - 1);
  }
  return FetchFailure::BadResponse;
}

std::string fetch_failure_payload(FetchFailure failure) {
  return std::string(1, static_cast<char>(static_cast<std::uint8_t>(failure) + 1));
}

std::expected<std::string, FetchFailure> child_fetch(ChildLink& link, std::string_view url,
                                                     const std::optional<std::vector<std::uint8_t>>& ocsp_request,
                                                     std::uint64_t timeout_seconds, std::uint32_t timeout_nanoseconds) {
  FetchAsk ask{std::string(url), ocsp_request, fetch_timeout_ms(timeout_seconds, timeout_nanoseconds)};
  const std::string text = serialize_fetch_ask(ask);
  // Held from the ask until its answer is read: answers carry no number here, so a second ask in
  // between could take the wrong one.
  std::lock_guard exchange(link.lock);
  if (!write_frame(link.output, static_cast<std::uint8_t>(FrameKind::FetchAsk), text)) {
    return std::unexpected(FetchFailure::NoResponse);
  }
  auto answer = read_frame(link.input, child_answer_limit);
  if (!answer) return std::unexpected(FetchFailure::BadResponse);
  switch (static_cast<FrameKind>(answer->kind)) {
    case FrameKind::FetchBody: return std::move(answer->payload);
    case FrameKind::FetchError: return std::unexpected(fetch_failure_from_payload(answer->payload));
    case FrameKind::Cancelled:
      // Nothing here clears the flag again, so one cancel answer marks the whole run.
      link.cancelled.store(true);
      return std::unexpected(FetchFailure::NoResponse);
    default: return std::unexpected(FetchFailure::BadResponse);
  }
}

}  // namespace dravik_zozo_derez::verify_child
