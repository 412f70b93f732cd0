/*
 * Describes an error by its errno in C-locale text where it has one, else by its own message.
 */
#include "util/os_error.h"

#include <locale.h>

#include <cstring>

namespace dravik_qes_core::util {

std::string os_error_description(int err) {
  // Created once, on first use, and kept for later calls; strerror steps in if creation fails.
  static locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const char* text = c_locale ? ::strerror_l(err, c_locale) : std::strerror(err);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

std::string os_error_description(const IoError& error) {
  if (error.os_error != 0) return os_error_description(error.os_error);
  return error.message;
}

}  // namespace dravik_qes_core::util
