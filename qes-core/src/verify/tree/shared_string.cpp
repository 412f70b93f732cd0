// Immutable reference-counted strings: one allocation per distinct string.
#include "verify/tree/shared_string.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace dravik_qes_core::verify::tree {

SharedString::SharedString(std::string_view text) {
  if (text.empty()) return;
  // Inputs are bounded far below 4 GiB by every caller's size limit.
  void* mem = std::malloc(offsetof(Rep, data) + text.size() + 1);
  if (mem == nullptr) throw std::bad_alloc();
  rep_ = static_cast<Rep*>(mem);
  new (&rep_->refs) std::atomic<std::uint32_t>(1);
  rep_->size = static_cast<std::uint32_t>(text.size());
  std::memcpy(rep_->data, text.data(), text.size());
  rep_->data[text.size()] = '\0';
}

SharedString::SharedString(const SharedString& other) noexcept : rep_(other.rep_) {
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
  if (rep_ && rep_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    rep_->refs.~atomic();
    std::free(rep_);
  }
  rep_ = nullptr;
}

}  // namespace dravik_qes_core::verify::tree
