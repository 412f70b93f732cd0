// One request/answer exchange over a raw connection (plain TCP or verified TLS) made with libcurl's
// connect-only mode: the caller writes the bytes of its own protocol and reads until the peer closes.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace dravik_qes_core::net {

struct RawExchangeSettings {
  std::string host;  // name or address literal
  std::uint16_t port = 0;
  bool tls = false;  // verified TLS (peer and host name) with SNI
  std::optional<std::string> ca_file;  // replaces the system trust store when set
  std::chrono::milliseconds connect_timeout{20000};
  std::chrono::milliseconds io_timeout{20000};   // each single write or read wait
  std::chrono::milliseconds overall{60000};      // from the first read until the peer closes
  std::size_t answer_cap = 5242880;              // answers longer than this are refused
};

enum class RawExchangeStage : std::uint8_t { Resolve, NoAddress, Connect, Timeout, Write, Read, TooLarge, Overall };

struct RawExchangeError {
  RawExchangeStage stage;
  std::string message;  // the system's or libcurl's own text
};

// Resolves the host with the system resolver, connects to the first address only, writes `request` whole and
// answers every byte received until the peer closed the connection.
std::expected<std::string, RawExchangeError> raw_exchange(const RawExchangeSettings& settings, std::string_view request);

}  // namespace dravik_qes_core::net
