// The account's folders as the system knows them (the home folder from the
// password database), independent of the environment.
#pragma once

#include <filesystem>
#include <optional>

namespace dravik_platform {

// Home folder of the real user id from the password database; none when the
// entry is missing or its home is not an absolute path.
std::optional<std::filesystem::path> passwd_home();

}  // namespace dravik_platform
