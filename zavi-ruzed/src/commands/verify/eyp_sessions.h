// The e-Yazışma packages opened by verification, each under a random token, so that the package commands
// can later read their parts while the file on disk is still the one that was verified.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dravik_zozo_derez::commands {

inline constexpr std::size_t kEypSessionLimit = 8;

struct EypSession {
  std::string token;  // version-4 UUID, hyphenated lower case
  std::filesystem::path path;
  std::array<std::uint8_t, 32> sha256{};
};

// Oldest first; a ninth package drops the oldest. A package verified twice holds two entries.
class EypSessions {
 public:
  // Fills a token's bytes; false when the source failed.
  using RandomFill = std::function<bool(std::span<std::uint8_t>)>;

  // Tokens come from the system's secure random source, or from `random` when one is given.
  explicit EypSessions(RandomFill random = {});

  // Appends the entry (evicting the oldest past the limit) and returns its token; none when the random source
  // failed, and then nothing is recorded.
  std::optional<std::string> register_session(std::filesystem::path path, const std::array<std::uint8_t, 32>& sha256);
  std::optional<EypSession> find(std::string_view token) const;
  std::size_t size() const;

 private:
  const RandomFill random_;
  mutable std::mutex mutex_;
  std::deque<EypSession> sessions_;
};

std::optional<std::string> register_eyp_session(EypSessions& sessions, std::filesystem::path path,
                                                const std::array<std::uint8_t, 32>& sha256);

// A random version-4 UUID as 8-4-4-4-12 lower-case hexadecimal digits; none when the random source fails.
// The bytes come from `random`, or from the system's secure source when it is empty.
std::optional<std::string> random_uuid_hyphenated(const EypSessions::RandomFill& random = {});

}  // namespace dravik_zozo_derez::commands
