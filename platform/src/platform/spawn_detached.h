// Starting a helper program that runs on its own (link and folder openers):
// argv only, never a shell, no inherited descriptors beyond 0-2.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <vector>

namespace dravik_platform {

// Starts argv[0] (looked up in PATH when it holds no "/") with the given
// arguments in a new session, standard input and output on the null device,
// standard error inherited, every other descriptor closed and signal
// dispositions reset to their defaults. Returns once the program has been
// executed; a detached thread reaps it later. The error is an English text
// such as "xdg-open: No such file or directory".
std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv);

// The same, for an opener that reports its own failure by its exit status (xdg-open's "no method available"
// when nothing on the desktop can open the item): waits at most `settle` for the program to end. It fails
// when the program ended within that time with a status other than 0; a program still running then has
// handed over to what it started (or is that program) and counts as started.
std::expected<void, std::string> spawn_detached_settled(const std::vector<std::string>& argv,
                                                        std::chrono::milliseconds settle);

}  // namespace dravik_platform
