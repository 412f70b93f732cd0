// The check of a freshly obtained timestamp token and the collection of the CRLs its authority's chain names,
// with the process-wide cache of those CRLs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace dravik_zozo_derez::tsa {

inline constexpr const char* kTsaVerifyLogTarget = "dravik_qes_core::pades::tsa_verify";
inline constexpr std::size_t kMaxTsaCrlUrls = 6;
inline constexpr std::int64_t kTsaCrlCacheSeconds = 14400;
inline constexpr std::int64_t kNonCrlWindowSeconds = 600;
inline constexpr std::uint32_t kNonCrlRetryCap = 3;
inline constexpr std::size_t kNonCrlTrackedUrls = 256;

// The CRLs (DER, distribution-point order, at most six) of the chain of `token` when the token matches the
// SHA-256 `imprint`, lies within 600 s of now and chains to `anchors` (absent: the built-in timestamp
// anchors). Never fails: every problem shortens the list and is logged. Blocks on the network.
std::vector<std::vector<std::uint8_t>> tsa_verify_with_crl(std::span<const std::uint8_t> token,
                                                           std::span<const std::uint8_t> imprint,
                                                           const std::optional<std::vector<std::vector<std::uint8_t>>>& anchors);

// The same at the Unix time `now`, which every time comparison of the call uses.
std::vector<std::vector<std::uint8_t>> tsa_verify_with_crl(std::span<const std::uint8_t> token,
                                                           std::span<const std::uint8_t> imprint,
                                                           const std::optional<std::vector<std::vector<std::uint8_t>>>& anchors,
                                                           std::int64_t now);

}  // namespace dravik_zozo_derez::tsa
