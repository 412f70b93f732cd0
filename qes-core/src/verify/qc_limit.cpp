/*
 * Reads the transaction limit that a certificate states in its qcStatements extension, and formats
 * such a limit for display. OpenSSL finds the extension, then the code here splits its DER
 * strictly, keeps the statements with the limit identifier and decodes their monetary values. The
 * result tells apart a usable limit, a limit that is present but unreadable, and none. Formatting
 * is a separate step that works on the decoded amount, exponent and currency alone.
 */
#include "verify/qc_limit.h"

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "verify/der.h"

namespace dravik_qes_core::verify {
namespace {

using Bytes = std::span<const std::uint8_t>;

// DER of the QcLimitValue identifier 0.4.0.1862.1.2, tag and length included.
constexpr std::array<std::uint8_t, 8> kLimitOid = {0x06, 0x06, 0x04, 0x00, 0x8E, 0x46, 0x01, 0x02};

constexpr std::uint8_t kTagInteger = 0x02;
constexpr std::uint8_t kTagOid = 0x06;
constexpr std::uint8_t kTagPrintable = 0x13;
constexpr std::uint8_t kTagSequence = 0x30;

// Both spans are views into the bytes that were split, not copies: `content` leaves out the tag
// and length, `whole` includes them.
struct Tlv {
  std::uint8_t tag = 0;
  Bytes content;
  Bytes whole;
};

// A plain byte search that ignores element borders, so it also works on data that does not split.
// It can match bytes inside some other value, which errs towards reporting an unreadable limit.
bool holds_limit_oid(Bytes bytes) {
  return std::search(bytes.begin(), bytes.end(), kLimitOid.begin(), kLimitOid.end()) != bytes.end();
}

// The elements that exactly fill `bytes`; nullopt when one does not split or bytes are left over.
std::optional<std::vector<Tlv>> split_all(Bytes bytes) {
  // Empty input gives an empty list, not nullopt, so callers that need an element check the count
  // themselves.
  std::vector<Tlv> out;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    auto e = der::read_element(bytes.data() + pos, bytes.size() - pos);
    if (!e) return std::nullopt;
    out.push_back({e->tag, bytes.subspan(pos + e->header_len, e->content_len), bytes.subspan(pos, e->total())});
    pos += e->total();
  }
  return out;
}

// The single element that `bytes` consists of, when it has the tag.
std::optional<Tlv> whole_element(Bytes bytes, std::uint8_t tag) {
  auto items = split_all(bytes);
  // A second element behind the first makes the count 2, so trailing data is refused along with a
  // wrong tag.
  if (!items || items->size() != 1 || (*items)[0].tag != tag) return std::nullopt;
  return (*items)[0];
}

// The content of a DER OBJECT IDENTIFIER: no empty value, no padded subidentifier, last octet closes one.
bool oid_content_valid(Bytes content) {
  // A set high bit means that more octets of the subidentifier follow, so the last octet must have
  // it clear.
  if (content.empty() || (content.back() & 0x80) != 0) return false;
  bool at_start = true;
  for (std::uint8_t b : content) {
    // A leading 0x80 adds seven zero bits and is padding. In kLimitOid the octets 8E 46 are one
    // subidentifier: 14 * 128 + 70 = 1862.
    if (at_start && b == 0x80) return false;
    at_start = (b & 0x80) == 0;
  }
  return true;
}

// A DER INTEGER content in the signed 64-bit range (minimal encoding only).
std::optional<std::int64_t> integer_value(Bytes content) {
  if (content.empty() || content.size() > 8) return std::nullopt;
  if (content.size() > 1) {
    // The first octet is redundant when it just repeats the sign of the next one: 00 7F is refused
    // because 7F suffices, while 00 80 is the shortest form of 128.
    const bool padded_positive = content[0] == 0x00 && (content[1] & 0x80) == 0;
    const bool padded_negative = content[0] == 0xFF && (content[1] & 0x80) != 0;
    if (padded_positive || padded_negative) return std::nullopt;
  }
  // Starting from all ones extends the sign of a negative value: the single octet 80 becomes
  // FFFFFFFFFFFFFF80, which is -128. The shifts are done unsigned to avoid signed overflow.
  std::uint64_t v = (content[0] & 0x80) != 0 ? ~std::uint64_t{0} : 0;
  for (std::uint8_t b : content) v = (v << 8) | b;
  return static_cast<std::int64_t>(v);
}

bool printable_char(std::uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view(" '()+,-./:=?").find(static_cast<char>(c)) != std::string_view::npos;
}

// The spans point into the extension data owned by the parsed certificate, so a Statement must not
// outlive that certificate.
struct Statement {
  Bytes id;                   // the whole statementId element
  std::optional<Tlv> info;    // statementInfo, when present
};

// SEQUENCE OF QCStatement { statementId OBJECT IDENTIFIER, statementInfo ANY OPTIONAL }, nothing behind it.
std::optional<std::vector<Statement>> decode_statements(Bytes value) {
  auto outer = whole_element(value, kTagSequence);
  if (!outer) return std::nullopt;
  auto items = split_all(outer->content);
  if (!items) return std::nullopt;
  std::vector<Statement> out;
  // One malformed statement rejects the whole list, even when the others are sound. An empty outer
  // SEQUENCE is valid and gives an empty list.
  for (const Tlv& item : *items) {
    if (item.tag != kTagSequence) return std::nullopt;
    auto parts = split_all(item.content);
    if (!parts || parts->empty() || parts->size() > 2) return std::nullopt;
    const Tlv& id = (*parts)[0];
    if (id.tag != kTagOid || !oid_content_valid(id.content)) return std::nullopt;
    Statement st{id.whole, std::nullopt};
    if (parts->size() == 2) st.info = (*parts)[1];
    out.push_back(st);
  }
  return out;
}

// A MonetaryValue that passes every rule of a readable limit; nullopt otherwise.
std::optional<MonetaryLimit> read_limit(const Tlv& info) {
  if (info.tag != kTagSequence) return std::nullopt;
  auto fields = split_all(info.content);
  if (!fields || fields->size() != 3) return std::nullopt;
  const Tlv& currency = (*fields)[0];
  const Tlv& amount = (*fields)[1];
  const Tlv& exponent = (*fields)[2];
  if (amount.tag != kTagInteger || exponent.tag != kTagInteger) return std::nullopt;
  auto amount_value = integer_value(amount.content);
  auto exponent_value = integer_value(exponent.content);
  if (!amount_value || !exponent_value) return std::nullopt;
  // The exponent is checked here in 64 bits, before it is narrowed to 32 bits below. An amount of
  // zero is accepted.
  if (*amount_value < 0 || *exponent_value < -18 || *exponent_value > 18) return std::nullopt;

  MonetaryLimit limit;
  limit.amount = *amount_value;
  limit.exponent = static_cast<std::int32_t>(*exponent_value);
  if (currency.tag == kTagPrintable) {
    if (!std::all_of(currency.content.begin(), currency.content.end(), printable_char)) return std::nullopt;
    if (currency.content.size() != 3) return std::nullopt;
    if (!std::all_of(currency.content.begin(), currency.content.end(),
                     [](std::uint8_t c) { return c >= 'A' && c <= 'Z'; })) {
      return std::nullopt;
    }
    limit.currency.assign(currency.content.begin(), currency.content.end());
  } else if (currency.tag == kTagInteger) {
    auto code = integer_value(currency.content);
    if (!code || *code < 1 || *code > 999) return std::nullopt;
    // These numeric codes become the letters that the text form would carry, so 949 and "TRY" give
    // the same currency. Another code stays a number without leading zeros: 36 becomes "36".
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

std::string group_thousands(const std::string& digits) {
  std::string out;
  const std::size_t n = digits.size();
  for (std::size_t i = 0; i < n; ++i) {
    // A dot goes where a multiple of three digits remains: "1234567" gets one before index 1 (six
    // left) and index 4 (three left), giving "1.234.567". The i > 0 test stops a leading dot on
    // "123".
    if (i > 0 && (n - i) % 3 == 0) out.push_back('.');
    out.push_back(digits[i]);
  }
  return out;
}

}  // namespace

QcLimitReading qc_statements_parse(std::span<const std::uint8_t> der_bytes) {
  // d2i_X509 moves the pointer it is given, so it gets this local one.
  const unsigned char* p = der_bytes.data();
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(der_bytes.size())),
                                                   X509_free);
  if (!cert) return {};
  const int index = X509_get_ext_by_NID(cert.get(), NID_qcStatements, -1);
  if (index < 0) return {};
  const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(X509_get_ext(cert.get(), index));
  const Bytes value(ASN1_STRING_get0_data(data), static_cast<std::size_t>(ASN1_STRING_length(data)));

  auto statements = decode_statements(value);
  // Without a decoded list the statements cannot be told apart, so the raw bytes decide between
  // Unreadable and no limit.
  if (!statements) {
    // A damaged extension that may hold a limit must not read as "no limit".
    if (holds_limit_oid(value)) return {QcLimitReading::Kind::Unreadable, std::nullopt};
    return {};
  }

  // One unreadable limit statement outweighs every readable one, wherever it stands in the list.
  bool unreadable = false;
  std::optional<MonetaryLimit> found;
  for (const Statement& st : *statements) {
    if (!std::equal(st.id.begin(), st.id.end(), kLimitOid.begin(), kLimitOid.end())) continue;
    if (!st.info) {
      unreadable = true;
      continue;
    }
    auto limit = read_limit(*st.info);
    if (!limit) {
      unreadable = true;
      continue;
    }
    // Repeating the same limit is accepted, but two different limits leave no way to choose, so
    // the result is Unreadable.
    if (found && *found != *limit) unreadable = true;
    else found = std::move(limit);
  }
  if (unreadable) return {QcLimitReading::Kind::Unreadable, std::nullopt};
  if (found) return {QcLimitReading::Kind::Value, std::move(found)};
  return {};
}

std::string format_limit_amount(const MonetaryLimit& limit) {
  const std::string label = limit.currency == "TRY" ? std::string("TL") : limit.currency;
  // Outside this range the power of ten is written out instead of being expanded into a long run
  // of zeros. read_limit yields no such exponent, but the function takes any MonetaryLimit.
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
    // Zeros in front guarantee at least one integer digit: amount 5 with exponent -2 becomes
    // "005", split into "0" and "05", and prints as "0,05".
    if (digits.size() < shift + 1) digits.insert(0, shift + 1 - digits.size(), '0');
    // Amount 150050 with exponent -2 splits into "1500" and "50"; the trailing zero of the
    // fraction is then dropped, giving "1.500,5".
    integer_part = digits.substr(0, digits.size() - shift);
    fraction = digits.substr(digits.size() - shift);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  } else {
    // A positive exponent appends zeros as text, so a large amount cannot overflow: 5 with
    // exponent 3 becomes "5000".
    integer_part = digits + std::string(static_cast<std::size_t>(limit.exponent), '0');
  }
  std::string text = limit.amount < 0 ? "-" : "";
  text += group_thousands(integer_part);
  if (!fraction.empty()) text += "," + fraction;
  text += " " + label;
  return text;
}

}  // namespace dravik_qes_core::verify
