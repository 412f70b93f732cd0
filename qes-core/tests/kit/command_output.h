// Test helper: runs a shell command line (an oracle such as python3, node or
// readelf) and returns its standard output as lines, without line feeds.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace dravik_test {

struct CommandOutput {
  std::vector<std::string> lines;
  int status = -1;  // as pclose answers it; 0 is a clean exit
};

// None when the command could not be started.
std::optional<CommandOutput> command_output_lines(const std::string& command);

}  // namespace dravik_test
