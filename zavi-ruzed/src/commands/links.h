// Opening links of the maker's web site in the default browser: any https link
// on the domain or a subdomain, or only help articles on the apex domain.
#pragma once

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace dravik_zozo_derez::commands {

// Hands a link, unchanged, to the desktop's default handler for web links.
using LinkOpener = std::function<std::expected<void, std::string>(std::string_view)>;

LinkOpener default_link_opener();

inline constexpr std::string_view kHelpPrefixes[] = {"/yardim/surucu/", "/yardim/sistem-kontrolu/"};

// An https link whose host, as the URL parser reads it and exactly as written,
// is the maker's domain or one of its subdomains, with no user information
// and no backslash in the authority.
bool is_maker_https_link(std::string_view link);

// The path goes on after one of the prefixes with lower-case ASCII letters,
// digits and '-' only.
bool help_path_allowed(std::string_view path, std::span<const std::string_view> prefixes);

// The open_external command.
std::expected<void, std::string> open_external(std::string_view url,
                                               const LinkOpener& opener = default_link_opener());

// The open_help_url command.
std::expected<void, std::string> open_help_url(std::string_view url,
                                               const LinkOpener& opener = default_link_opener());

}  // namespace dravik_zozo_derez::commands
