// The process-wide structured logger: levels, targets, the filter and the
// emitting helpers every module uses.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace dravik_qes_core::logging {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// Named fields; only "code", "kind", "failure", "path" and "error" occur.
using Field = std::pair<std::string_view, std::string>;

// The environment variable that holds the filter directives.
inline constexpr const char* kFilterEnv = "DRAVIK_LOG";

// Installs the logger (filter from the environment, standard error and the
// daily file of log_dir()). A second call does nothing.
void init_logging();

// True once init_logging ran. Before that, and in child modes, events are discarded.
bool logging_installed();

// Cheap check used before formatting a message.
bool enabled(Level level, std::string_view target);

// Emits one event; the message is already formatted.
void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields = {});

template <typename... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (!enabled(level, target)) return;
  emit(level, target, fmt::format(f, std::forward<Args>(args)...));
}

template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::Error, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::Warn, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::Info, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::Debug, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void trace(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::Trace, target, f, std::forward<Args>(args)...);
}

// The "logs" folder of the data folder, or none without a data folder.
std::optional<std::filesystem::path> log_dir();

// Keeps the `keep` regular files starting with `prefix` whose names sort last;
// deletes the others. Listing and deletion failures are ignored.
void prune_files(const std::filesystem::path& dir, std::string_view prefix, std::size_t keep);

}  // namespace dravik_qes_core::logging
