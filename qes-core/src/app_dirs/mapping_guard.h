// Keeps a read of a file mapping from crashing the process when someone else shrinks the file meanwhile.
// Reading a mapped page that now lies past the file's end raises SIGBUS; inside a guarded range the fault is
// answered by putting zero-filled pages over the rest of the range and marking it, so the reader finishes
// on wrong bytes instead of dying, and its caller refuses the result because the range is marked.
#pragma once

#include <cstddef>

namespace dravik_qes_core::app_dirs {

class MappingGuard {
 public:
  // Guards nothing.
  MappingGuard() = default;
  // Guards [begin, begin + size), which must be a read-only mapping that the guard's owner unmaps only after
  // the guard is gone. At most kMappingGuardSlots ranges are guarded at once; past that a guard is inactive.
  MappingGuard(const void* begin, std::size_t size);
  ~MappingGuard();
  MappingGuard(MappingGuard&& other) noexcept;
  MappingGuard& operator=(MappingGuard&& other) noexcept;
  MappingGuard(const MappingGuard&) = delete;
  MappingGuard& operator=(const MappingGuard&) = delete;

  bool active() const { return slot_ >= 0; }
  // Whether a read past the file's end was answered with zeros since the guard began.
  bool faulted() const;

 private:
  void release() noexcept;
  int slot_ = -1;
};

inline constexpr int kMappingGuardSlots = 64;

}  // namespace dravik_qes_core::app_dirs
