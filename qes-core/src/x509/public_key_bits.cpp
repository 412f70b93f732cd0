/*
 * Measures the RSA modulus of a certificate's key. cert_rsa_key_bits decodes the certificate,
 * sorts out keys that are not RSA, and hands the raw key bytes to public_key_bits, which walks the
 * DER and counts bits. A key that is RSA but cannot be measured stays distinct from one that is
 * not RSA.
 */
#include "x509/public_key_bits.h"

#include <memory>
#include <optional>

#include <openssl/err.h>
#include <openssl/x509.h>

#include "asn1/der.h"
#include "asn1/oid_text.h"
#include "x509/cert_readers.h"

namespace dravik_qes_core::x509 {

std::optional<std::uint64_t> public_key_bits(std::span<const std::uint8_t> key) {
  auto seq = asn1::der::read_element(key.data(), key.size());
  if (!seq || seq->tag != 0x30 || seq->total() != key.size()) return std::nullopt;
  const std::uint8_t* p = key.data() + seq->header_len;
  std::size_t left = seq->content_len;
  auto mod = asn1::der::read_element(p, left);
  if (!mod || mod->tag != 0x02 || mod->content_len == 0) return std::nullopt;
  const std::uint8_t* m = p + mod->header_len;
  std::size_t mlen = mod->content_len;
  p += mod->total();
  left -= mod->total();
  auto exp = asn1::der::read_element(p, left);
  // The exponent must end exactly where the SEQUENCE ends, so a third element makes the key
  // unreadable.
  if (!exp || exp->tag != 0x02 || exp->total() != left) return std::nullopt;
  while (mlen > 0 && *m == 0) {
    ++m;
    --mlen;
  }
  // A modulus of zero bytes alone is a measured size of 0, not a failure; it also keeps the loop
  // below from running on a zero byte, where it would never end.
  if (mlen == 0) return std::uint64_t{0};
  std::uint64_t bits = static_cast<std::uint64_t>(mlen) * 8;
  // Takes off one bit for each leading zero of the top byte: 01 00 01 starts at 24 and loses 7,
  // giving 17.
  for (std::uint8_t top = *m; (top & 0x80) == 0; top = static_cast<std::uint8_t>(top << 1)) --bits;
  return bits;
}

RsaKeyBits cert_rsa_key_bits(std::span<const std::uint8_t> cert_der) {
  // The certificate is most often one just parsed by the caller's other checks, whose decode is handed out
  // again; bytes followed by more bytes are still read as before, by a decode of their own.
  std::optional<ParsedCert> cert = parse_certificate(cert_der);
  if (!cert) {
    const unsigned char* p = cert_der.data();
    cert.emplace(d2i_X509(nullptr, &p, static_cast<long>(cert_der.size())));
    ERR_clear_error();
  }
  // The optional is filled by now, but the pointer inside may be null when the second decode
  // failed too.
  if (!*cert) return {RsaKeyBits::Kind::NotRsa, 0};
  X509_PUBKEY* pub = X509_get_X509_PUBKEY(cert->get());
  ASN1_OBJECT* alg = nullptr;
  const unsigned char* key = nullptr;
  int key_len = 0;
  if (pub == nullptr || X509_PUBKEY_get0_param(&alg, &key, &key_len, nullptr, pub) != 1 || alg == nullptr) {
    return {RsaKeyBits::Kind::NotRsa, 0};
  }
  const std::string o = asn1::oid_dotted(alg);
  if (o != "1.2.840.113549.1.1.1" && o != "1.2.840.113549.1.1.10") return {RsaKeyBits::Kind::NotRsa, 0};
  const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(cert->get());
  // With the flag set, the low three bits count the unused bits of the last byte; a DER key fills
  // whole bytes, so any other count leaves the size unknown.
  if (bits == nullptr || ((bits->flags & ASN1_STRING_FLAG_BITS_LEFT) && (bits->flags & 0x07) != 0)) {
    return {RsaKeyBits::Kind::UnknownSize, 0};
  }
  auto n = public_key_bits(std::span<const std::uint8_t>(key, static_cast<std::size_t>(key_len)));
  // Larger counts would be cut by the cast to 32 bits.
  if (!n || *n >= (1ull << 32)) return {RsaKeyBits::Kind::UnknownSize, 0};
  return {RsaKeyBits::Kind::Bits, static_cast<std::uint32_t>(*n)};
}

}  // namespace dravik_qes_core::x509
