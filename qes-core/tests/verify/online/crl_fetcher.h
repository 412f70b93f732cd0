// Test helper: a revocation fetcher that serves CRL bodies by address and counts every call; an address it
// does not know gets no answer, and no OCSP responder is reachable.
#pragma once

#include <chrono>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "verify/online/online_context.h"

namespace dravik_test {

class CrlFetcher final : public dravik_qes_core::verify::online::RevocationFetcher {
 public:
  using FetchFailure = dravik_qes_core::verify::online::FetchFailure;
  std::map<std::string, std::string> bodies;
  std::vector<std::string> calls;

  std::expected<std::string, FetchFailure> fetch_ocsp(std::string_view address, std::string_view,
                                                      std::chrono::milliseconds) override {
    calls.emplace_back(address);
    return std::unexpected(FetchFailure::HostNotAllowed);
  }
  std::expected<std::string, FetchFailure> fetch_crl(std::string_view address, std::chrono::milliseconds) override {
    calls.emplace_back(address);
    auto it = bodies.find(std::string(address));
    if (it == bodies.end()) return std::unexpected(FetchFailure::NoResponse);
    return it->second;
  }
};

}  // namespace dravik_test
