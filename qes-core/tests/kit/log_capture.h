// Test helper: runs code in a forked child with the process logger installed and returns what it logged.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace dravik_test {

// The child logs plain text to standard error with the given filter directives (e.g. "my::target=debug");
// its data folder is a fresh temporary folder. Waits at most `limit`; a child that overruns is killed.
std::string capture_log(const std::string& filter, const std::function<void()>& body,
                        std::chrono::seconds limit = std::chrono::seconds(120));

}  // namespace dravik_test
