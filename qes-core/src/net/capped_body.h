// Answer bodies read under a size cap, so that no peer can make the program hold an unbounded reply.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace dravik_qes_core::net {

// The largest answer body any exchange of this program reads: 5 MiB.
inline constexpr std::size_t kBodyCap = 5 * 1024 * 1024;

// Why an answer body is not available whole.
enum class BodyError {
  TooLarge,    // the body went past the cap; reading stopped there
  Incomplete,  // the connection failed or the time ran out while the body was arriving
};

// Collects the bytes of one answer body and stops at the cap.
class CappedBody {
 public:
  explicit CappedBody(std::size_t cap = kBodyCap) : cap_(cap) {}

  // Appends a chunk; false (and nothing kept of the chunk) when it would pass the cap.
  bool append(std::string_view chunk);
  void mark_incomplete() { incomplete_ = true; }
  // The answer declared a length past the cap: nothing of it is read.
  void mark_too_large() { too_large_ = true; }
  std::size_t cap() const { return cap_; }

  bool too_large() const { return too_large_; }
  bool incomplete() const { return incomplete_; }
  std::size_t size() const { return bytes_.size(); }

  // The whole body, or why it is not whole. Leaves the collector empty.
  std::expected<std::string, BodyError> take();

 private:
  std::size_t cap_;
  std::string bytes_;
  bool too_large_ = false;
  bool incomplete_ = false;
};

}  // namespace dravik_qes_core::net
