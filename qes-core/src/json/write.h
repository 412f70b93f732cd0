// The one JSON writer: compact lines and the two-space pretty form.
#pragma once

#include <expected>
#include <string>

#include "json/strict.h"

namespace dravik_qes_core::json {

struct WriteError {
  std::string message;  // English, starts with "json: "
};

// Compact form: no spaces at all, non-ASCII written as UTF-8, member order as stored.
std::expected<std::string, WriteError> dump_compact(const Value& value);

// Pretty form byte-equal to Python's json.dumps(value, indent=2, ensure_ascii=False):
// one member per line, ": " after keys, "," at line ends, "{}"/"[]" when empty,
// no trailing line break.
std::expected<std::string, WriteError> dump_pretty(const Value& value);

}  // namespace dravik_qes_core::json
