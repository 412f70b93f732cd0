// The program's command set: every command with its windows, run mode, argument keys,
// shared state objects, body window check and owning subsystem.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace dravik_zozo_derez {

enum class Run : std::uint8_t { Sync, Async };

// Value forms of command arguments as the pages send them.
enum class ArgForm : std::uint8_t {
  Text,       // JSON string
  Boolean,    // JSON true/false
  Integer,    // whole number; `range` narrows it
  Number,     // any JSON number
  TextList,   // array of strings
  Record,     // a named record read by its owner
  Channel,    // a per-call progress channel reference
  StepId,     // a system-check step: its JSON name, or an object of that one name with null
};

// Range of an Integer argument.
enum class IntRange : std::uint8_t { I64, U32, U64 };

struct ArgSpec {
  std::string_view key;
  ArgForm form;
  bool optional;
  std::string_view record_type;  // Record only: the owner's type name
  IntRange range = IntRange::I64;
};

// A shared state object that a command receives, with the key its body declares.
struct StateSpec {
  std::string_view key;
  std::string_view type;
};

// Windows whose allow-list holds a command.
inline constexpr std::uint8_t kMain = 1;
inline constexpr std::uint8_t kSystemCheck = 2;

struct CommandSpec {
  std::string_view name;
  std::uint8_t windows;
  Run run;
  std::span<const ArgSpec> args;
  std::span<const StateSpec> state;
  std::string_view window_check;  // label the body checks itself; empty when none
  std::uint8_t owner;             // subsystem that specifies the body
};

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kSystemCheckLabel = "system-check";
inline constexpr std::string_view kSplashLabel = "splash";

// All 111 commands in ascending byte order of their names.
std::span<const CommandSpec> command_table();

// Exact, case-sensitive lookup; names outside 8..28 bytes are never found.
const CommandSpec* find_command(std::string_view name);

}  // namespace dravik_zozo_derez
