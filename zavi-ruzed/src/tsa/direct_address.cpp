/*
 * Decides whether an address is acceptable and whether a credential may go with it.
 * tsa_authorization_for looks at the scheme first and builds the Basic value through
 * tsa_basic_auth only for https. Both address checks work on a trimmed, lower-cased copy, so the
 * caller's text stays as it was.
 */
#include "tsa/direct_address.h"

#include <cctype>
#include <cstdint>
#include <span>

#include "logging/log.h"
#include "util/base64.h"

namespace dravik_zozo_derez::tsa {

namespace {

std::string trimmed_lower(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

bool url_host(std::string_view address) {
  // rest and authority are views into this string, so it has to stay alive until the return.
  const std::string a = trimmed_lower(address);
  std::string_view rest;
  if (a.starts_with("http://")) {
    rest = std::string_view(a).substr(7);
  } else if (a.starts_with("https://")) {
    rest = std::string_view(a).substr(8);
  } else {
    return false;
  }
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  return !authority.empty() && authority.find('@') == std::string_view::npos;
}

std::string tsa_basic_auth(const CredWire& cred) {
  std::string joined = cred.user + ":" + cred.password;
  std::string value = "Basic " + dravik_qes_core::util::base64_encode(std::span<const std::uint8_t>(
                                     reinterpret_cast<const std::uint8_t*>(joined.data()), joined.size()));
  // The joined text holds the password in clear, so it is overwritten once encoded.
  std::fill(joined.begin(), joined.end(), '\0');
  return value;
}

std::optional<std::string> tsa_authorization_for(std::string_view address, const std::optional<CredWire>& cred) {
  if (!cred) return std::nullopt;
  if (!trimmed_lower(address).starts_with("https://")) {
    dravik_qes_core::logging::warn(kDirectLogTarget,
                                   "stored credential not sent: the time-stamping address is not https");
    return std::nullopt;
  }
  return tsa_basic_auth(*cred);
}

}  // namespace dravik_zozo_derez::tsa
