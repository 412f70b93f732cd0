// Immutable reference-counted strings, the text storage of a parsed XML tree.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dravik_qes_core::verify::tree {

// One pointer wide; copying shares the bytes. The empty string holds no block.
class SharedString {
 public:
  SharedString() = default;
  explicit SharedString(std::string_view text);
  SharedString(const SharedString& other) noexcept;
  SharedString(SharedString&& other) noexcept : rep_(other.rep_) { other.rep_ = nullptr; }
  SharedString& operator=(const SharedString& other) noexcept;
  SharedString& operator=(SharedString&& other) noexcept;
  ~SharedString();

  std::string_view view() const noexcept {
    return rep_ ? std::string_view(rep_->data, rep_->size) : std::string_view();
  }
  operator std::string_view() const noexcept { return view(); }  // NOLINT(google-explicit-constructor)
  std::size_t size() const noexcept { return rep_ ? rep_->size : 0; }
  bool empty() const noexcept { return size() == 0; }
  // True when both handles share one block (or both are empty).
  bool same_block(const SharedString& other) const noexcept { return rep_ == other.rep_; }

  friend bool operator==(const SharedString& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const SharedString& a, const SharedString& b) noexcept { return a.view() == b.view(); }

 private:
  struct Rep {
    std::atomic<std::uint32_t> refs;
    std::uint32_t size;
    char data[1];
  };
  void release() noexcept;
  Rep* rep_ = nullptr;
};

}  // namespace dravik_qes_core::verify::tree
