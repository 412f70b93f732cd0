/*
 * Builds seccomp filters that allow every call except the listed ones, which fail with a chosen
 * error number. A Filter collects rules in a libseccomp context and keeps the first error; later
 * rules are then skipped and load reports it, so callers check only once. An unprivileged process
 * must call refuse_processes_and_sockets first, because it sets the no_new_privs flag that loading
 * needs. A loaded filter binds the calling thread and the threads it starts afterwards.
 */
#include "platform/confine/confine.h"

#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>

#include <cerrno>
#include <cstdint>
#include <initializer_list>

namespace dravik_platform::confine {

namespace {

// Owns the libseccomp context, so it cannot be copied. Releasing the context does not lift a
// filter already loaded into the kernel.
class Filter {
 public:
  Filter() : ctx_(seccomp_init(SCMP_ACT_ALLOW)) {}
  ~Filter() {
    if (ctx_ != nullptr) seccomp_release(ctx_);
  }
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;

  bool ok() const { return ctx_ != nullptr && error_ == 0; }
  int error() const { return ctx_ == nullptr ? ENOMEM : error_; }

  // A name this kernel's table does not know is skipped: nothing can call it.
  void refuse(const char* name, int err) {
    const int nr = seccomp_syscall_resolve_name(name);
    if (nr == __NR_SCMP_ERROR || ctx_ == nullptr || error_ != 0) return;
    if (const int rc = seccomp_rule_add(ctx_, SCMP_ACT_ERRNO(static_cast<std::uint32_t>(err)), nr, 0); rc < 0) {
      error_ = -rc;
    }
  }
  void refuse_all(std::initializer_list<const char*> names, int err) {
    for (const char* n : names) refuse(n, err);
  }
  // clone whose flags (the first argument) lack CLONE_THREAD: a new process, not a thread.
  void refuse_process_clone() {
    if (ctx_ == nullptr || error_ != 0) return;
    // Matches when flags & CLONE_THREAD is 0. Thread creation sets that bit and passes.
    const int rc = seccomp_rule_add(ctx_, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1,
                                    SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0));
    if (rc < 0) error_ = -rc;
  }
  std::expected<void, int> load() {
    if (!ok()) return std::unexpected(error());
    if (const int rc = seccomp_load(ctx_); rc < 0) return std::unexpected(-rc);
    return {};
  }

 private:
  scmp_filter_ctx ctx_;
  int error_ = 0;
};

}  // namespace

std::expected<void, int> refuse_processes_and_sockets() {
  // Loading a filter without privileges needs no_new_privs; it also keeps set-id programs from gaining any.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return std::unexpected(errno);
  Filter f;
  f.refuse_all({"execve", "execveat", "fork", "vfork", "socket", "socketpair"}, EPERM);
  // clone3 takes its flags in a structure in memory, which a seccomp filter cannot read, so
  // threads and processes cannot be told apart and the whole call is refused.
  f.refuse("clone3", ENOSYS);
  f.refuse_process_clone();
  return f.load();
}

std::expected<void, int> refuse_paths() {
  Filter f;
  // Reading and writing descriptors that are already open stays possible.
  f.refuse_all({"open", "openat", "openat2", "creat", "open_by_handle_at", "name_to_handle_at",
                "unlink", "unlinkat", "rmdir", "rename", "renameat", "renameat2",
                "mkdir", "mkdirat", "link", "linkat", "symlink", "symlinkat",
                "chmod", "fchmod", "fchmodat", "chown", "fchown", "lchown", "fchownat",
                "truncate", "mknod", "mknodat", "utime", "utimes", "futimesat", "utimensat",
                "setxattr", "lsetxattr", "fsetxattr", "removexattr", "lremovexattr", "fremovexattr",
                "mount", "umount2", "pivot_root", "chroot", "move_mount", "fsopen", "fsmount", "open_tree",
                "memfd_create", "inotify_add_watch", "fanotify_mark"},
               EACCES);
  return f.load();
}

}  // namespace dravik_platform::confine
