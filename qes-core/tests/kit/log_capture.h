// Test helper: runs code in a forked child with the process logger installed and returns what it logged.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "kit/wait_until.h"

namespace dravik_test {

// The child's HOME (its daily log file and any data folder land there).
enum class ChildHome {
  Fresh,      // a fresh temporary folder, removed once the capture is over
  Inherited,  // the caller's, for a test that reads afterwards what the body wrote there
};

// The child logs plain text to standard error with the given filter directives (e.g. "my::target=debug").
// Waits at most `limit`; a child that overruns is killed. A child that does not end with status 0 (the body
// threw, crashed, called _exit with a code of its own or overran) fails the calling test.
std::string capture_log(const std::string& filter, const std::function<void()>& body,
                        ChildHome home = ChildHome::Fresh, std::chrono::seconds limit = kLongWait);

}  // namespace dravik_test
