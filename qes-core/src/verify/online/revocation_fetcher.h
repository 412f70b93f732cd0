// How revocation data is fetched for an online check: the desktop program's fetcher talks to the network under
// its address rules, the verification child's asks its parent. Both hold nothing between calls.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "verify/online/fetch_failure.h"

namespace dravik_qes_core::verify::online {

class RevocationFetcher {
 public:
  virtual ~RevocationFetcher() = default;
  // POSTs one DER OCSP request to `address`; the response body or why there is none.
  virtual std::expected<std::string, FetchFailure> fetch_ocsp(std::string_view address, std::string_view der_request,
                                                              std::chrono::milliseconds timeout) = 0;
  // GETs the CRL at `address`; the body (PEM or DER, not yet decoded) or why there is none.
  virtual std::expected<std::string, FetchFailure> fetch_crl(std::string_view address,
                                                             std::chrono::milliseconds timeout) = 0;
};

}  // namespace dravik_qes_core::verify::online
