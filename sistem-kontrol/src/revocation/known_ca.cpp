/*
 * Compares whole domain labels: crl.e-guven.com matches through the dot before e-guven.com, while
 * note-guven.com has the same ending after a "t" and is refused.
 */
#include "revocation/known_ca.h"

#include <string>

namespace dravik_sistem_kontrol::revocation {

bool is_known_ca_host(std::string_view host) {
  std::string lower(host);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view domain : kKnownCaDomains) {
    if (lower == domain) return true;
    if (lower.size() > domain.size() && lower.ends_with(domain) && lower[lower.size() - domain.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

}  // namespace dravik_sistem_kontrol::revocation
