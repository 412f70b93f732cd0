#include "bulk/run_services.h"

#include "runtime/runtime.h"

namespace dravik_zozo_derez::bulk {

asio::awaitable<std::optional<TimestampServices::Der>> BulkRunServices::tsa_bulk_timestamp(
    std::span<const std::uint8_t> data) {
  Der copy(data.begin(), data.end());
  auto task = tsa::tsa_bulk_timestamp(rt_, choice_, std::move(copy));
  co_return co_await std::move(task);
}

std::vector<TimestampServices::Der> BulkRunServices::tsa_trust_anchors() const {
  return tsa::tsa_bulk_anchors(choice_);
}

asio::awaitable<std::expected<LtvUpgrade, LtvUpgradeError>> BulkRunServices::bulk_ltv_upgrade(std::string,
                                                                                             Der) {
  co_return std::unexpected(LtvUpgradeError{"bulk: long-term upgrade is not available in this build"});
}

asio::awaitable<std::vector<TimestampServices::Der>> BulkRunServices::tsa_bulk_crls(
    std::span<const std::uint8_t> reply, std::span<const std::uint8_t> signature_value) {
  Der reply_copy(reply.begin(), reply.end());
  Der value_copy(signature_value.begin(), signature_value.end());
  auto task = tsa::tsa_bulk_crls(rt_, choice_, std::move(reply_copy), std::move(value_copy));
  co_return co_await std::move(task);
}

}  // namespace dravik_zozo_derez::bulk
