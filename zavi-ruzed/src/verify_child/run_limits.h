// The bounds of one verification child: its address-space limit and its time budget, both growing with the
// input, and the command that starts it under them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace dravik_zozo_derez::verify_child {

inline constexpr std::uint64_t kChildMemoryBase = 1073741824;     // 1 GiB
inline constexpr std::uint64_t kChildZipMemoryBase = 3221225472;  // 3 GiB, for a ZIP container
inline constexpr std::size_t kMaxByteRangeCount = 64;

// The address-space limits of a sanitizer build cannot hold its shadow memory: there the limit is left off.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSpaceLimitApplies = false;
#else
inline constexpr bool kAddressSpaceLimitApplies = true;
#endif

// 1 GiB, or 3 GiB when the document starts with "PK\x03\x04"; plus 4 × the total input; saturating.
std::uint64_t verify_child_memory_limit(std::string_view document, std::uint64_t total_input);

// How often "/ByteRange" occurs in the document, counting stopped at 64.
std::size_t byte_range_count(std::string_view document);

// 30 s + E × 500 ms + k × E × 6 ms + `extra`, at most 600 s; E the input in MiB rounded up, k one less than
// the "/ByteRange" count (0 without any).
std::chrono::milliseconds verify_child_time_budget(std::string_view document, std::uint64_t total_input,
                                                   std::chrono::milliseconds extra);
// 10 s + E × 500 ms, at most 600 s.
std::chrono::milliseconds scan_child_time_budget(std::uint64_t size);

// The child command: no arguments, the environment through child_env with DRAVIK_VERIFY_CHILD=1, standard
// input and output piped, standard error on the null device, no core dump, death with the spawning thread
// and, when given, the address-space limit.
dravik_platform::ChildCommand verify_child_command(const std::string& program, std::optional<std::uint64_t> memory_limit);

}  // namespace dravik_zozo_derez::verify_child
