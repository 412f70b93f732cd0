// Test helpers for waiting on a condition instead of a time: a test that sleeps a fixed time, or gives up after a
// fixed number of short polls, fails on a slow or busy machine while the code under test is only late.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>

namespace dravik_test {

// Long enough that no sound run on a small, loaded machine reaches it: it only turns a fault that never
// settles into a failure instead of a hung run.
inline constexpr std::chrono::seconds kLongWait{120};

// Asks `done` every `every` until it holds or `guard` has passed; answers its last value. A costly question (one
// that starts a program) is asked less often.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds guard = kLongWait,
                std::chrono::milliseconds every = std::chrono::milliseconds(5));

// The threads of this process as the kernel counts them. A thread that pthread_join or a detached end has
// already let go of can still be counted for a moment while the kernel takes it down: compare after
// wait_until, never at once.
std::size_t thread_count();

// fork() once every other thread of this process is asleep in the kernel (blocked in accept, poll, a read or a
// wait). The child gets every lock as it was at that moment; a thread that was still starting or allocating
// then (a server's thread made just before) leaves the sanitizer's allocator locked in the child, whose first
// allocation then waits for ever. A child that only execs needs none of this; one that runs the program's own
// code does. After the long guard the fork happens anyway.
pid_t fork_when_settled();

}  // namespace dravik_test
