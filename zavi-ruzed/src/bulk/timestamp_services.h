// TimestampServices: how a bulk run reaches time-stamping authorities, whoever implements it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

namespace dravik_zozo_derez::bulk {

// A long-term upgrade's outcome: the upgraded document and what was added.
struct LtvUpgrade {
  std::string pdf;
  bool archive_timestamp_added = false;
  // The self-check code ("OZ_DENETIM_…") of an archive timestamp that was left out again.
  std::optional<std::string> self_check_code;
  // The level the upgrade reports for the newest signature: 0 B-B, 1 B-T, 2 B-LT, 3 B-LTA.
  std::uint8_t status = 0;
};

// No upgrade: the file keeps what it had.
struct LtvUpgradeError {
  std::string text;  // English, for the log
  // The self-check code when the new revision failed its own check.
  std::optional<std::string> self_check_code;
};

class TimestampServices {
 public:
  using Der = std::vector<std::uint8_t>;
  virtual ~TimestampServices() = default;
  // 1. The TimeStampResp over `data` (a file's signature value), or none; failures are logged, never thrown.
  virtual asio::awaitable<std::optional<Der>> tsa_bulk_timestamp(std::span<const std::uint8_t> data) = 0;
  // 2. The certificates that anchor the authority's chain.
  virtual std::vector<Der> tsa_trust_anchors() const = 0;
  // 3. The signed document upgraded to B-LT, or B-LTA with an archive timestamp.
  virtual asio::awaitable<std::expected<LtvUpgrade, LtvUpgradeError>> bulk_ltv_upgrade(std::string signed_pdf,
                                                                                      Der timestamp_token) = 0;
  // 4. The CRLs of the chain of the token in `reply`, which covers `signature_value`; possibly empty.
  virtual asio::awaitable<std::vector<Der>> tsa_bulk_crls(std::span<const std::uint8_t> reply,
                                                          std::span<const std::uint8_t> signature_value) = 0;
};

}  // namespace dravik_zozo_derez::bulk
