// The call stack of the current thread as readable text.
#pragma once

#include <string>

namespace dravik_platform {

// One frame per line ("#N address symbol+offset (object)"), innermost first,
// without the frames of this function. Never fails: a stack that cannot be
// captured gives "<call stack unavailable>".
std::string capture_stack_trace();

}  // namespace dravik_platform
