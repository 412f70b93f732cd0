// BulkRunServices: the timestamp service object of one bulk run, built with the run's timestamp choice.
#pragma once

#include "bulk/timestamp_services.h"
#include "tsa/bulk_timestamp.h"

namespace dravik_zozo_derez::runtime {
class Runtime;
}

namespace dravik_zozo_derez::bulk {

class BulkRunServices final : public TimestampServices {
 public:
  BulkRunServices(runtime::Runtime& rt, tsa::BulkTimestampChoice choice) : rt_(rt), choice_(std::move(choice)) {}

  asio::awaitable<std::optional<Der>> tsa_bulk_timestamp(std::span<const std::uint8_t> data) override;
  std::vector<Der> tsa_trust_anchors() const override;
  // The run's long-term upgrade needs the document security store writer, which this build lacks: every
  // call fails, so files stay at the level they reached and the run says so.
  asio::awaitable<std::expected<LtvUpgrade, LtvUpgradeError>> bulk_ltv_upgrade(std::string signed_pdf,
                                                                              Der timestamp_token) override;
  asio::awaitable<std::vector<Der>> tsa_bulk_crls(std::span<const std::uint8_t> reply,
                                                  std::span<const std::uint8_t> signature_value) override;

  const tsa::BulkTimestampChoice& choice() const { return choice_; }

 private:
  runtime::Runtime& rt_;
  tsa::BulkTimestampChoice choice_;
};

}  // namespace dravik_zozo_derez::bulk
