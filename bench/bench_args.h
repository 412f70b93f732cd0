// Command-line values the benchmarks share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dravik_bench {

// "1,20,200" as the numbers it lists, in order.
inline std::vector<std::uint64_t> size_list(const std::string& list) {
  std::vector<std::uint64_t> sizes;
  std::size_t at = 0;
  while (at <= list.size()) {
    const std::size_t comma = list.find(',', at);
    sizes.push_back(std::stoull(list.substr(at, comma - at)));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return sizes;
}

}  // namespace dravik_bench
