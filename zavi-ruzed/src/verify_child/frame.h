// The frames between the desktop program and its verification child: one kind byte, a 4-byte little-endian
// payload length, the payload. One codec serves both sides; each reader checks the announced length against
// its own limit before it allocates or reads any payload.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace dravik_zozo_derez::verify_child {

enum class FrameKind : std::uint8_t {
  Request = 1,      // parent to child: the Request JSON
  Document = 2,     // the file to verify or scan
  Original = 3,     // the signed file of a detached signature
  FetchBody = 4,    // the body fetched for the pending FetchAsk
  FetchError = 5,   // one byte: the FetchFailure code plus 1
  Cancelled = 6,    // empty: the user cancelled the run
  FetchAsk = 10,    // child to parent: the FetchAsk JSON
  Verified = 11,    // the WireVerified JSON
  ScanFacts = 12,   // the ScanFacts JSON
};

inline constexpr std::uint64_t kMaxFramePayload = 4294967295ULL;
inline constexpr std::size_t kFrameHeaderSize = 5;

// The child's limits.
inline constexpr std::uint64_t kChildFirstFrameLimit = 4096;
inline constexpr std::uint64_t kChildInputFrameLimit = 629145600;   // 600 MiB
inline constexpr std::uint64_t kChildFetchBodyLimit = 20971520;     // 20 MiB
inline constexpr std::uint64_t kChildFetchOtherLimit = 4096;
// The parent's limits.
inline constexpr std::uint64_t kParentFetchAskLimit = 65536;
inline constexpr std::uint64_t kParentVerifiedLimit = 67108864;     // 64 MiB
inline constexpr std::uint64_t kParentScanFactsLimit = 65536;

enum class ChildMode : std::uint8_t { Verify, Scan };

// The parent's limit for one frame from the child; every kind the mode does not expect gets 0.
std::uint64_t parent_frame_limit(ChildMode mode, std::uint8_t kind);
// The child's limit for the answer to a FetchAsk.
std::uint64_t child_answer_limit(std::uint8_t kind);

struct FrameError {
  enum class Kind : std::uint8_t {
    TooLarge,       // "frame too large": a payload no header can announce (invalid input)
    OverLimit,      // "frame over its limit": announced above the reader's limit (invalid data)
    UnexpectedEnd,  // the stream ended inside a header or payload
    Io,             // a read or write failed; `os_error` holds the error number
  };
  Kind kind = Kind::Io;
  int os_error = 0;
  std::string message;  // English, for logs: "verify_child: frame over its limit"
};

struct Frame {
  std::uint8_t kind = 0;
  std::string payload;  // bytes
};

struct FrameHeader {
  std::uint8_t kind = 0;
  std::uint32_t length = 0;
};

// Writes one frame to `fd` (the child's standard input on the parent side). A payload longer than the header
// can announce is refused before anything is written.
std::expected<void, FrameError> write_frame(int fd, std::uint8_t kind, std::span<const std::uint8_t> payload);
std::expected<void, FrameError> write_frame(int fd, std::uint8_t kind, std::string_view payload);
// The same for a large input (a document): the pipe references the payload's pages instead of copying them,
// so the payload must stay unchanged until the child has read it or the pipe is gone.
std::expected<void, FrameError> write_frame_referenced(int fd, std::uint8_t kind, std::string_view payload);
// The child's writer: the same frame on standard output, written straight to the descriptor so nothing
// stays in a buffer while the child waits for an answer.
std::expected<void, FrameError> child_write_frame(std::uint8_t kind, std::string_view payload);

// Reads one header; an end of stream before its first byte is also an unexpected end.
std::expected<FrameHeader, FrameError> read_frame_header(int fd);
// How the payload's buffer is sized. `AsArrives` grows it with what arrives, so a sender that announces much
// and sends little costs little; for a sender the reader cannot trust. `Announced` takes the announced length
// at once and reads straight into it, with no copy while growing; for the parent's inputs to its child, whose
// announced lengths are the true ones.
enum class PayloadSizing : std::uint8_t { AsArrives, Announced };

// Reads the payload of a header that passed `limit`; a longer announced length is refused unread.
std::expected<Frame, FrameError> read_frame_payload(int fd, const FrameHeader& header, std::uint64_t limit,
                                                    PayloadSizing sizing = PayloadSizing::AsArrives);
// Both, the limit chosen by the kind.
std::expected<Frame, FrameError> read_frame(int fd, const std::function<std::uint64_t(std::uint8_t kind)>& limit,
                                            PayloadSizing sizing = PayloadSizing::AsArrives);

}  // namespace dravik_zozo_derez::verify_child
