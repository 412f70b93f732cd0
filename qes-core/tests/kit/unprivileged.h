// Test helper: runs code in a forked child under the unprivileged account "nobody" when the tests run as root,
// so permission refusals can be shown whoever runs the suite.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace dravik_test {

// The text the body returns, or none when the child failed. The child is an
// ordinary user (uid and gid 65534) when the caller is root, the caller's own
// account otherwise; it makes its own temporary folders.
std::optional<std::string> run_unprivileged(const std::function<std::string()>& body);

}  // namespace dravik_test
