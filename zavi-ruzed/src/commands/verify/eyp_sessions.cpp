/*
 * Keeps a short, ordered list of opened packages in memory and hands out random tokens for them.
 * Registering appends at the back and evicts from the front, so a token stops working once enough
 * newer packages have come in. One mutex guards the list for registering, lookup and counting, and
 * nothing is written to disk.
 */
#include "commands/verify/eyp_sessions.h"

#include <utility>

#include "bulk/list_session.h"

namespace dravik_zozo_derez::commands {

std::optional<std::string> random_uuid_hyphenated(const EypSessions::RandomFill& random) {
  auto simple = bulk::random_uuid_simple(random);
  if (!simple) return std::nullopt;
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < simple->size(); ++i) {
    // Positions count the digits without hyphens, so breaks before 8, 12, 16 and 20 give groups of
    // 8-4-4-4-12, 36 characters in all.
    if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
    out.push_back((*simple)[i]);
  }
  return out;
}

EypSessions::EypSessions(RandomFill random) : random_(std::move(random)) {}

std::optional<std::string> EypSessions::register_session(std::filesystem::path path,
                                                         const std::array<std::uint8_t, 32>& sha256) {
  // The token is drawn before the lock: nothing under it may fail or wait.
  auto token = random_uuid_hyphenated(random_);
  if (!token) return std::nullopt;
  std::lock_guard lock(mutex_);
  sessions_.push_back(EypSession{*token, std::move(path), sha256});
  while (sessions_.size() > kEypSessionLimit) sessions_.pop_front();
  return token;
}

// Returns a copy, so the caller can go on using the path and digest after the lock is released,
// even if the entry is evicted meanwhile.
std::optional<EypSession> EypSessions::find(std::string_view token) const {
  std::lock_guard lock(mutex_);
  for (const auto& session : sessions_) {
    if (session.token == token) return session;
  }
  return std::nullopt;
}

std::size_t EypSessions::size() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

std::optional<std::string> register_eyp_session(EypSessions& sessions, std::filesystem::path path,
                                                const std::array<std::uint8_t, 32>& sha256) {
  return sessions.register_session(std::move(path), sha256);
}

}  // namespace dravik_zozo_derez::commands
