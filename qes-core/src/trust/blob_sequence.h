// A lazy, stoppable sequence over a caller's list of DER blobs: each accepted blob is handed out as a
// fresh copy, in input order, and nothing is decoded before it is asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace dravik_qes_core::trust {

class BlobSequence {
 public:
  using Blob = std::vector<std::uint8_t>;
  using Accept = std::function<bool(std::span<const std::uint8_t>)>;

  // `blobs` must outlive the sequence.
  BlobSequence(std::span<const Blob> blobs, Accept accept) : blobs_(blobs), accept_(std::move(accept)) {}

  // The next accepted blob, or nothing once the list is exhausted.
  std::optional<Blob> next() {
    while (pos_ < blobs_.size()) {
      const Blob& b = blobs_[pos_++];
      if (accept_(b)) return b;
    }
    return std::nullopt;
  }

  // Everything still to come.
  std::vector<Blob> collect() {
    std::vector<Blob> out;
    while (auto b = next()) out.push_back(std::move(*b));
    return out;
  }

 private:
  std::span<const Blob> blobs_;
  Accept accept_;
  std::size_t pos_ = 0;
};

}  // namespace dravik_qes_core::trust
