// TsaRequester: the interface through which every timestamp of the engine is fetched.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "pades/tsa_client_error.h"

namespace dravik_qes_core::pades {

class TsaRequester {
 public:
  using Blob = std::vector<std::uint8_t>;
  virtual ~TsaRequester() = default;
  // Sends one DER TimeStampReq; answers the TimeStampResp bytes.
  virtual std::expected<Blob, TsaClientError> request(std::span<const std::uint8_t> tsq) = 0;
  // Whether a nonce goes into the request and is checked in the answer.
  virtual bool use_nonce() const = 0;
  // The anchors the authority's chain must validate against; nothing: the built-in timestamp anchors,
  // tolerating a chain that cannot be anchored there.
  virtual std::optional<std::vector<Blob>> trust_anchors() = 0;
  // CRLs covering the authority's chain; nothing: no revocation check (an empty list is a check that fails).
  virtual std::optional<std::vector<Blob>> tsa_crls() = 0;
};

}  // namespace dravik_qes_core::pades
