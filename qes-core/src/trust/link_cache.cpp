/*
 * Keeps successful certificate signature checks in one process-wide bounded LRU, so a caller can
 * ask before verifying and report a success afterwards. A missing key means not known, never that
 * the signature is bad.
 */
#include "trust/link_cache.h"

#include <algorithm>
#include <array>

#include "trust/bounded_lru.h"

namespace dravik_qes_core::trust {
namespace {

using LinkKey = std::array<std::uint8_t, 64>;

// The child's digest comes first and the issuer's key digest starts at byte 32, so the argument
// order matters.
LinkKey link_key(const Sha256& child_der, const Sha256& issuer_spki) {
  LinkKey key{};
  std::copy(child_der.begin(), child_der.end(), key.begin());
  std::copy(issuer_spki.begin(), issuer_spki.end(), key.begin() + 32);
  return key;
}

BoundedLru<LinkKey, bool>& verified_links() {
  static BoundedLru<LinkKey, bool> kept(kVerifiedLinkCapacity);
  return kept;
}

}  // namespace

bool link_known_verified(const Sha256& child_der, const Sha256& issuer_spki) {
  return verified_links().find(link_key(child_der, issuer_spki)).has_value();
}

void remember_verified_link(const Sha256& child_der, const Sha256& issuer_spki) {
  (void)verified_links().insert(link_key(child_der, issuer_spki), true);
}

}  // namespace dravik_qes_core::trust
