/*
 * Turns each revocation fetch into a child_fetch exchange over the shared link, with a request
 * body for OCSP and none for a CRL.
 */
#include "verify_child/child_fetcher.h"

#include <cstdint>

namespace dravik_zozo_derez::verify_child {

namespace {

// Splits a timeout together with the next helper: 2500 ms gives 2 seconds and 500000000
// nanoseconds. Zero or a negative timeout gives 0 in both, so a negative count cannot wrap into a
// huge unsigned one.
std::uint64_t whole_seconds(std::chrono::milliseconds t) {
  return t.count() <= 0 ? 0 : static_cast<std::uint64_t>(t.count() / 1000);
}
std::uint32_t sub_second_nanoseconds(std::chrono::milliseconds t) {
  return t.count() <= 0 ? 0 : static_cast<std::uint32_t>((t.count() % 1000) * 1000000);
}

}  // namespace

std::expected<std::string, FetchFailure> ChildFetcher::fetch_ocsp(std::string_view address,
                                                                  std::string_view der_request,
                                                                  std::chrono::milliseconds timeout) {
  const std::vector<std::uint8_t> request(der_request.begin(), der_request.end());
  return child_fetch(link_, address, request, whole_seconds(timeout), sub_second_nanoseconds(timeout));
}

std::expected<std::string, FetchFailure> ChildFetcher::fetch_crl(std::string_view address,
                                                                 std::chrono::milliseconds timeout) {
  return child_fetch(link_, address, std::nullopt, whole_seconds(timeout), sub_second_nanoseconds(timeout));
}

}  // namespace dravik_zozo_derez::verify_child
