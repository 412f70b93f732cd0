/*
 * Looks up the limit statement in a certificate, checks its three fields strictly and reports no
 * limit, an unreadable one or a value. Doubt is resolved towards Unreadable, so that a stated
 * limit is not mistaken for none. The formatter works on the resulting value alone and writes it
 * with dots between thousands and a comma before the fraction.
 */
#include "trust/qc_limit.h"

#include <algorithm>
#include <array>
#include <vector>

#include "asn1/der.h"
#include "trust/chain.h"
#include "trust/qc_statements.h"

namespace dravik_qes_core::trust {
namespace {

using Bytes = std::span<const std::uint8_t>;

// DER of the QcLimitValue identifier 0.4.0.1862.1.2, tag and length included.
constexpr std::array<std::uint8_t, 8> kLimitOid = {0x06, 0x06, 0x04, 0x00, 0x8E, 0x46, 0x01, 0x02};

constexpr std::uint8_t kTagInteger = 0x02;
constexpr std::uint8_t kTagPrintable = 0x13;
constexpr std::uint8_t kTagSequence = 0x30;
// The dotted form of kLimitOid; the two must name the same identifier, since one serves decoded
// statements and the other the raw byte search.
constexpr std::string_view kLimitStatement = "0.4.0.1862.1.2";

using asn1::der::Tlv;

// Works on raw bytes without any decoding, so it still answers when the structure around the
// identifier is broken.
bool holds_limit_oid(Bytes bytes) {
  return std::search(bytes.begin(), bytes.end(), kLimitOid.begin(), kLimitOid.end()) != bytes.end();
}

// A DER INTEGER content in the signed 64-bit range (minimal encoding only).
std::optional<std::int64_t> integer_value(Bytes content) {
  if (content.empty() || content.size() > 8) return std::nullopt;
  if (content.size() > 1) {
    // A leading octet that merely repeats the sign is refused: 00 7F is padded, while 00 80 needs
    // its zero to mean 128.
    const bool padded_positive = content[0] == 0x00 && (content[1] & 0x80) == 0;
    const bool padded_negative = content[0] == 0xFF && (content[1] & 0x80) != 0;
    if (padded_positive || padded_negative) return std::nullopt;
  }
  // Starting from all ones extends the sign of a negative number: FE becomes -2. With eight octets
  // the starting value is shifted out completely.
  std::uint64_t v = (content[0] & 0x80) != 0 ? ~std::uint64_t{0} : 0;
  for (std::uint8_t b : content) v = (v << 8) | b;
  return static_cast<std::int64_t>(v);
}

// A MonetaryValue that passes every rule of a readable limit; nullopt otherwise.
std::optional<MonetaryLimit> read_limit(const Tlv& info) {
  if (info.tag != kTagSequence) return std::nullopt;
  auto fields = asn1::der::split_elements(info.content);
  if (!fields || fields->size() != 3) return std::nullopt;
  const Tlv& currency = (*fields)[0];
  const Tlv& amount = (*fields)[1];
  const Tlv& exponent = (*fields)[2];
  if (amount.tag != kTagInteger || exponent.tag != kTagInteger) return std::nullopt;
  auto amount_value = integer_value(amount.content);
  auto exponent_value = integer_value(exponent.content);
  if (!amount_value || !exponent_value) return std::nullopt;
  // The exponent range is the one format_limit_amount writes out in full.
  if (*amount_value < 0 || *exponent_value < -18 || *exponent_value > 18) return std::nullopt;

  MonetaryLimit limit;
  limit.amount = *amount_value;
  limit.exponent = static_cast<std::int32_t>(*exponent_value);
  if (currency.tag == kTagPrintable) {
    if (!asn1::der::printable_string_chars(currency.content)) return std::nullopt;
    if (currency.content.size() != 3) return std::nullopt;
    if (!std::all_of(currency.content.begin(), currency.content.end(),
                     [](std::uint8_t c) { return c >= 'A' && c <= 'Z'; })) {
      return std::nullopt;
    }
    limit.currency.assign(currency.content.begin(), currency.content.end());
  } else if (currency.tag == kTagInteger) {
    auto code = integer_value(currency.content);
    if (!code || *code < 1 || *code > 999) return std::nullopt;
    // Named codes become letters so that a limit stated once as 949 and once as TRY compares equal
    // in qc_statements_parse. Another code keeps its digits, without leading zeros: 36 gives "36".
    switch (*code) {
      case 840: limit.currency = "USD"; break;
      case 949: limit.currency = "TRY"; break;
      case 978: limit.currency = "EUR"; break;
      default: limit.currency = std::to_string(*code); break;
    }
  } else {
    return std::nullopt;
  }
  return limit;
}

// Puts a dot before a digit when the number of digits left is a multiple of three, except at the
// start: "1234" gives "1.234" and "100" stays as it is.
std::string group_thousands(const std::string& digits) {
  std::string out;
  const std::size_t n = digits.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out.push_back('.');
    out.push_back(digits[i]);
  }
  return out;
}

}  // namespace

QcLimitReading qc_statements_parse(std::span<const std::uint8_t> der_bytes) {
  auto cert = x509::parse_certificate(der_bytes);
  if (!cert) return {};
  const auto extension = x509::find_extension(cert->get(), kQcStatementsOid);
  if (!extension) return {};
  const Bytes value(*extension);

  auto statements = decode_qc_statements(value);
  if (!statements) {
    // A damaged extension that may hold a limit must not read as "no limit".
    if (holds_limit_oid(value)) return {QcLimitReading::Kind::Unreadable, std::nullopt};
    return {};
  }

  bool unreadable = false;
  std::optional<MonetaryLimit> found;
  for (const QcStatement& st : *statements) {
    if (st.id != kLimitStatement) continue;
    // A limit statement without a value still states a limit, so it counts as unreadable and not
    // as absent.
    if (!st.info) {
      unreadable = true;
      continue;
    }
    auto limit = read_limit(*st.info);
    if (!limit) {
      unreadable = true;
      continue;
    }
    // Repeating the same limit is harmless, two different ones leave none to rely on. The
    // comparison is by field: 1000 × 10^0 and 1 × 10^3 count as different.
    if (found && *found != *limit) unreadable = true;
    else found = std::move(limit);
  }
  // Tested before the found value, so one bad limit statement outweighs a good one.
  if (unreadable) return {QcLimitReading::Kind::Unreadable, std::nullopt};
  if (found) return {QcLimitReading::Kind::Value, std::move(found)};
  return {};
}

std::string format_limit_amount(const MonetaryLimit& limit) {
  const std::string label = limit.currency == "TRY" ? std::string("TL") : limit.currency;
  // Bounds the number of zeros written out; beyond the range the power of ten is shown instead.
  if (limit.exponent > 18 || limit.exponent < -18) {
    return std::to_string(limit.amount) + " x 10^" + std::to_string(limit.exponent) + " " + label;
  }
  // The magnitude taken in unsigned arithmetic so that the most negative amount has one too.
  const std::uint64_t magnitude = limit.amount < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(limit.amount)
                                                   : static_cast<std::uint64_t>(limit.amount);
  std::string digits = std::to_string(magnitude);
  std::string integer_part;
  std::string fraction;
  if (limit.exponent < 0) {
    const auto shift = static_cast<std::size_t>(-limit.exponent);
    // Pads with zeros so that at least one digit stays before the comma: 5 with exponent -2
    // becomes "005", split into "0" and "05".
    if (digits.size() < shift + 1) digits.insert(0, shift + 1 - digits.size(), '0');
    integer_part = digits.substr(0, digits.size() - shift);
    // Trailing zeros are then dropped: 1050 with exponent -2 gives "10" and "50", shown as "10,5".
    fraction = digits.substr(digits.size() - shift);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  } else {
    integer_part = digits + std::string(static_cast<std::size_t>(limit.exponent), '0');
  }
  std::string text = limit.amount < 0 ? "-" : "";
  text += group_thousands(integer_part);
  if (!fraction.empty()) text += "," + fraction;
  text += " " + label;
  return text;
}

}  // namespace dravik_qes_core::trust
