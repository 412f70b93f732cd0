// The archive timestamp of a bulk B-LTA file from the run's own authority, with its stored credential over
// https only, as a requester for the long-term step.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pades/tsa_requester.h"
#include "tsa/direct_exchange.h"

namespace dravik_zozo_derez::tsa {

// One POST of the engine's TimeStampReq to the authority; the answer's body (capped) when the status is 200.
// The credential goes only into an https request (the Authorization header is never attached to http and no
// redirect is followed); it is wiped when the requester goes away.
class DirectArchiveRequester final : public dravik_qes_core::pades::TsaRequester {
 public:
  DirectArchiveRequester(DirectTarget target, std::vector<Blob> anchors);
  ~DirectArchiveRequester() override;
  DirectArchiveRequester(const DirectArchiveRequester&) = delete;
  DirectArchiveRequester& operator=(const DirectArchiveRequester&) = delete;

  std::expected<Blob, dravik_qes_core::pades::TsaClientError> request(std::span<const std::uint8_t> tsq) override;
  bool use_nonce() const override { return true; }
  std::optional<std::vector<Blob>> trust_anchors() override { return anchors_; }
  std::optional<std::vector<Blob>> tsa_crls() override { return std::nullopt; }

 private:
  DirectTarget target_;
  std::vector<Blob> anchors_;
};

}  // namespace dravik_zozo_derez::tsa
