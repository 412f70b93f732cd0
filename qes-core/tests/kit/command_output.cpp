// Reading a command's output through popen.
#include "kit/command_output.h"

#include <cstdio>

namespace dravik_test {

std::optional<CommandOutput> command_output_lines(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  CommandOutput out;
  std::string line;
  char buffer[4096];
  // fgets returns at most 4095 characters at a time, so a longer line arrives in pieces and is
  // joined until its line feed appears.
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
    line += buffer;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      out.lines.push_back(std::move(line));
      // A moved-from string has unspecified contents, so it is emptied before reuse.
      line.clear();
    }
  }
  if (!line.empty()) out.lines.push_back(std::move(line));
  out.status = pclose(pipe);
  return out;
}

}  // namespace dravik_test
