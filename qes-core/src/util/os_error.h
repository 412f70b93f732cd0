// The system's description of an error as user-facing texts end with it.
#pragma once

#include <string>

#include "util/io_error.h"

namespace dravik_qes_core::util {

// The C-locale text plus " (os error N)", whatever locale the program runs
// under and without any path; an error without a system number gives its message.
std::string os_error_description(int err);
std::string os_error_description(const IoError& error);

}  // namespace dravik_qes_core::util
