// Reading from and writing to a child's pipes with a deadline, never raising SIGPIPE.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace dravik_platform {

using Deadline = std::chrono::steady_clock::time_point;

struct LineRead {
  enum class End : std::uint8_t {
    LineFeed,  // a line feed was read (not kept)
    Eof,       // the writer closed the pipe
    Full,      // `max` bytes were read without a line feed
    Error,     // a read failed
    Timeout,   // the deadline passed first
  };
  std::string bytes;
  End end = End::Eof;
};

// Reads one byte at a time until a line feed, end of file, a read error,
// `max` bytes or the deadline, so that nothing after the line is consumed.
LineRead read_line_until(int fd, std::size_t max, Deadline deadline);

// Writes all bytes before the deadline. A closed reader gives EPIPE instead
// of a signal, whatever this process does with SIGPIPE. The error is the
// system's error number (ETIMEDOUT when the deadline passed).
std::expected<void, int> write_all_until(int fd, std::span<const std::uint8_t> bytes, Deadline deadline);

// Blocking forms for length-prefixed frame streams, where the peer's own deadline governs: interrupted
// calls are retried, a closed reader gives EPIPE and never a signal, a non-blocking descriptor is waited on.
std::expected<void, int> write_all(int fd, std::span<const std::uint8_t> bytes);
// As write_all, but a pipe takes references to the bytes' pages instead of a copy of them (vmsplice), which
// halves the copying of a large transfer. The bytes must stay unchanged until the reader has read them or
// the pipe is gone. A descriptor that is not a pipe is written to as by write_all.
std::expected<void, int> write_all_referenced(int fd, std::span<const std::uint8_t> bytes);
// Reads until `bytes` is full or the writer closed the pipe; gives how many bytes were read.
std::expected<std::size_t, int> read_full(int fd, std::span<std::uint8_t> bytes);

// Asks for a pipe buffer of `bytes` (at most 1 MiB), so a large transfer takes fewer wake-ups of its reader.
// A refusal leaves the pipe as it was: the transfer only takes longer.
void widen_pipe(int fd, std::size_t bytes);

}  // namespace dravik_platform
