/*
 * Decides whether a URL may be probed and whether the socket addresses given for a host are
 * public. probe_url_check works on the text alone and returns the parsed URL with its effective
 * port; it resolves no names. non_public_address is the separate test for resolved addresses,
 * using the IPv4 table and the IPv6 rules. Refusals from both are texts that begin with
 * kBlockedMarker, but the second returns one as its value, so nullopt there means that each
 * address passed.
 */
#include "url/probe_policy.h"

#include <netinet/in.h>

#include <array>
#include <vector>

namespace dravik_qes_core::url {
namespace {

std::string blocked(std::string_view reason) {
  std::string out(kBlockedMarker);
  out += ": ";
  out += reason;
  return out;
}

struct Ipv4Row {
  std::uint32_t network;
  int prefix;
};

constexpr std::uint32_t v4(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

// Networks are in host byte order and must have their host bits zero, or the masked comparison in
// ipv4_public could not match them.
constexpr std::array<Ipv4Row, 16> kReservedIpv4 = {{
    {v4(0, 0, 0, 0), 8},
    {v4(10, 0, 0, 0), 8},
    {v4(100, 64, 0, 0), 10},
    {v4(127, 0, 0, 0), 8},
    {v4(169, 254, 0, 0), 16},
    {v4(172, 16, 0, 0), 12},
    {v4(192, 0, 0, 0), 24},
    {v4(192, 0, 2, 0), 24},
    {v4(192, 88, 99, 0), 24},
    {v4(192, 168, 0, 0), 16},
    {v4(198, 18, 0, 0), 15},
    {v4(198, 51, 100, 0), 24},
    {v4(203, 0, 113, 0), 24},
    {v4(224, 0, 0, 0), 4},
    {v4(240, 0, 0, 0), 4},
    {v4(255, 255, 255, 255), 32},
}};

bool ipv4_public(std::uint32_t address) {
  for (const auto& row : kReservedIpv4) {
    const std::uint32_t mask = row.prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - row.prefix);
    if ((address & mask) == row.network) return false;
  }
  return true;
}

bool ipv6_public(const std::uint8_t (&b)[16]) {
  std::array<std::uint16_t, 8> g{};
  for (int i = 0; i < 8; ++i) g[i] = static_cast<std::uint16_t>((b[2 * i] << 8) | b[2 * i + 1]);
  const std::uint32_t tail = (std::uint32_t{b[12]} << 24) | (std::uint32_t{b[13]} << 16) |
                             (std::uint32_t{b[14]} << 8) | std::uint32_t{b[15]};
  const bool mapped = g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0xffff;
  const bool nat64 = g[0] == 0x0064 && g[1] == 0xff9b && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0;
  if (mapped || nat64) return ipv4_public(tail);
  // Only 2000::/3 goes on, which already rules out loopback, link-local and unique local
  // addresses.
  if (g[0] < 0x2000 || g[0] > 0x3fff) return false;
  if (g[0] == 0x2001 && g[1] == 0x0db8) return false;
  // Covers 2001::/23, since the second group runs from 0 to 0x01ff.
  if (g[0] == 0x2001 && g[1] <= 0x01ff) return false;
  if (g[0] == 0x3fff && g[1] <= 0x0fff) return false;
  if (g[0] == 0x2002) return false;
  return true;
}

bool is_lower_alpha(char c) { return c >= 'a' && c <= 'z'; }

// Empty labels are kept, so "a..b" and "a." each yield one and is_domain_name can refuse them. The
// views point into the caller's text.
std::vector<std::string_view> labels_of(std::string_view name) {
  std::vector<std::string_view> labels;
  while (true) {
    const auto dot = name.find('.');
    labels.push_back(name.substr(0, dot));
    if (dot == std::string_view::npos) break;
    name.remove_prefix(dot + 1);
  }
  return labels;
}

}  // namespace

bool is_domain_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  for (char c : host) {
    const bool letter = is_lower_alpha(c) || (c >= 'A' && c <= 'Z');
    if (!letter && !(c >= '0' && c <= '9') && c != '-' && c != '.') return false;
  }
  for (std::string_view label : labels_of(host)) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
  }
  return true;
}

bool is_public_domain_name(std::string_view host) {
  // The labels below are views into this copy, so it has to outlive them.
  std::string name(host);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (!is_domain_name(name)) return false;
  const std::vector<std::string_view> labels = labels_of(name);
  if (labels.size() < 2) return false;
  const std::string_view last = labels.back();
  bool alphabetic = true;
  for (char c : last) alphabetic = alphabetic && is_lower_alpha(c);
  // The last label must be all letters or begin with "xn--", which also refuses dotted IPv4 text
  // such as 10.0.0.1.
  if (!alphabetic && !(last.size() >= 4 && last.starts_with("xn--"))) return false;
  for (std::string_view local : {"lan", "home", "corp", "local", "internal", "localhost"}) {
    // Only the last label is compared: "printer.local" is refused, "local.example" is not.
    if (last == local) return false;
  }
  return true;
}

std::expected<ProbeTarget, std::string> probe_url_check(std::string_view text) {
  if (text.size() > 2048) return std::unexpected(blocked("adres çok uzun"));
  auto parsed = parse_url(text);
  if (!parsed) return std::unexpected(blocked("adres ayrıştırılamadı"));
  Url& u = *parsed;
  if (u.scheme != "http" && u.scheme != "https") return std::unexpected(blocked("yalnız http ve https"));
  // The parser drops an empty password, so any password left is a real one.
  if (!u.username.empty() || !u.password.empty()) return std::unexpected(blocked("kullanıcı bilgisi içeren adres"));
  if (!u.host) return std::unexpected(blocked("ana makine yok"));
  // A port written in the URL wins over the scheme's default.
  std::optional<std::uint16_t> port = u.port ? u.port : default_port(u.scheme);
  if (!port) return std::unexpected(blocked("port yok"));
  if (!is_public_domain_name(*u.host)) return std::unexpected(blocked("ana makine alan adı değil"));
  // Checked apart from the scheme, so http on 443 is accepted.
  if (*port != 80 && *port != 443) return std::unexpected(blocked("yalnız 80 ve 443"));
  return ProbeTarget{std::move(u), *port};
}

std::optional<std::string> non_public_address(std::span<const sockaddr_storage> addresses) {
  // Without this an empty list would skip the loop and pass.
  if (addresses.empty()) return blocked("adres yok");
  for (const sockaddr_storage& a : addresses) {
    // Stays false for other address families, so they are refused. A single refused address
    // refuses the whole list.
    bool ok = false;
    if (a.ss_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(&a);
      // The table is in host byte order while the socket address is in network order.
      ok = ipv4_public(ntohl(in->sin_addr.s_addr));
    } else if (a.ss_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&a);
      ok = ipv6_public(in6->sin6_addr.s6_addr);
    }
    if (!ok) return blocked("izin verilmeyen adres");
  }
  return std::nullopt;
}

}  // namespace dravik_qes_core::url
