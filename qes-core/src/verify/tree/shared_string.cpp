// Immutable reference-counted strings: one allocation per distinct string.
#include "verify/tree/shared_string.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace dravik_qes_core::verify::tree {

// Copies the bytes into the same block as the count. The block is never smaller than `Rep`, even
// for a one-byte text.
SharedString::SharedString(std::string_view text) {
  if (text.empty()) return;
  if (text.size() >= kBorrowed) throw std::bad_alloc();
  // Inputs are bounded far below 2 GiB by every caller's size limit (the top bit of the size marks a
  // borrowed block).
  void* mem = std::malloc(std::max(sizeof(Rep), offsetof(Rep, data) + text.size() + 1));
  if (mem == nullptr) throw std::bad_alloc();
  rep_ = static_cast<Rep*>(mem);
  // `malloc` gives raw memory, so the atomic is constructed in place; `release` destroys it by
  // hand.
  new (&rep_->refs) std::atomic<std::uint32_t>(1);
  rep_->size = static_cast<std::uint32_t>(text.size());
  std::memcpy(rep_->data, text.data(), text.size());
  rep_->data[text.size()] = '\0';
}

SharedString SharedString::borrowed(std::string_view text) {
  SharedString out;
  if (text.empty()) return out;
  // Too long for the 31 size bits; the constructor then throws `std::bad_alloc`.
  if (text.size() >= kBorrowed) return SharedString(text);
  void* mem = std::malloc(sizeof(Rep));
  if (mem == nullptr) throw std::bad_alloc();
  out.rep_ = static_cast<Rep*>(mem);
  new (&out.rep_->refs) std::atomic<std::uint32_t>(1);
  // A length of 100 is stored as 0x80000064; `view` masks the top bit off again.
  out.rep_->size = static_cast<std::uint32_t>(text.size()) | kBorrowed;
  const char* address = text.data();
  std::memcpy(out.rep_->data, &address, sizeof address);
  return out;
}

// Meaningful only when the top bit of `size` is set; otherwise `data` holds text, not an address.
const char* SharedString::Rep::borrowed() const noexcept {
  const char* address = nullptr;
  std::memcpy(&address, data, sizeof address);
  return address;
}

SharedString::SharedString(const SharedString& other) noexcept : rep_(other.rep_) {
  // Relaxed order is enough, as `other` already keeps the block alive.
  if (rep_) rep_->refs.fetch_add(1, std::memory_order_relaxed);
}

SharedString& SharedString::operator=(const SharedString& other) noexcept {
  if (this != &other) {
    if (other.rep_) other.rep_->refs.fetch_add(1, std::memory_order_relaxed);
    release();
    rep_ = other.rep_;
  }
  return *this;
}

SharedString& SharedString::operator=(SharedString&& other) noexcept {
  if (this != &other) {
    release();
    rep_ = other.rep_;
    other.rep_ = nullptr;
  }
  return *this;
}

SharedString::~SharedString() { release(); }

void SharedString::release() noexcept {
  // `fetch_sub` returns the count before the decrement, so 1 means this was the last handle. The
  // acquire-release order makes other threads' earlier uses happen before the free. Borrowed bytes
  // are left alone; only the block goes.
  if (rep_ && rep_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    rep_->refs.~atomic();
    std::free(rep_);
  }
  rep_ = nullptr;
}

}  // namespace dravik_qes_core::verify::tree
