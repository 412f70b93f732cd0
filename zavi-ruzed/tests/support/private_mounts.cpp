/*
 * Tells tests whether they may mount, detaches a mount at the end of a scope, and fills a file
 * system until about one block is free.
 */
#include "support/private_mounts.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace dravik_zozo_derez::testsupport {

bool private_mounts() { return std::getenv("DRAVIK_TEST_PRIVATE_OPT") != nullptr; }

// MNT_DETACH works even while files below the mount are still open.
Unmount::~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }

void fill_to_the_last_block(const std::filesystem::path& folder) {
  const int fd = ::open((folder / "dolgu").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'x');
  // A short write or an error such as ENOSPC ends the loop.
  while (::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size())) {
  }
  const off_t filled = ::lseek(fd, 0, SEEK_END);
  ASSERT_GE(filled, 8192);
  ASSERT_EQ(::ftruncate(fd, filled - 4096), 0);
  ::close(fd);
}

}  // namespace dravik_zozo_derez::testsupport
