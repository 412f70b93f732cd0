// The link checks and the two link commands.
#include "commands/links.h"

#include <optional>

#include "platform/open_default.h"
#include "services/build_settings.h"
#include "url/whatwg_url.h"
#include "util/utf8.h"

namespace dravik_zozo_derez::commands {

namespace {

using app::kMakerWebDomain;

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool host_in_domain(std::string_view host) {
  if (host == kMakerWebDomain) return true;
  return host.size() > kMakerWebDomain.size() + 1 && host.ends_with(kMakerWebDomain) &&
         host[host.size() - kMakerWebDomain.size() - 1] == '.';
}

}  // namespace

LinkOpener default_link_opener() {
  return [](std::string_view link) { return dravik_platform::open_with_default_handler(link); };
}

bool is_maker_https_link(std::string_view link) {
  // 1. No control character and no blank; text that is not UTF-8 is no link.
  auto chars = dravik_qes_core::util::utf8_decode(link);
  if (!chars) return false;
  for (char32_t c : *chars) {
    if (c <= 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  }
  // 2. Lower-case https only.
  constexpr std::string_view kPrefix = "https://";
  if (!link.starts_with(kPrefix)) return false;
  // 3. The authority as written: up to the first "/", "?" or "#".
  std::string_view rest = link.substr(kPrefix.size());
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // Browsers treat "\" as a path separator, and "@" ends user information:
  // either one lets the written host differ from the one the browser visits.
  if (authority.find('\\') != std::string_view::npos || authority.find('@') != std::string_view::npos) return false;
  std::string_view written_host = authority.substr(0, authority.find(':'));
  // 4. The host as a browser reads it must be the written one, byte for byte.
  auto url = dravik_qes_core::url::parse_url(link);
  if (!url || url->scheme != "https" || !url->host || *url->host != written_host) return false;
  if (!url->username.empty() || !url->password.empty()) return false;
  // 5. The domain or one of its subdomains.
  return host_in_domain(*url->host);
}

bool help_path_allowed(std::string_view path, std::span<const std::string_view> prefixes) {
  for (std::string_view prefix : prefixes) {
    if (path.size() <= prefix.size() || !path.starts_with(prefix)) continue;
    bool ok = true;
    for (char c : path.substr(prefix.size())) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) {
        ok = false;
        break;
      }
    }
    if (ok) return true;
  }
  return false;
}

std::expected<void, std::string> open_external(std::string_view url, const LinkOpener& opener) {
  if (!is_maker_https_link(url)) {
    return std::unexpected("blocked: only https " + std::string(kMakerWebDomain) + " links are allowed");
  }
  return opener(url);
}

std::expected<void, std::string> open_help_url(std::string_view url, const LinkOpener& opener) {
  if (!is_maker_https_link(url)) {
    return std::unexpected("blocked: yalnız https " + std::string(kMakerWebDomain) + " bağlantısı açılabilir");
  }
  for (char32_t c : dravik_qes_core::util::utf8_decode_lossy(url)) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || is_white_space(c) || c == U'\\') {
      return std::unexpected(std::string("blocked: kontrol karakteri ya da ters bölü"));
    }
  }
  auto parsed = dravik_qes_core::url::parse_url(url);
  if (!parsed) return std::unexpected("geçersiz URL: " + parsed.error().message);
  if (parsed->scheme != "https") return std::unexpected(std::string("blocked: yalnız https"));
  if (!parsed->host || *parsed->host != kMakerWebDomain) {
    return std::unexpected("blocked: yalnız apex " + std::string(kMakerWebDomain));
  }
  if (parsed->port) return std::unexpected(std::string("blocked: port"));
  if (!parsed->username.empty() || !parsed->password.empty()) {
    return std::unexpected(std::string("blocked: kullanıcı bilgisi"));
  }
  if (parsed->query || parsed->fragment) return std::unexpected(std::string("blocked: query/fragment"));
  const std::string path = parsed->pathname();
  if (path != "/yardim/sistem-kontrolu" && !help_path_allowed(path, kHelpPrefixes)) {
    return std::unexpected(std::string("blocked: yalnız /yardim/surucu/ ve /yardim/sistem-kontrolu/"));
  }
  return opener(url);
}

}  // namespace dravik_zozo_derez::commands
