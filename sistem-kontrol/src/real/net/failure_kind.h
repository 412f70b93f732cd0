// How a failed HTTP probe becomes a NetError: the seven rules over the client's display text and what
// the client reports, first match deciding.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "real/check_env.h"

namespace dravik_sistem_kontrol::real::net {

// One link of a failure's chain of causes: an I/O error of kind time-out, would-block, or another kind.
enum class IoCause : std::uint8_t { TimedOut, WouldBlock, Other };

struct ClientFailure {
  std::string text;             // the client's display text, causes' texts included
  bool resolve_failed = false;  // the client reports a name-resolution failure
  bool connect_failed = false;  // the client reports a connection failure
  std::vector<IoCause> causes;  // first to last
};

// True at the first cause of kind time-out or would-block.
bool is_timeout_chain(std::span<const IoCause> causes);

// Blocked ("sk-blocked" in the text), Dns, Tls ("certificate", "tls", "handshake"), Timeout ("timed out"),
// Timeout ("timeout" or a time-out chain), Connect, Other; the text is kept as the client gave it.
NetError classify_client_failure(const ClientFailure& failure);

}  // namespace dravik_sistem_kontrol::real::net
