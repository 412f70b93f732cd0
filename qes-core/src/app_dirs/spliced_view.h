// A mapped file followed by bytes made in memory, read as one contiguous view. The file's whole pages are
// mapped once more from the file (file-backed, never copied into the heap); its last partial page and
// everything appended after it live in anonymous pages right behind them. Room for the appended bytes is
// reserved up front as address space only, and pages are committed as they are written, so the process's
// own memory grows with what is appended, not with the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include "app_dirs/mapped_input.h"
#include "app_dirs/mapping_guard.h"
#include "util/io_error.h"

namespace dravik_qes_core::app_dirs {

class SplicedView {
 public:
  // The input's bytes with room for `room` bytes after them. The input must stay open while the view is
  // built; the view keeps its own mapping afterwards.
  static std::expected<SplicedView, util::IoError> over(const MappedInput& input, std::size_t room);

  SplicedView(SplicedView&& other) noexcept;
  SplicedView& operator=(SplicedView&& other) noexcept;
  SplicedView(const SplicedView&) = delete;
  SplicedView& operator=(const SplicedView&) = delete;
  ~SplicedView();

  // The file's bytes, then what was appended.
  std::string_view bytes() const { return {base_, static_cast<std::size_t>(size_)}; }
  std::uint64_t size() const { return size_; }
  // How many of the bytes are the file's.
  std::uint64_t file_size() const { return file_size_; }
  // What was appended after the file's bytes.
  std::string_view appended() const { return bytes().substr(static_cast<std::size_t>(file_size_)); }

  // Appends `more`; false, with nothing appended, when it would pass the room.
  bool append(std::string_view more);
  // Back to the first `size` bytes; the file's own bytes are never cut.
  void cut(std::uint64_t size);

  // Whether a read found the file shorter than when it was mapped: the bytes read are not the file's.
  bool faulted() const { return guard_.faulted() || copy_faulted_; }

 private:
  SplicedView() = default;
  bool commit(std::uint64_t size);
  void release() noexcept;

  char* base_ = nullptr;
  std::size_t reserved_ = 0;   // address space held, a whole number of pages
  std::size_t mapped_ = 0;     // the file-backed pages at the front
  std::size_t committed_ = 0;  // bytes from base_ that may be read (file pages and writable anonymous pages)
  std::uint64_t file_size_ = 0;
  std::uint64_t size_ = 0;
  std::uint64_t limit_ = 0;    // file_size_ + room
  bool copy_faulted_ = false;
  MappingGuard guard_;
};

}  // namespace dravik_qes_core::app_dirs
