// MobilZozoApi: the five operations through which the commands reach the mobile-signature API, and the
// client's own implementation of them (each call under the token renewal rule; abandon never fails).
#pragma once

#include <asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "mobil/client/endpoints.h"

namespace dravik_zozo_derez::mobil {

template <class T>
using MobilResult = std::expected<T, MobilZozoError>;

class MobilZozoApi {
 public:
  virtual ~MobilZozoApi() = default;
  virtual asio::awaitable<MobilResult<MobilOptionsInfo>> options() = 0;
  virtual asio::awaitable<MobilResult<MobilPrepared>> prepare(MobilOperator op) = 0;
  virtual asio::awaitable<MobilResult<MobilSignStarted>> sign(std::string prepare_token,
                                                              std::array<std::uint8_t, 32> digest) = 0;
  virtual asio::awaitable<MobilResult<MobilSessionState>> session_status(std::string session_id) = 0;
  virtual asio::awaitable<void> abandon(std::string session_id) = 0;
};

class MobilClientApi final : public MobilZozoApi {
 public:
  explicit MobilClientApi(std::shared_ptr<MobilZozoClient> client) : client_(std::move(client)) {}
  asio::awaitable<MobilResult<MobilOptionsInfo>> options() override;
  asio::awaitable<MobilResult<MobilPrepared>> prepare(MobilOperator op) override;
  asio::awaitable<MobilResult<MobilSignStarted>> sign(std::string prepare_token,
                                                      std::array<std::uint8_t, 32> digest) override;
  // An invalid session id is MALFORMED with no token read and no request.
  asio::awaitable<MobilResult<MobilSessionState>> session_status(std::string session_id) override;
  asio::awaitable<void> abandon(std::string session_id) override;

 private:
  std::shared_ptr<MobilZozoClient> client_;
};

}  // namespace dravik_zozo_derez::mobil
