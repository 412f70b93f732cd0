// The transaction limit (QcLimitValue) stated in a certificate's qualified-certificate statements, and its display text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace dravik_qes_core::trust {

// A MonetaryValue: `amount` × 10^`exponent` in `currency`.
struct MonetaryLimit {
  std::string currency;  // three letters A-Z, or the decimal digits of an unnamed numeric code
  std::int64_t amount = 0;
  std::int32_t exponent = 0;
  bool operator==(const MonetaryLimit&) const = default;
};

struct QcLimitReading {
  enum class Kind : std::uint8_t {
    None = 0,        // no limit stated
    Unreadable = 1,  // a limit is stated but cannot be trusted to be read correctly
    Value = 2,
  };
  Kind kind = Kind::None;
  std::optional<MonetaryLimit> limit;  // engaged exactly when kind is Value

  bool operator==(const QcLimitReading&) const = default;
};

// Never fails: a certificate that does not decode states no limit.
QcLimitReading qc_statements_parse(std::span<const std::uint8_t> der);

// Turkish display text: "100.000 TL", "0,05 EUR", "7 x 10^-20 EUR".
std::string format_limit_amount(const MonetaryLimit& limit);

}  // namespace dravik_qes_core::trust
