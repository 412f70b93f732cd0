// The failure of a request to a time-stamping authority, with its display and debug texts.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace dravik_qes_core::pades {

struct TsaClientError {
  struct Rejected {
    std::int64_t status = 0;  // the response's PKIStatus
    bool operator==(const Rejected&) const = default;
  };
  struct NoToken {
    bool operator==(const NoToken&) const = default;
  };
  struct Malformed {
    std::string text;
    bool operator==(const Malformed&) const = default;
  };
  struct Transport {
    std::string text;
    bool operator==(const Transport&) const = default;
  };
  struct NotAuthenticated {
    bool operator==(const NotAuthenticated&) const = default;
  };
  using Variant = std::variant<Rejected, NoToken, Malformed, Transport, NotAuthenticated>;

  Variant v;
  bool operator==(const TsaClientError&) const = default;

  // "tsa: request not granted (PKIStatus 2)", …
  std::string display() const;
  // `Rejected(2)`, `NoToken`, `Malformed("…")`, …
  std::string debug() const;
};

}  // namespace dravik_qes_core::pades
