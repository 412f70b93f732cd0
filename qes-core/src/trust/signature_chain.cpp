// The chain of a certificate linked by signature through a pool.
#include "trust/signature_chain.h"

#include <openssl/x509v3.h>

namespace dravik_qes_core::trust {

std::vector<x509::Der> chain_by_signature(const x509::Der& signer, std::span<const x509::Der> pool) {
  std::vector<x509::Der> chain{signer};
  std::vector<x509::ParsedCert> parsed;
  parsed.reserve(pool.size());
  for (const auto& der : pool) {
    auto p = x509::parse_certificate(der);
    // An unreadable certificate leaves an empty entry, so parsed[i] and pool[i] keep meaning the
    // same certificate.
    parsed.push_back(p ? std::move(*p) : x509::ParsedCert{});
  }
  std::vector<bool> used(pool.size(), false);
  auto current = x509::parse_certificate(signer);
  if (!current) return chain;
  X509* at = current->get();
  for (int depth = 0; depth < 10; ++depth) {
    // Equal subject and issuer names end the chain; the self-signature is not verified here.
    if (X509_NAME_cmp(X509_get_subject_name(at), X509_get_issuer_name(at)) == 0) break;
    X509* next = nullptr;
    for (std::size_t i = 0; i < parsed.size() && next == nullptr; ++i) {
      if (used[i] || !parsed[i]) continue;
      X509* candidate = parsed[i].get();
      if (X509_NAME_cmp(X509_get_subject_name(candidate), X509_get_issuer_name(at)) != 0) continue;
      EVP_PKEY* key = X509_get0_pubkey(candidate);
      // A candidate with the right name but another key is passed over and the search goes on, so
      // several pool certificates may share a subject.
      if (key == nullptr || X509_verify(at, key) != 1) continue;
      used[i] = true;
      chain.push_back(pool[i]);
      next = candidate;
    }
    if (next == nullptr) break;
    // Points into parsed, which must keep its certificates alive until the loop ends.
    at = next;
  }
  return chain;
}

}  // namespace dravik_qes_core::trust
