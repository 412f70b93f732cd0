/*
 * Converts two certificate fields between encoded and readable form. One function lets OpenSSL
 * decode a DER Name and print it into a memory buffer; the other turns decimal digits into
 * big-endian bytes by hand. They share no state and can be called in either order.
 */
#include "pades/cert_info.h"

#include <memory>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

namespace dravik_qes_core::pades {

std::optional<std::string> cert_subject_text(std::span<const std::uint8_t> name_der) {
  const unsigned char* p = name_der.data();
  std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> name(
      d2i_X509_NAME(nullptr, &p, static_cast<long>(name_der.size())), X509_NAME_free);
  ERR_clear_error();
  // The decoder moves p past what it read, so a p short of the end means trailing bytes.
  if (!name || p != name_der.data() + name_der.size()) return std::nullopt;
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  // Without the MSB escape flag, non-ASCII letters stay as UTF-8 instead of becoming backslash hex
  // pairs.
  unsigned long flags = (XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) | ASN1_STRFLGS_UTF8_CONVERT;
  if (X509_NAME_print_ex(bio.get(), name.get(), 0, flags) < 0) return std::nullopt;
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(len));
}

std::expected<Bytes, PadesError> parse_decimal_serial(std::string_view text) {
  if (text.empty()) return std::unexpected(PadesError::cms("signer ref serial: not a decimal"));
  for (char c : text) {
    if (c < '0' || c > '9') return std::unexpected(PadesError::cms("signer ref serial: not a decimal"));
  }
  Bytes n{0};
  for (char c : text) {
    unsigned carry = static_cast<unsigned>(c - '0');
    // Multiplies the whole number by 10 and adds the digit, last byte first: for "256", 25 * 10 +
    // 6 = 256 leaves 0x00 and carries 1, giving 01 00.
    for (std::size_t i = n.size(); i-- > 0;) {
      unsigned v = n[i] * 10u + carry;
      n[i] = static_cast<std::uint8_t>(v & 0xFF);
      carry = v >> 8;
    }
    if (carry != 0) n.insert(n.begin(), static_cast<std::uint8_t>(carry));
    if (n.size() >= 21) return std::unexpected(PadesError::cms("signer ref serial: too long"));
  }
  std::size_t lead = 0;
  while (lead + 1 < n.size() && n[lead] == 0) ++lead;
  n.erase(n.begin(), n.begin() + static_cast<std::ptrdiff_t>(lead));
  // A set top bit would read as negative, so 128 becomes 00 80.
  if (n[0] & 0x80) n.insert(n.begin(), 0x00);
  return n;
}

}  // namespace dravik_qes_core::pades
