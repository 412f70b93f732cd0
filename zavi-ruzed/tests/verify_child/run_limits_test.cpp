// The bounds of a child run: memory limit by the document's first bytes and the input size, the time budget
// with its "/ByteRange" count and cap, the failure reports and the cancel slot.
#include <gtest/gtest.h>

#include <string>

#include "verify_child/cancel_slot.h"
#include "verify_child/run_failure.h"
#include "verify_child/run_limits.h"

namespace {
namespace vc = dravik_zozo_derez::verify_child;
using std::chrono::milliseconds;

// Builds a document with exactly count markers and fills it with spaces up to total_size. The max
// keeps resize from cutting markers off: a total_size of 0, as in the cap check, leaves just the
// markers.
std::string with_byte_ranges(std::size_t count, std::size_t total_size) {
  std::string doc;
  for (std::size_t i = 0; i < count; ++i) doc += "<< /ByteRange [0 1 2 3] >>";
  doc.resize(std::max(doc.size(), total_size), ' ');
  return doc;
}

TEST(ChildMemoryLimit, BaseByFirstBytesPlusFourTimesTheInput) {
  struct Case {
    std::string document;
    std::uint64_t total;
    std::uint64_t expected;
  };
  // Rows one and two differ in a single byte: the full four-byte prefix gives 3 GiB + 4 * 4, while
  // three bytes of it fall back to 1 GiB + 4 * 3. The last row would overflow when multiplied by
  // four, so the sum has to stop at UINT64_MAX instead of wrapping to a small limit.
  const Case cases[] = {
      {std::string("PK\x03\x04", 4), 4, 3221225472ULL + 16},
      {std::string("PK\x03", 3), 3, 1073741824ULL + 12},
      {"%PDF", 4 + 1000, 1073741824ULL + 4016},  // the signed file counts in the total only
      {std::string("PK\x03\x04", 4), UINT64_MAX / 2, UINT64_MAX},
  };
  for (const Case& c : cases) EXPECT_EQ(vc::verify_child_memory_limit(c.document, c.total), c.expected);
}

TEST(ChildTimeBudget, GrowsWithSizeAndSignaturesUpToTenMinutes) {
  constexpr std::uint64_t MiB = 1048576;
  EXPECT_EQ(vc::byte_range_count(with_byte_ranges(100, 0)), 64u);
  // The cut-off first name does not count, and the two complete names count although nothing
  // separates them.
  EXPECT_EQ(vc::byte_range_count("/ByteRang /ByteRange//ByteRange"), 2u);
  // The expected values follow 30000 ms + 500 per started MiB + 6 per MiB for each signature after
  // the first. Here that is 30000 + 500; the next check gives 30000 + 5000 + 2 * 10 * 6 = 35120.
  EXPECT_EQ(vc::verify_child_time_budget(with_byte_ranges(1, MiB), MiB, milliseconds(0)), milliseconds(30500));
  EXPECT_EQ(vc::verify_child_time_budget(with_byte_ranges(3, 10 * MiB), 10 * MiB, milliseconds(0)),
            milliseconds(35120));
  EXPECT_EQ(vc::verify_child_time_budget("", 500 * MiB, milliseconds(0)), milliseconds(280000));
  // One byte over a MiB counts as two.
  EXPECT_EQ(vc::verify_child_time_budget("", MiB + 1, milliseconds(0)), milliseconds(31000));
  EXPECT_EQ(vc::verify_child_time_budget("", 0, milliseconds(2500)), milliseconds(32500));
  // The size is taken from the argument, not from the short document. The 100 markers count as 64,
  // so 30000 + 300000 + 63 * 600 * 6 = 556800, still under the cap.
  EXPECT_EQ(vc::verify_child_time_budget(with_byte_ranges(100, 0), 600 * MiB, milliseconds(0)), milliseconds(556800));
  EXPECT_EQ(vc::verify_child_time_budget("", 1200 * MiB, milliseconds(0)), milliseconds(600000));
  EXPECT_EQ(vc::verify_child_time_budget("", 0, milliseconds(UINT32_MAX)), milliseconds(600000));
  // The scan budget starts at 10000 ms with the same 500 per MiB; 2000 MiB would give 1010000 and
  // is cut to ten minutes.
  EXPECT_EQ(vc::scan_child_time_budget(MiB), milliseconds(10500));
  EXPECT_EQ(vc::scan_child_time_budget(0), milliseconds(10000));
  EXPECT_EQ(vc::scan_child_time_budget(2000 * MiB), milliseconds(600000));
}

TEST(ChildCommand, PipesTheStandardHandlesAndAppliesTheLimits) {
  ::setenv("DRAVIK_VERIFY_CHILD", "0", 1);
  ::setenv("LD_PRELOAD", "/nowhere.so", 1);
  const auto command = vc::verify_child_command("/bin/x", 4096);
  ::unsetenv("LD_PRELOAD");
  ::unsetenv("DRAVIK_VERIFY_CHILD");
  EXPECT_EQ(command.argv(), std::vector<std::string>{"/bin/x"});
  EXPECT_EQ(command.env_change("DRAVIK_VERIFY_CHILD"), std::optional<std::optional<std::string>>(std::string("1")));
  // The outer optional is set and the inner one empty: a recorded change without a value, which
  // differs from no change at all.
  EXPECT_EQ(command.env_change("LD_PRELOAD"), std::make_optional(std::optional<std::string>()));
  EXPECT_EQ(command.stderr_mode(), dravik_platform::Stdio::Null);
  EXPECT_EQ(command.limits().address_space, std::optional<std::uint64_t>(4096));
  EXPECT_TRUE(command.limits().no_core_dump);
  EXPECT_TRUE(command.limits().die_with_parent);
}

TEST(ChildFailure, CancelGetsTheStopNoteAndEveryOtherTheLimitsNote) {
  using F = vc::VerifyChildFailure;
  // The values are listed by hand, so a new failure kind has to be added here to be covered.
  for (F f : {F::Spawn, F::Deadline, F::NoResult, F::Malformed, F::Cancelled}) {
    SCOPED_TRACE(std::string(vc::verify_child_failure_name(f)));
    const auto report = vc::verify_child_failure_text(f);
    EXPECT_TRUE(report.unverifiable);
    EXPECT_TRUE(report.signatures.empty());
    EXPECT_EQ(report.signature_count, 0u);
    EXPECT_EQ(report.overall, std::nullopt);
    EXPECT_EQ(report.assurance, dravik_qes_core::verify::Assurance::NotPassing);
    EXPECT_EQ(report.note, std::string(f == F::Cancelled ? vc::kVerifyCancelledNote : vc::kVerifyLimitsNote));
  }
}

TEST(CancelSlot, ACancelReachesOnlyTheRunStartedLast) {
  const vc::CancelFlag first = vc::new_verify_cancel_token();
  const vc::CancelFlag second = vc::new_verify_cancel_token();
  EXPECT_NE(first, second);
  EXPECT_EQ(vc::current_verify_cancel_token(), second);
  vc::current_verify_cancel_token()->store(true);
  EXPECT_TRUE(second->load());
  EXPECT_FALSE(first->load());
  // A fresh token must start unset even though the one it replaces was just cancelled.
  EXPECT_FALSE(vc::new_verify_cancel_token()->load());
}

}  // namespace
