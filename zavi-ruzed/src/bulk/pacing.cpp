#include "bulk/pacing.h"

namespace dravik_zozo_derez::bulk {

// Each operation is a coroutine: nothing runs before the caller first awaits
// it, and abandoning it at any stage destroys its frame, which releases the
// gate wait or the wrapped operation and the byte strings it still owns.

asio::awaitable<std::optional<TimestampServices::Der>> PacedServices::tsa_bulk_timestamp(
    std::span<const std::uint8_t> data) {
  co_await gate_.pacing_permit();
  co_return co_await inner_->tsa_bulk_timestamp(data);
}

std::vector<TimestampServices::Der> PacedServices::tsa_trust_anchors() const { return inner_->tsa_trust_anchors(); }

asio::awaitable<std::expected<LtvUpgrade, LtvUpgradeError>> PacedServices::bulk_ltv_upgrade(std::string signed_pdf,
                                                                                           Der timestamp_token) {
  if (target_lta_) co_await gate_.pacing_permit();
  co_return co_await inner_->bulk_ltv_upgrade(std::move(signed_pdf), std::move(timestamp_token));
}

asio::awaitable<std::vector<TimestampServices::Der>> PacedServices::tsa_bulk_crls(
    std::span<const std::uint8_t> reply, std::span<const std::uint8_t> signature_value) {
  co_return co_await inner_->tsa_bulk_crls(reply, signature_value);
}

}  // namespace dravik_zozo_derez::bulk
