// The one download of a candidate root from an address the user typed, fenced: public addresses only,
// the connection pinned to exactly the vetted addresses, https only, no redirects, no proxy, 20 seconds,
// a body that fits a certificate.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "url/whatwg_url.h"

namespace dravik_zozo_derez::commands {

inline constexpr std::string_view kUnreachableText = "Adrese ulaşılamadı. Bağlantınızı ve adresi kontrol edin.";
inline constexpr std::string_view kPublicHttpsOnlyText = "Yalnızca genel https:// adresleri desteklenir.";
inline constexpr std::string_view kClientFailedText = "İndirme istemcisi başlatılamadı.";
inline constexpr std::string_view kDownloadIncompleteText = "İndirme tamamlanamadı.";

// What bounds the download's peers. The command always uses real_download_fence(); tests use a loopback
// one (their own address rule, a free port, a test CA).
struct DownloadFence {
  // Nothing when every resolved address may be contacted, else a refusal.
  std::function<std::optional<std::string>(std::span<const sockaddr_storage>)> address_rule;
  std::uint16_t port = 443;            // resolved and connected to
  std::optional<std::string> ca_file;  // none: the system's CA store
};

// Public unicast addresses only, port 443, the system's CA store.
DownloadFence real_download_fence();

// Resolves the URL's host, vets every address, and fetches the URL from exactly those addresses.
// The bytes (at most 262,144) or the Turkish failure text.
std::expected<std::vector<std::uint8_t>, std::string> trust_root_download_job(const dravik_qes_core::url::Url& url,
                                                                            const DownloadFence& fence);

}  // namespace dravik_zozo_derez::commands
