// The mark that desktop browsers put on downloaded files on Linux: the extended attributes
// user.xdg.origin.url and user.xdg.referrer.url, which file managers and document programs read to tell a
// file from outside.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

namespace dravik_platform {

inline constexpr const char* kOriginUrlAttribute = "user.xdg.origin.url";
inline constexpr const char* kReferrerUrlAttribute = "user.xdg.referrer.url";

// Writes both attributes on the file itself (a link is not followed). On failure neither attribute is left
// behind and the error is the errno of the refusal (ENOTSUP where the file system keeps no user attributes).
std::expected<void, int> write_download_mark(const std::filesystem::path& file, std::string_view origin_url,
                                             std::string_view referrer_url);

// Whether files made in this folder can carry the mark, found by reading (nothing is written): false only
// when the folder's file system refuses user attributes outright. A folder that cannot be examined answers
// true, so that the write itself decides.
bool folder_keeps_download_mark(const std::filesystem::path& folder);

}  // namespace dravik_platform
