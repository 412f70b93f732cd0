// Writing whole texts to standard output and standard error, ignoring write failures.
#pragma once

#include <string_view>

namespace dravik_qes_core::sealrunner_child {

// Unbuffered: each call is written out before it returns (or has failed).
void write_stdout(std::string_view text);
void write_stderr(std::string_view text);

}  // namespace dravik_qes_core::sealrunner_child
