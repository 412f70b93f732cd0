/*
 * Derives the memory limit and time budgets of a child from its input, and builds the command that
 * carries the limits. Sizes are rounded or saturated before they enter a sum, so a huge input ends
 * at a ceiling instead of wrapping round to a small bound.
 */
#include "verify_child/run_limits.h"

#include <algorithm>

#include "child/child_env.h"

namespace dravik_zozo_derez::verify_child {

namespace {

constexpr std::uint64_t kMiB = 1048576;
constexpr std::chrono::milliseconds kMaxBudget{600000};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// One byte over 1 MiB counts as 2, and an empty input as 0. The cap at the largest 32-bit value
// keeps the products in the time budgets far from overflow.
std::uint64_t mib_rounded_up(std::uint64_t bytes) {
  return std::min<std::uint64_t>(bytes / kMiB + (bytes % kMiB != 0 ? 1 : 0), 4294967295ULL);
}

}  // namespace

std::uint64_t verify_child_memory_limit(std::string_view document, std::uint64_t total_input) {
  const bool zip = document.size() >= 4 && document.starts_with(std::string_view("PK\x03\x04", 4));
  const std::uint64_t base = zip ? kChildZipMemoryBase : kChildMemoryBase;
  const std::uint64_t scaled = total_input > UINT64_MAX / 4 ? UINT64_MAX : total_input * 4;
  return saturating_add(base, scaled);
}

std::size_t byte_range_count(std::string_view document) {
  constexpr std::string_view kKey = "/ByteRange";
  std::size_t count = 0;
  for (std::size_t at = document.find('/'); at != std::string_view::npos && count < kMaxByteRangeCount;
       at = document.find('/', at + 1)) {
    // Near the end of the document compare sees a shorter piece, so a key that is cut off does not
    // match.
    if (document.compare(at, kKey.size(), kKey) == 0) ++count;
  }
  return count;
}

std::chrono::milliseconds verify_child_time_budget(std::string_view document, std::uint64_t total_input,
                                                   std::chrono::milliseconds extra) {
  const std::uint64_t e = mib_rounded_up(total_input);
  const std::size_t n = byte_range_count(document);
  const std::uint64_t k = n >= 1 ? n - 1 : 0;
  // For 10 MiB and three occurrences this is 30000 + 5000 + 2 × 10 × 6 = 35120 ms.
  std::uint64_t ms = 30000 + e * 500 + k * e * 6;
  // The sign is tested first because a negative extra would become huge as an unsigned number; it
  // adds nothing instead.
  if (extra.count() > 0) ms = saturating_add(ms, static_cast<std::uint64_t>(extra.count()));
  return std::chrono::milliseconds(std::min<std::uint64_t>(ms, static_cast<std::uint64_t>(kMaxBudget.count())));
}

std::chrono::milliseconds scan_child_time_budget(std::uint64_t size) {
  // 100 MiB give 60000 ms; the ceiling is reached at 1180 MiB.
  const std::uint64_t ms = 10000 + mib_rounded_up(size) * 500;
  return std::chrono::milliseconds(std::min<std::uint64_t>(ms, static_cast<std::uint64_t>(kMaxBudget.count())));
}

dravik_platform::ChildCommand verify_child_command(const std::string& program, std::optional<std::uint64_t> memory_limit) {
  dravik_platform::ChildCommand command(program);
  dravik_qes_core::child::child_env(command);
  command.env("DRAVIK_VERIFY_CHILD", "1");
  command.stdin_mode(dravik_platform::Stdio::Pipe)
      .stdout_mode(dravik_platform::Stdio::Pipe)
      .stderr_mode(dravik_platform::Stdio::Null);
  dravik_platform::ChildLimits limits;
  limits.address_space = memory_limit;
  limits.no_core_dump = true;
  limits.die_with_parent = true;
  command.limits(limits);
  return command;
}

}  // namespace dravik_zozo_derez::verify_child
