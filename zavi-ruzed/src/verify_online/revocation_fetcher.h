// The desktop program's revocation fetcher: one OCSP POST or CRL GET to a certificate authority, under the
// fetch policy's address rules, pinned to the addresses that passed them, with no proxy, no redirect and a
// capped body. Every refusal and failure is one of the four fetch failure codes.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "verify/online/revocation_fetcher.h"
#include "verify_online/fetch_policy.h"

namespace dravik_zozo_derez::verify_online {

using dravik_qes_core::verify::online::FetchFailure;

inline constexpr std::size_t kOcspBodyLimit = 1048576;   // 1 MiB
inline constexpr std::size_t kCrlBodyLimit = 20971520;   // 20 MiB
inline constexpr std::string_view kFetchUserAgent = "dravik-zavi-ruzed";
inline constexpr std::string_view kFetchLogTarget = "dravik_zozo_derez::verify_online";

// One fetch: `ocsp_request` present posts that DER request, absent gets a CRL. Never throws.
std::expected<std::string, FetchFailure> online_fetch_for_child(const FetchPolicy& policy, std::string_view address,
                                                                std::optional<std::string_view> ocsp_request,
                                                                std::chrono::milliseconds timeout);

// The fetcher interface over online_fetch_for_child with one policy.
class ParentRevocationFetcher final : public dravik_qes_core::verify::online::RevocationFetcher {
 public:
  explicit ParentRevocationFetcher(FetchPolicy policy = production_fetch_policy()) : policy_(std::move(policy)) {}
  std::expected<std::string, FetchFailure> fetch_ocsp(std::string_view address, std::string_view der_request,
                                                      std::chrono::milliseconds timeout) override;
  std::expected<std::string, FetchFailure> fetch_crl(std::string_view address,
                                                     std::chrono::milliseconds timeout) override;

 private:
  FetchPolicy policy_;
};

}  // namespace dravik_zozo_derez::verify_online
