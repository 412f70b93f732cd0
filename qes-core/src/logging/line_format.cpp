/*
 * Builds a log line by appending its parts to one string, where colour adds escape sequences
 * around the parts and leaves the text itself unchanged.
 */
#include "logging/line_format.h"

namespace dravik_qes_core::logging {
namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kItalic = "\x1b[3m";

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Error: return "\x1b[31m";
    case Level::Warn: return "\x1b[33m";
    case Level::Info: return "\x1b[32m";
    case Level::Debug: return "\x1b[34m";
    case Level::Trace: return "\x1b[35m";
  }
  // Reached only by a value outside the enumerators; the line then goes uncoloured.
  return "";
}

}  // namespace

std::string_view level_label(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return " WARN";
    case Level::Info: return " INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  // Five blanks keep the message column aligned for an unknown level.
  return "     ";
}

std::string format_line(std::string_view time_text, Level level, std::string_view message,
                        std::span<const Field> fields, bool colour) {
  std::string line;
  // The 7 covers two blanks and the five-character label, the 1 the newline; each field adds a
  // blank and "=".
  std::size_t size = time_text.size() + 7 + message.size() + 1;
  for (const auto& [name, value] : fields) size += name.size() + value.size() + 2;
  // The escapes around time and level take 17 bytes and those around a field name 8, so the
  // reserve is ample.
  if (colour) size += 32 + fields.size() * 16;
  line.reserve(size);

  if (colour) line += kDim;
  line += time_text;
  if (colour) line += kReset;
  line += ' ';
  if (colour) line += level_colour(level);
  line += level_label(level);
  if (colour) line += kReset;
  line += ' ';
  line += message;
  for (const auto& [name, value] : fields) {
    line += ' ';
    if (colour) line += kItalic;
    line += name;
    if (colour) line += kReset;
    line += '=';
    line += value;
  }
  line += '\n';
  return line;
}

bool colour_for_no_color(const char* no_color_value) {
  return no_color_value == nullptr || no_color_value[0] == '\0';
}

}  // namespace dravik_qes_core::logging
