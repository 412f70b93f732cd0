// The byte source of the XML pull parser: 64 KiB chunks with every CR LF and lone CR turned into LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace dravik_qes_core::verify::tree {

class LineEndReader {
 public:
  static constexpr std::size_t kChunk = 65536;

  explicit LineEndReader(std::span<const std::uint8_t> input) : input_(input) {}

  // Appends the next chunk to `out`; false at the end of the input (nothing appended).
  bool read_chunk(std::string& out);

 private:
  std::span<const std::uint8_t> input_;
  std::size_t pos_ = 0;
};

}  // namespace dravik_qes_core::verify::tree
