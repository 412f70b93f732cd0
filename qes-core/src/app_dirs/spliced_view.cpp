#include "app_dirs/spliced_view.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace dravik_qes_core::app_dirs {
using util::IoError;

namespace {

std::size_t page_size() {
  static const std::size_t page = [] {
    const long p = ::sysconf(_SC_PAGESIZE);
    return p > 0 ? static_cast<std::size_t>(p) : std::size_t{4096};
  }();
  return page;
}

// The size of a large page (a PMD mapping) on the machines this runs on; a multiple of every small page size.
constexpr std::size_t kLargePageAlign = std::size_t{2} << 20;

std::size_t round_up(std::uint64_t n, std::size_t page) {
  return static_cast<std::size_t>((n + page - 1) / page * page);
}

}  // namespace

std::expected<SplicedView, IoError> SplicedView::over(const MappedInput& input, std::size_t room) {
  const std::size_t page = page_size();
  SplicedView v;
  v.file_size_ = input.size();
  v.size_ = input.size();
  v.limit_ = input.size() + room;
  // At least one page, so that an empty file still has a place for what follows it.
  v.reserved_ = round_up(v.limit_ == 0 ? 1 : v.limit_, page);
  // Address space only: no page is committed until it is made writable and written. The file's pages go at
  // an address aligned as their offset is to the large-page size: the kernel can then map the page cache's
  // large folios whole, where a misaligned mapping takes a fault and a table entry for every small page and
  // reads the same cached file several times slower.
  const std::size_t slack = kLargePageAlign;
  void* raw = ::mmap(nullptr, v.reserved_ + slack, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (raw == MAP_FAILED) return std::unexpected(IoError::from_errno(errno, input.path(), "spliced_view: reserve"));
  const auto raw_at = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t at = (raw_at + slack - 1) & ~static_cast<std::uintptr_t>(slack - 1);
  if (at > raw_at) ::munmap(raw, at - raw_at);
  if (const std::size_t after = raw_at + slack - at; after > 0) {
    ::munmap(reinterpret_cast<void*>(at + v.reserved_), after);
  }
  v.base_ = reinterpret_cast<char*>(at);
  v.committed_ = 0;
  // The file's whole pages, read-only and backed by the file.
  const std::size_t whole = static_cast<std::size_t>(input.size() / page * page);
  if (whole > 0) {
    void* p = ::mmap(v.base_, whole, PROT_READ, MAP_PRIVATE | MAP_FIXED, input.fd(), 0);
    if (p == MAP_FAILED) return std::unexpected(IoError::from_errno(errno, input.path(), "spliced_view: mmap"));
    ::madvise(p, whole, MADV_SEQUENTIAL);
    v.mapped_ = whole;
    v.committed_ = whole;
    v.guard_ = MappingGuard(v.base_, whole);
  }
  // The partial last page is copied from the input's own mapping: appended bytes share its page.
  const std::size_t partial = static_cast<std::size_t>(input.size() - whole);
  if (partial > 0) {
    if (!v.commit(input.size())) {
      return std::unexpected(IoError::from_errno(errno, input.path(), "spliced_view: commit"));
    }
    const bool was_faulted = input.faulted();
    std::memcpy(v.base_ + whole, input.bytes().data() + whole, partial);
    v.copy_faulted_ = !was_faulted && input.faulted();
  }
  return v;
}

SplicedView::SplicedView(SplicedView&& other) noexcept { *this = std::move(other); }

SplicedView& SplicedView::operator=(SplicedView&& other) noexcept {
  if (this != &other) {
    release();
    base_ = std::exchange(other.base_, nullptr);
    reserved_ = std::exchange(other.reserved_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
    committed_ = std::exchange(other.committed_, 0);
    file_size_ = std::exchange(other.file_size_, 0);
    size_ = std::exchange(other.size_, 0);
    limit_ = std::exchange(other.limit_, 0);
    copy_faulted_ = std::exchange(other.copy_faulted_, false);
    guard_ = std::move(other.guard_);
  }
  return *this;
}

SplicedView::~SplicedView() { release(); }

void SplicedView::release() noexcept {
  // The file pages stop being guarded before they stop being mapped.
  guard_ = MappingGuard();
  if (base_ != nullptr) ::munmap(base_, reserved_);
  base_ = nullptr;
}

bool SplicedView::commit(std::uint64_t size) {
  if (size <= committed_) return true;
  const std::size_t end = round_up(size, page_size());
  if (end > reserved_) return false;
  if (::mprotect(base_ + committed_, end - committed_, PROT_READ | PROT_WRITE) != 0) return false;
  committed_ = end;
  return true;
}

bool SplicedView::append(std::string_view more) {
  if (base_ == nullptr || more.size() > limit_ - size_) return false;
  if (!commit(size_ + more.size())) return false;
  std::memcpy(base_ + size_, more.data(), more.size());
  size_ += more.size();
  return true;
}

void SplicedView::cut(std::uint64_t size) {
  if (size < file_size_) size = file_size_;
  if (size < size_) size_ = size;
}

}  // namespace dravik_qes_core::app_dirs
