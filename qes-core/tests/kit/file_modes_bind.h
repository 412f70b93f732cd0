// Test helper: runs a test where file modes bind, also when the suite runs as root (as CI does).
#pragma once

#include <string>

namespace dravik_test {

// How the calling test goes on.
struct WhereModesBind {
  // This process obeys file modes: the test's body runs here.
  bool here = false;
  // Neither way below was open: why, for the skip message.
  std::string unavailable;
};

// A process that holds the rights overriding file modes (root's CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH)
// writes into a read-only folder and reads a file of mode 0, so a test of those refusals shows nothing there.
// Then the current test is run again, alone, in a fresh copy of this test program that lacks those rights:
// first as root with both dropped from the bounding set (what `setpriv --bounding-set` does; files stay
// root's own and the modes decide), else as the unprivileged user 65534. The copy's failures are reported as
// failures of this test. Everything the body needs must be made by the body (or the fixture), since the copy
// makes its own.
WhereModesBind where_file_modes_bind();

}  // namespace dravik_test

// The first statement of a test that needs file modes to bind: returns at once when the test ran in the copy,
// skips with the reason when no copy could be made, and otherwise lets the body run in this process.
#define DRAVIK_TEST_WHERE_FILE_MODES_BIND()                                                    \
  do {                                                                                         \
    const ::dravik_test::WhereModesBind dravik_where_ = ::dravik_test::where_file_modes_bind(); \
    if (!dravik_where_.unavailable.empty()) GTEST_SKIP() << dravik_where_.unavailable;          \
    if (!dravik_where_.here) return;                                                           \
  } while (0)
