// TimestampServices: how a bulk run reaches time-stamping authorities, whoever implements it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <asio/awaitable.hpp>

namespace dravik_zozo_derez::bulk {

class TimestampServices {
 public:
  using Der = std::vector<std::uint8_t>;
  virtual ~TimestampServices() = default;
  // The TimeStampResp over `data` (a file's signature value), or none; failures are logged, never thrown.
  virtual asio::awaitable<std::optional<Der>> tsa_bulk_timestamp(std::span<const std::uint8_t> data) = 0;
  // The CRLs of the chain of the token in `reply`, which covers `signature_value`; possibly empty.
  virtual asio::awaitable<std::vector<Der>> tsa_bulk_crls(std::span<const std::uint8_t> reply,
                                                          std::span<const std::uint8_t> signature_value) = 0;
};

}  // namespace dravik_zozo_derez::bulk
