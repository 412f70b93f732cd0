// Whether a page-supplied name may name a file of the trusted-roots folder.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace dravik_zozo_derez::trust_store {

inline constexpr std::string_view kInvalidFileNameText = "Geçersiz dosya adı.";

// Refuses (with kInvalidFileNameText) an empty name, "." and "..", one with "/" or "\", and one holding NUL,
// which would cut the path short. Dots inside a name ("a..b.crt") are a file of the folder like any other.
std::expected<void, std::string> is_safe_root_file_name(std::string_view name);

}  // namespace dravik_zozo_derez::trust_store
