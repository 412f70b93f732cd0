// SHA-256 digests as lower-case hexadecimal text, of bytes and of files.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "util/io_error.h"

namespace dravik_qes_core::app_dirs {

std::string sha256_hex(std::string_view bytes);
std::string sha256_hex(std::span<const std::uint8_t> bytes);

// SHA-256 over text handed in piece by piece, for text that is never built whole.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void update(std::string_view bytes);
  // The lower-case hex digest of everything handed in; ends the stream.
  std::string hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Streams the file through SHA-256 in 8 KiB pieces.
std::expected<std::string, util::IoError> file_sha256_hex(const std::filesystem::path& path);

// Same, over an already open descriptor from its current offset.
std::expected<std::string, util::IoError> fd_sha256_hex(int fd);

}  // namespace dravik_qes_core::app_dirs
