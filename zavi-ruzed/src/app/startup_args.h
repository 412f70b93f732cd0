// The files the windowed program was started with (a file manager's "open with", `Exec=… %F`).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace dravik_zozo_derez::app {

// Whether a name is an existing regular file (after links).
using IsFile = std::function<bool(const std::string& path)>;
bool is_regular_file(const std::string& path);

// The start-up files among the arguments after the program path, in order. Every argument is a path and
// nothing else: no argument is read as an option. A name that starts with "-" counts only after the first "--"
// (which itself names no file) or when it is an existing file, so that no mistyped option reaches a screen as a
// file name. Called only once the child modes were ruled out.
std::vector<std::string> startup_file_args(const std::vector<std::string>& args, const IsFile& is_file = is_regular_file);

}  // namespace dravik_zozo_derez::app
