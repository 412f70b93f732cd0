/*
 * Builds and parses the frames both sides exchange over pipes. All writers end in one function
 * that sends the header and then the payload; reading takes the header, picks a limit from its
 * kind and only then touches the payload. Errors are returned as values with a kind and a log
 * text. After a failed or refused read the stream may stand in the middle of a frame, so it cannot
 * be read on as frames.
 */
#include "verify_child/frame.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/bounded_read.h"
#include "platform/pipe_io.h"

namespace dravik_zozo_derez::verify_child {
namespace {

// The system's error text is appended only for a nonzero `os_error`, so protocol errors such as an
// exceeded limit carry the plain message.
FrameError error_of(FrameError::Kind kind, std::string_view what, int os_error = 0) {
  std::string message = "verify_child: ";
  message += what;
  if (os_error != 0) {
    message += ": ";
    message += std::strerror(os_error);
  }
  return FrameError{kind, os_error, std::move(message)};
}

FrameError too_large() { return error_of(FrameError::Kind::TooLarge, "frame too large"); }

std::expected<void, FrameError> write_bytes(int fd, std::span<const std::uint8_t> bytes, bool referenced = false) {
  auto written = referenced ? dravik_platform::write_all_referenced(fd, bytes) : dravik_platform::write_all(fd, bytes);
  if (!written) return std::unexpected(error_of(FrameError::Kind::Io, "frame write failed", written.error()));
  return {};
}

std::expected<void, FrameError> read_exact(int fd, std::span<std::uint8_t> bytes, std::string_view what) {
  auto got = dravik_platform::read_full(fd, bytes);
  if (!got) return std::unexpected(error_of(FrameError::Kind::Io, "frame read failed", got.error()));
  // A short count without an error means the stream ended, which is reported apart from a failed
  // read.
  if (*got < bytes.size()) {
    return std::unexpected(error_of(FrameError::Kind::UnexpectedEnd, std::string("unexpected end of ") + std::string(what)));
  }
  return {};
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// A limit of 0 still admits an empty payload, because only a length above the limit is refused.
// The caller therefore has to check the kind itself as well.
std::uint64_t parent_frame_limit(ChildMode mode, std::uint8_t kind) {
  if (mode == ChildMode::Scan) return kind == static_cast<std::uint8_t>(FrameKind::ScanFacts) ? kParentScanFactsLimit : 0;
  if (kind == static_cast<std::uint8_t>(FrameKind::FetchAsk)) return kParentFetchAskLimit;
  if (kind == static_cast<std::uint8_t>(FrameKind::Verified)) return kParentVerifiedLimit;
  return 0;
}

std::uint64_t child_answer_limit(std::uint8_t kind) {
  return kind == static_cast<std::uint8_t>(FrameKind::FetchBody) ? kChildFetchBodyLimit : kChildFetchOtherLimit;
}

namespace {

std::expected<void, FrameError> write_whole_frame(int fd, std::uint8_t kind, std::span<const std::uint8_t> payload,
                                                  bool referenced) {
  // This check makes the narrowing to 32 bits below lossless.
  if (payload.size() > kMaxFramePayload) return std::unexpected(too_large());
  const auto length = static_cast<std::uint32_t>(payload.size());
  // Lowest byte first: a payload of 300 bytes (0x012C) gives the length bytes 2C 01 00 00.
  const std::array<std::uint8_t, kFrameHeaderSize> header = {
      kind, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
      static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
  // The header is always written by copying, even for a referenced payload: it is a local array
  // that is gone when this function returns. Header and payload are separate writes, so a
  // descriptor needs one writer at a time or frames would interleave.
  if (auto head = write_bytes(fd, header); !head) return head;
  if (payload.empty()) return {};
  return write_bytes(fd, payload, referenced);
}

}  // namespace

std::expected<void, FrameError> write_frame(int fd, std::uint8_t kind, std::span<const std::uint8_t> payload) {
  return write_whole_frame(fd, kind, payload, false);
}

std::expected<void, FrameError> write_frame_referenced(int fd, std::uint8_t kind, std::string_view payload) {
  return write_whole_frame(fd, kind, bytes_of(payload), true);
}

std::expected<void, FrameError> write_frame(int fd, std::uint8_t kind, std::string_view payload) {
  return write_frame(fd, kind, bytes_of(payload));
}

std::expected<void, FrameError> child_write_frame(std::uint8_t kind, std::string_view payload) {
  return write_frame(STDOUT_FILENO, kind, bytes_of(payload));
}

std::expected<FrameHeader, FrameError> read_frame_header(int fd) {
  std::array<std::uint8_t, kFrameHeaderSize> header{};
  if (auto read = read_exact(fd, header, "frame header"); !read) return std::unexpected(std::move(read.error()));
  FrameHeader out;
  out.kind = header[0];
  // Each byte is widened before its shift; otherwise a top byte of 128 or more would be shifted as
  // a signed int. The bytes 2C 01 00 00 give 44 + 256 = 300.
  out.length = static_cast<std::uint32_t>(header[1]) | (static_cast<std::uint32_t>(header[2]) << 8) |
               (static_cast<std::uint32_t>(header[3]) << 16) | (static_cast<std::uint32_t>(header[4]) << 24);
  return out;
}

std::expected<Frame, FrameError> read_frame_payload(int fd, const FrameHeader& header, std::uint64_t limit,
                                                    PayloadSizing sizing) {
  // A length equal to the limit passes. A refused payload stays in the pipe, where a further
  // header read would take its bytes for a header.
  if (header.length > limit) return std::unexpected(error_of(FrameError::Kind::OverLimit, "frame over its limit"));
  Frame frame;
  frame.kind = header.kind;
  if (sizing == PayloadSizing::Announced) {
    // One buffer of the final size, filled by the reads themselves: no copy on growth, no zero fill.
    dravik_platform::size_for_overwrite(frame.payload, header.length);
    auto bytes = std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(frame.payload.data()), header.length);
    if (auto read = read_exact(fd, bytes, "frame payload"); !read) return std::unexpected(std::move(read.error()));
    return frame;
  }
  // The buffer grows with what arrives, so a header that announces much and sends little costs little.
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  std::size_t done = 0;
  while (done < header.length) {
    const std::size_t step = std::min<std::size_t>(kChunk, header.length - done);
    if (frame.payload.capacity() < done + step) {
      // Capacity at least doubles but is never requested beyond the announced length. For a 5 MiB
      // payload the requests are 1, 2, 4 and then 5 MiB, the last one capped from 8.
      frame.payload.reserve(std::min<std::size_t>(header.length, std::max(done + step, 2 * frame.payload.capacity())));
    }
    dravik_platform::size_for_overwrite(frame.payload, done + step);
    auto bytes = std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(frame.payload.data()) + done, step);
    // Each step must arrive in full before the buffer grows again, so a sender that stops early
    // has cost no more than about twice what it sent plus one chunk.
    if (auto read = read_exact(fd, bytes, "frame payload"); !read) return std::unexpected(std::move(read.error()));
    done += step;
  }
  return frame;
}

std::expected<Frame, FrameError> read_frame(int fd, const std::function<std::uint64_t(std::uint8_t kind)>& limit,
                                            PayloadSizing sizing) {
  auto header = read_frame_header(fd);
  if (!header) return std::unexpected(std::move(header.error()));
  // The limit is asked for only once the kind is known, and before any payload byte is read.
  return read_frame_payload(fd, *header, limit(header->kind), sizing);
}

}  // namespace dravik_zozo_derez::verify_child
