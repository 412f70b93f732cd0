// PacedServices: the run's timestamp service behind the pacing gate; authority requests start at least `interval` apart.
#pragma once

#include <memory>

#include "bulk/pacing_gate.h"
#include "bulk/timestamp_services.h"

namespace dravik_zozo_derez::bulk {

// The spacing of a bulk run's paced requests.
inline constexpr std::chrono::milliseconds kBulkPacingInterval{500};

class PacedServices final : public TimestampServices {
 public:
  // `target_lta`: the run's level is B-LTA, so the upgrade asks for an archive timestamp and is paced too.
  PacedServices(PacingGate::Clock::duration interval, std::shared_ptr<TimestampServices> inner, bool target_lta)
      : gate_(interval), inner_(std::move(inner)), target_lta_(target_lta) {}

  // Always paced.
  asio::awaitable<std::optional<Der>> tsa_bulk_timestamp(std::span<const std::uint8_t> data) override;
  // Forwarded at once.
  std::vector<Der> tsa_trust_anchors() const override;
  // Paced at B-LTA only.
  asio::awaitable<std::expected<LtvUpgrade, LtvUpgradeError>> bulk_ltv_upgrade(std::string signed_pdf,
                                                                              Der timestamp_token) override;
  // Never paced.
  asio::awaitable<std::vector<Der>> tsa_bulk_crls(std::span<const std::uint8_t> reply,
                                                  std::span<const std::uint8_t> signature_value) override;

  PacingGate& gate() { return gate_; }
  const PacingGate& gate() const { return gate_; }

 private:
  PacingGate gate_;
  const std::shared_ptr<TimestampServices> inner_;
  const bool target_lta_;
};

}  // namespace dravik_zozo_derez::bulk
