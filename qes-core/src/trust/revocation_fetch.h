// Fetching revocation material over HTTP from the endpoints a certificate names: an OCSP request posted to
// a responder, a CRL downloaded from a distribution point. Three attempts, a 5 MiB cap, no host list:
// enterprise CAs publish on internal hosts, and the caller's client bounds every attempt.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"

namespace dravik_qes_core::trust {

struct RevocationFetchError {
  enum class Kind : std::uint8_t { NoEndpoint = 0, Transport = 1, Malformed = 2 };
  Kind kind = Kind::NoEndpoint;
  std::string text;  // Transport and Malformed

  // `NoEndpoint`, `Transport("…")`, `Malformed("…")`: the form log lines use.
  std::string debug() const;
  bool operator==(const RevocationFetchError&) const = default;
};

inline constexpr std::size_t kRevocationBodyLimit = 5242880;
inline constexpr int kFetchAttempts = 3;
inline constexpr std::chrono::milliseconds kFetchPause{600};

// "http://" or "https://" after trimming white space and lower-casing (the request uses the URL as given).
bool is_http_url(std::string_view url);

// Waits between attempts; the default sleeps on the calling thread.
using FetchPause = std::function<void(std::chrono::milliseconds)>;

// The response body as received (not examined), or why there is none.
std::expected<std::vector<std::uint8_t>, RevocationFetchError> revocation_fetch_ocsp(
    const net::HttpClient& client, std::string_view url, const std::vector<std::uint8_t>& request,
    const FetchPause& pause = {});
std::expected<std::vector<std::uint8_t>, RevocationFetchError> revocation_fetch_crl(const net::HttpClient& client,
                                                                                    std::string_view url,
                                                                                    const FetchPause& pause = {});

// A 2xx answer's body read under the limit: `Malformed` past 5242880 bytes, `Transport` "body: …" when the
// read failed. The answer is consumed.
std::expected<std::vector<std::uint8_t>, RevocationFetchError> read_revocation_body(net::Response& response);

}  // namespace dravik_qes_core::trust
