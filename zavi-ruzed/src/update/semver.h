// Semantic version texts (MAJOR.MINOR.PATCH with optional pre-release and
// build parts) and their precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravik_zozo_derez::update {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers
  std::string build;             // ignored for precedence
};

std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: numbers first; a pre-release sorts before its release; build parts are ignored.
std::strong_ordering compare(const SemVer& a, const SemVer& b);

}  // namespace dravik_zozo_derez::update
