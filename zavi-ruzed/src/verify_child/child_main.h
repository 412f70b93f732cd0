// The verification child's run: confine itself, read its request and inputs, scan or verify, write one
// result frame.
#pragma once

#include <expected>
#include <string>

namespace dravik_zozo_derez::verify_child {

// One run on standard input and output. The error (English, never shown or written anywhere) means the
// child ends with exit code 2 and no result frame; nothing is written to standard error on any path.
std::expected<void, std::string> verify_child_main();

// Loads what the libraries would otherwise load lazily from files (the OpenSSL configuration and
// algorithms, the Unicode normalisation data, the time zone), so that nothing needs to open a path once
// the path filter is in place.
void warm_up_for_confinement();
// The part of it a scan needs, which reads PDF structure only: the time zone and the OpenSSL configuration;
// not the algorithms, the Unicode data or the trust anchors a verification uses.
void warm_up_for_scan();

// The process end for the child mode: 0 after a result frame, 2 otherwise. Leaves by _exit, without the
// exit handlers of a sanitizer build, which would need to start a process the filter refuses.
[[noreturn]] void verify_child_exit(const std::expected<void, std::string>& outcome);

}  // namespace dravik_zozo_derez::verify_child
