#include "kit/file_modes_bind.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

extern char** environ;

namespace dravik_test {
namespace {

// Set in the copy's environment, so that a copy that still holds the rights fails instead of starting another.
constexpr const char* kCopyMark = "DRAVIK_TEST_WITHOUT_FILE_RIGHTS";
constexpr unsigned kNobody = 65534;

bool holds_mode_override() {
  __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &head, data) != 0) return ::geteuid() == 0;
  const unsigned mask = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
  return (data[0].effective & mask) != 0;
}

// In the forked child, before exec: only system calls. Answers 0 or the errno of the step that failed.
int drop_mode_override() {
  if (::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0) return errno;
  if (::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0) return errno;
  // Root's new program gets its permitted set from the bounding and the inheritable set: clear the two there too.
  __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &head, data) != 0) return errno;
  data[0].inheritable &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
  if (::syscall(SYS_capset, &head, data) != 0) return errno;
  if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) return errno;
  return 0;
}

int become_nobody() {
  // Raw calls: the child of a threaded process has one thread, and glibc's wrappers would signal the others.
  if (::syscall(SYS_setgroups, 0, nullptr) != 0) return errno;
  if (::syscall(SYS_setgid, kNobody) != 0) return errno;
  if (::syscall(SYS_setuid, kNobody) != 0) return errno;
  return 0;
}

std::string read_to_end(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return out;
    }
  }
}

}  // namespace

WhereModesBind where_file_modes_bind() {
  if (!holds_mode_override()) return {.here = true, .unavailable = {}};
  if (::getenv(kCopyMark) != nullptr) {
    ADD_FAILURE() << "test kit: the copy still holds the rights that override file modes";
    return {};
  }
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (test == nullptr) return {.here = false, .unavailable = "test kit: no current test to run again"};

  // Everything the child needs is made before the fork: after it only system calls are safe.
  char exe[4096];
  ssize_t len = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (len <= 0) return {.here = false, .unavailable = "test kit: this test program's path cannot be read"};
  exe[len] = '\0';
  std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  std::string color = "--gtest_color=no";
  std::vector<char*> argv{exe, filter.data(), color.data(), nullptr};
  std::vector<std::string> env_texts;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    // The copy runs the one test whatever shard or report file this run was given.
    if (entry.starts_with("GTEST_SHARD_INDEX=") || entry.starts_with("GTEST_TOTAL_SHARDS=") ||
        entry.starts_with("GTEST_OUTPUT=") || entry.starts_with("GTEST_FILTER=") || entry.starts_with(kCopyMark))
      continue;
    env_texts.emplace_back(entry);
  }
  env_texts.push_back(std::string(kCopyMark) + "=1");
  std::vector<char*> envp;
  for (auto& t : env_texts) envp.push_back(t.data());
  envp.push_back(nullptr);

  int out[2];
  int failed[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {.here = false, .unavailable = "test kit: no pipe"};
  if (::pipe2(failed, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return {.here = false, .unavailable = "test kit: no pipe"};
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    int errs[3] = {drop_mode_override(), 0, 0};
    if (errs[0] != 0) errs[1] = become_nobody();
    if (errs[0] == 0 || errs[1] == 0) {
      ::execve(exe, argv.data(), envp.data());
      errs[2] = errno;
    }
    (void)!::write(failed[1], errs, sizeof errs);
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(failed[1]);
  if (pid < 0) {
    ::close(out[0]);
    ::close(failed[0]);
    return {.here = false, .unavailable = "test kit: fork failed"};
  }
  std::string why = read_to_end(failed[0]);
  ::close(failed[0]);
  std::string output = read_to_end(out[0]);
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (why.size() == sizeof(int[3])) {
    int errs[3];
    std::memcpy(errs, why.data(), sizeof errs);
    if (errs[2] != 0)
      return {.here = false, .unavailable = std::string("test kit: the copy of this test program could not start: ") +
                                            std::strerror(errs[2])};
    return {.here = false,
            .unavailable = std::string("this process overrides file modes, and neither dropping those rights (") +
                           std::strerror(errs[0]) + ") nor becoming the unprivileged user 65534 (" +
                           std::strerror(errs[1]) + ") is allowed here"};
  }
  if (output.find("[  SKIPPED ] 1 test") != std::string::npos)
    return {.here = false,
            .unavailable = "skipped in the copy without the rights that override file modes:\n" + output};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || output.find("[  PASSED  ] 1 test.") == std::string::npos)
    ADD_FAILURE() << "in a copy of this test program without the rights that override file modes:\n" << output;
  return {};
}

}  // namespace dravik_test
