/*
 * Turns a signer's certificate into the identifier that a signature carries, and turns such
 * identifiers into DER. The certificate is parsed only to take out its issuer and serial; the hash
 * is taken over the input bytes as passed, not over a new encoding. Each record is then wrapped by
 * ess_cert_id_v2_entry_der and joined into one SEQUENCE, which signed_attributes_build embeds.
 */
#include "cms/ess_cert.h"


#include <memory>

#include <openssl/err.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include "asn1/der.h"
#include "asn1/openssl_error.h"

namespace dravik_qes_core::cms {

namespace {
constexpr std::size_t kDerMaxLength = 256u * 1024u * 1024u;

}  // namespace

std::expected<std::vector<EssCertIdV2>, CmsError> ess_cert_ids_for_signer(
    std::span<const std::uint8_t> cert_der) {
  const unsigned char* p = cert_der.data();
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(cert_der.size())),
                                                   X509_free);
  if (!cert) return std::unexpected(CmsError{"leaf cert parse: " + asn1::openssl_error_text("malformed certificate")});
  EssCertIdV2 id;
  id.cert_hash.resize(32);
  SHA256(cert_der.data(), cert_der.size(), id.cert_hash.data());
  IssuerSerial is;
  unsigned char* name_der = nullptr;
  int name_len = i2d_X509_NAME(X509_get_issuer_name(cert.get()), &name_der);
  if (name_len <= 0) {
    return std::unexpected(CmsError{"leaf cert parse: " + asn1::openssl_error_text("malformed certificate")});
  }
  // i2d_X509_NAME allocated name_der, so it is copied out and then released with OPENSSL_free.
  is.directory_names.emplace_back(name_der, name_der + name_len);
  OPENSSL_free(name_der);
  unsigned char* serial_der = nullptr;
  int serial_len = i2d_ASN1_INTEGER(X509_get0_serialNumber(cert.get()), &serial_der);
  if (serial_len <= 0) {
    return std::unexpected(CmsError{"leaf cert parse: " + asn1::openssl_error_text("malformed certificate")});
  }
  auto el = asn1::der::read_element(serial_der, static_cast<std::size_t>(serial_len));
  if (!el) {
    OPENSSL_free(serial_der);
    return std::unexpected(CmsError{"leaf cert parse: serial number"});
  }
  // Drops the tag and length and keeps the content octets: serial 255 encodes as 02 02 00 FF, so
  // header_len 2 and total 4 leave 00 FF, with the sign octet still there.
  is.serial_number.assign(serial_der + el->header_len, serial_der + el->total());
  OPENSSL_free(serial_der);
  id.issuer_serial = std::move(is);
  return std::vector<EssCertIdV2>{std::move(id)};
}

std::vector<std::uint8_t> ess_cert_id_v2_entry_der(const EssCertIdV2& id) {
  std::vector<asn1::der::Bytes> fields;
  fields.push_back(asn1::der::octet_string(id.cert_hash));
  if (id.issuer_serial) {
    std::vector<asn1::der::Bytes> names;
    // 0xA4 is the constructed [4] of directoryName; it wraps the Name whole, since Name is a
    // CHOICE and cannot be tagged implicitly.
    for (const auto& n : id.issuer_serial->directory_names) names.push_back(asn1::der::tlv(0xA4, n));
    fields.push_back(asn1::der::sequence(
        {asn1::der::sequence(names), asn1::der::integer_from_content(id.issuer_serial->serial_number)}));
  }
  return asn1::der::sequence(fields);
}

std::expected<std::vector<std::uint8_t>, std::string> ess_cert_id_v2_der(const std::vector<EssCertIdV2>& ids) {
  std::vector<asn1::der::Bytes> entries;
  std::size_t total = 0;
  for (const auto& id : ids) {
    entries.push_back(ess_cert_id_v2_entry_der(id));
    total += entries.back().size();
    // Counts the entries without the outer header; exactly 256 MiB is already refused.
    if (total >= kDerMaxLength) return std::unexpected("length too large for DER");
  }
  return asn1::der::sequence(entries);
}

}  // namespace dravik_qes_core::cms
