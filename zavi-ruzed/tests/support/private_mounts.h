// Mounts that fault tests make where the suite's launcher gave them a private mount namespace
// (tests/tools/with-private-opt): a small tmpfs filled up, a read-only view of a folder. Seen by no other
// process, and meant for root too, whom permission bits do not stop.
#pragma once

#include <filesystem>

namespace dravik_zozo_derez::testsupport {

// True inside the launcher's private mount namespace.
bool private_mounts();

// Undoes a mount when it goes out of scope.
struct Unmount {
  std::filesystem::path at;
  ~Unmount();
};

// Fills the file system of `folder` to its last block (a file "dolgu" there), then gives 4 KiB back: less
// room than any signed file needs.
void fill_to_the_last_block(const std::filesystem::path& folder);

}  // namespace dravik_zozo_derez::testsupport
