// The PIN: read from standard input into one fixed buffer that is zeroed on every way out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace dravik_qes_core::sealrunner_child {

inline constexpr std::size_t kPinBufferSize = 1024;

// The only place the PIN lives in this program. Never copied; zeroed when it
// is constructed, by wipe() and when it goes out of scope.
class PinBuffer {
 public:
  PinBuffer();
  ~PinBuffer();
  PinBuffer(const PinBuffer&) = delete;
  PinBuffer& operator=(const PinBuffer&) = delete;

  // Zeroes all 1024 bytes.
  void wipe();
  std::span<std::uint8_t, kPinBufferSize> storage() { return bytes_; }
  std::span<const std::uint8_t> pin() const { return std::span(bytes_).first(length_); }
  void set_length(std::size_t n) { length_ = n; }

 private:
  std::array<std::uint8_t, kPinBufferSize> bytes_;
  std::size_t length_ = 0;
};

// Reads `fd` until end of input. A read interrupted by a signal is retried;
// any other error is a failure. A full buffer is followed by one more read:
// end of input gives 1024, another byte (or an error) a failure.
std::optional<std::size_t> read_pin_fd(int fd, std::span<std::uint8_t, kPinBufferSize> buffer);

// read_pin_fd over standard input.
std::optional<std::size_t> read_pin_stdin(std::span<std::uint8_t, kPinBufferSize> buffer);

enum class PinRead : std::uint8_t { Ok, Unreadable, Empty };

// The PIN step: read (failure, more than 1024 bytes or not UTF-8: Unreadable),
// strip every trailing CR and LF, nothing left: Empty. The buffer is wiped
// whenever the result is not Ok.
PinRead read_pin(int fd, PinBuffer& pin);

}  // namespace dravik_qes_core::sealrunner_child
