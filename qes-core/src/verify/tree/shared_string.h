// Immutable reference-counted strings, the text storage of a parsed XML tree.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace dravik_qes_core::verify::tree {

// One pointer wide; copying shares the bytes. The empty string holds no block.
class SharedString {
 public:
  SharedString() = default;
  explicit SharedString(std::string_view text);
  // A handle to bytes it does not copy: the caller keeps them alive and unchanged as long as any copy of the
  // handle lives. Only the small block holding the reference is allocated.
  static SharedString borrowed(std::string_view text);
  SharedString(const SharedString& other) noexcept;
  SharedString(SharedString&& other) noexcept : rep_(other.rep_) { other.rep_ = nullptr; }
  SharedString& operator=(const SharedString& other) noexcept;
  SharedString& operator=(SharedString&& other) noexcept;
  ~SharedString();

  std::string_view view() const noexcept {
    if (rep_ == nullptr) return {};
    if (rep_->size & kBorrowed) return {rep_->borrowed(), rep_->size & ~kBorrowed};
    return {rep_->data, rep_->size};
  }
  operator std::string_view() const noexcept { return view(); }  // NOLINT(google-explicit-constructor)
  std::size_t size() const noexcept { return rep_ ? rep_->size & ~kBorrowed : 0; }
  bool empty() const noexcept { return size() == 0; }
  // True when both handles share one block (or both are empty).
  bool same_block(const SharedString& other) const noexcept { return rep_ == other.rep_; }

  friend bool operator==(const SharedString& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const SharedString& a, const SharedString& b) noexcept { return a.view() == b.view(); }

 private:
  // The top bit of `size` marks a borrowed block: `data` then holds the address of the bytes.
  static constexpr std::uint32_t kBorrowed = 0x80000000u;
  struct Rep {
    std::atomic<std::uint32_t> refs;
    std::uint32_t size;
    alignas(const char*) char data[sizeof(const char*)];
    const char* borrowed() const noexcept;
  };
  void release() noexcept;
  Rep* rep_ = nullptr;
};

}  // namespace dravik_qes_core::verify::tree
