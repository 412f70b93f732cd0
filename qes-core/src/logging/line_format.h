// The text of one log line, plain for the file and ANSI-coloured for standard error.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "logging/log.h"

namespace dravik_qes_core::logging {

// The level word right-aligned in five characters: "ERROR", " WARN", " INFO", "DEBUG", "TRACE".
std::string_view level_label(Level level);

// One line: time text, blank, level label, blank, message, then " name=value"
// for each field, then "\n". With `colour`, the time is dimmed, the level
// coloured and field names set in italics by ANSI escape sequences.
std::string format_line(std::string_view time_text, Level level, std::string_view message,
                        std::span<const Field> fields, bool colour);

// Standard error is coloured unless NO_COLOR holds a non-empty value.
bool colour_for_no_color(const char* no_color_value);

}  // namespace dravik_qes_core::logging
