// The checks a freshly obtained timestamp token must pass before it is embedded, and its small helpers.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "pades/error.h"
#include "pades/types.h"

namespace dravik_qes_core::pades {

struct TsaCheckInput {
  std::span<const std::uint8_t> digest;             // the expected imprint, SHA-256
  const std::vector<Bytes>* anchors = nullptr;      // null: built-in timestamp anchors, unanchored tolerated
  std::optional<std::span<const std::uint8_t>> nonce;
  std::int64_t now = 0;
  const std::vector<Bytes>* crls = nullptr;         // null: no revocation check
};

struct TsaCheckOk {
  std::int64_t gen_time = 0;
  bool anchored = true;
  std::vector<Bytes> chain;  // authority certificate first
};

std::expected<TsaCheckOk, TsaCheckCode> tsa_response_verify(std::span<const std::uint8_t> token,
                                                            const TsaCheckInput& input);

struct CrlInfo {
  Bytes der;
  std::int64_t next_update = 0;
};
// A CRL given as PEM or DER, with its nextUpdate; nothing when it does not read or has no nextUpdate.
std::optional<CrlInfo> parse_crl_any(std::span<const std::uint8_t> bytes);

// The certificate's subject and issuer Names, DER.
std::optional<std::pair<Bytes, Bytes>> decode_timestamp_token(std::span<const std::uint8_t> cert_der);

// The certificate's issuer chain out of `pool` by Names, leaf first, at most 16 issuers, stopping at a repeat.
std::vector<Bytes> timestamp_token_check(std::span<const std::uint8_t> leaf, const std::vector<Bytes>& pool);

}  // namespace dravik_qes_core::pades
