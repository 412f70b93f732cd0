// The verification child's system-call filters: no new processes and no sockets from its first act, no path
// opened or changed once its inputs are read. Each stage adds one filter; filters only ever tighten.
#pragma once

#include <expected>

namespace dravik_platform::confine {

// Refuses execve, execveat, fork, vfork, clone without CLONE_THREAD, socket and socketpair (EPERM), and
// clone3 (ENOSYS, so thread creation falls back to clone with CLONE_THREAD). Also sets no_new_privs.
// The error is the system's error number.
std::expected<void, int> refuse_processes_and_sockets();

// Refuses with EACCES every call that opens, creates, removes, renames, links or changes a path, its
// permissions, owner or extended attributes, or mounts.
std::expected<void, int> refuse_paths();

}  // namespace dravik_platform::confine
