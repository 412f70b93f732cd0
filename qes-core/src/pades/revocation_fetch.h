// Revocation collection for long-term validation: OCSP responses and CRLs gathered for a chain within a
// fixed budget of fetches, and the certificate readers it needs (responder URL, distribution points, the
// OCSP request).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <openssl/x509.h>

#include "net/http_client.h"
#include "trust/revocation_fetch.h"
#include "x509/cert_readers.h"

namespace dravik_qes_core::pades {

struct RevocationMaterial {
  std::vector<std::vector<std::uint8_t>> ocsp_responses;  // bodies as the responders sent them, in chain order
  std::vector<std::vector<std::uint8_t>> crls;            // DER, in the order obtained
  bool operator==(const RevocationMaterial&) const = default;
};

// Fetch operations one collection may start, whatever their outcome.
inline constexpr std::size_t MAX_FETCH_ATTEMPTS = 16;
// Distribution point URLs used per certificate: the first ones named.
inline constexpr std::size_t kMaxCrlUrlsPerCert = 4;

// Walks the chain in the order given; never fails and returns what it obtained, possibly nothing.
// `pause` is handed to the fetch operations (the default sleeps between their tries).
RevocationMaterial revocation_collect(std::span<const x509::ParsedCert> chain, const net::HttpClient& fetcher,
                                      const trust::FetchPause& pause = {});

// The client one responder or distribution point URL is fetched with, and the URL text handed to it (the
// chooser's own reading of the certificate's text, so the client goes where the chooser vetted); no client when
// the URL may not be contacted at all (it is then skipped like an endpoint that did not answer, and uses no
// attempt).
struct FetchRoute {
  std::shared_ptr<const net::HttpClient> client;
  std::string url;
  bool operator==(std::nullptr_t) const { return client == nullptr; }
  const net::HttpClient* operator->() const { return client.get(); }
};
using FetchClientFor = std::function<FetchRoute(std::string_view url)>;
// The same walk with the client chosen per URL.
RevocationMaterial revocation_collect(std::span<const x509::ParsedCert> chain, const FetchClientFor& client_for,
                                      const trust::FetchPause& pause = {});

// The first id-ad-ocsp URI of authorityInfoAccess, exactly as stored.
std::optional<std::string> cert_aia_urls(const X509* cert);
// Every URI of every fullName of cRLDistributionPoints, in stored order, duplicates kept.
std::vector<std::string> cert_crl_urls(const X509* cert);
// A v1 OCSPRequest for the certificate with a SHA-1 CertID and no nonce; nothing when the issuer's name does
// not encode or its key bit string has unused bits.
std::optional<std::vector<std::uint8_t>> ocsp_request_build(const X509* cert, const X509* issuer);
// The bytes, PEM unwrapped, decode as a CertificateList (no signature or time check).
bool crl_parses(std::span<const std::uint8_t> bytes);

}  // namespace dravik_qes_core::pades
