// Reading the PIN from a descriptor into the fixed buffer.
#include "sealrunner_child/pin_input.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "util/utf8.h"

namespace dravik_qes_core::sealrunner_child {

// Brings the PIN from a descriptor into one caller-owned buffer. read_pin wipes the buffer, lets
// read_pin_fd fill it to the end of input, checks the text and trims line endings, and only then
// sets the length that pin() exposes. Until that last step pin() is empty.
PinBuffer::PinBuffer() { wipe(); }

PinBuffer::~PinBuffer() { wipe(); }

void PinBuffer::wipe() {
  // A plain memset on memory about to be destroyed may be optimised away; OPENSSL_cleanse is not.
  OPENSSL_cleanse(bytes_.data(), bytes_.size());
  length_ = 0;
}

std::optional<std::size_t> read_pin_fd(int fd, std::span<std::uint8_t, kPinBufferSize> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
    if (n == 0) return filled;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    filled += static_cast<std::size_t>(n);
  }
  for (;;) {
    std::uint8_t extra = 0;
    const ssize_t n = ::read(fd, &extra, 1);
    // The probe byte may belong to a secret that is too long, so it is cleared before the result
    // is examined.
    OPENSSL_cleanse(&extra, 1);
    if (n == 0) return filled;
    if (n < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
}

std::optional<std::size_t> read_pin_stdin(std::span<std::uint8_t, kPinBufferSize> buffer) {
  return read_pin_fd(STDIN_FILENO, buffer);
}

PinRead read_pin(int fd, PinBuffer& pin) {
  pin.wipe();
  const auto n = read_pin_fd(fd, pin.storage());
  if (!n) {
    pin.wipe();
    return PinRead::Unreadable;
  }
  const std::string_view text(reinterpret_cast<const char*>(pin.storage().data()), *n);
  if (!util::utf8_valid(text)) {
    pin.wipe();
    return PinRead::Unreadable;
  }
  // For "1234\r\n" the count 6 becomes 4; the two trimmed bytes stay in storage until the next
  // wipe.
  std::size_t len = *n;
  while (len > 0 && (text[len - 1] == '\r' || text[len - 1] == '\n')) --len;
  if (len == 0) {
    pin.wipe();
    return PinRead::Empty;
  }
  pin.set_length(len);
  return PinRead::Ok;
}

}  // namespace dravik_qes_core::sealrunner_child
