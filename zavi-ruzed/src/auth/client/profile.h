// Profile records of the account API: the signed-in user's profile and organisation references.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravik_zozo_derez::auth::client {

struct OrgRef {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> role;
};

struct Profile {
  std::string email;
  std::optional<std::string> first_name;
  std::optional<std::string> last_name;
  std::vector<OrgRef> organizations;
  bool is_admin = false;
};

// The /me answer; none when unreadable.
std::optional<Profile> read_profile(std::string_view body);

}  // namespace dravik_zozo_derez::auth::client
