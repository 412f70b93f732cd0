// Reading a certificate object's DER value: its names in RFC 4514 form, its validity times, its holder.
#include "pkcs11/cert_der.h"
#include "x509/name_attrs.h"


#include <climits>
#include <ctime>
#include <optional>
#include <memory>

#include <fmt/format.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include "asn1/openssl_error.h"
#include "util/utf8.h"

namespace dravik_qes_core::pkcs11 {
namespace {

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;
using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;


std::expected<X509Ptr, std::string> decode(std::span<const std::uint8_t> der) {
  // Empties this thread's OpenSSL error queue, so that the text built on failure does not pick up
  // an error left by an earlier call.
  ERR_clear_error();
  if (der.empty()) return std::unexpected(std::string("empty certificate value"));
  // d2i_X509 takes the length as a long, so a larger size would change value in the cast.
  if (der.size() > static_cast<std::size_t>(LONG_MAX)) return std::unexpected(std::string("certificate too large"));
  const unsigned char* p = der.data();
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
  if (!cert) return std::unexpected(asn1::openssl_error_text("not a DER certificate"));
  // d2i_X509 moves `p` past what it parsed. A 1000-byte certificate in a 1004-byte value gives
  // used = 1000 and an error naming 4 trailing bytes.
  const auto used = static_cast<std::size_t>(p - der.data());
  if (used != der.size()) {
    return std::unexpected(fmt::format("{} trailing byte(s) after the certificate", der.size() - used));
  }
  return cert;
}

std::optional<std::string> print_name(const X509_NAME* name, unsigned long flags) {
  BioPtr bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio) return std::nullopt;
  if (X509_NAME_print_ex(bio.get(), name, 0, flags) < 0) return std::nullopt;
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio.get(), &data);
  if (len < 0) return std::nullopt;
  // The bytes belong to the BIO, which is freed on return, so they are copied out with their
  // length.
  return std::string(data, static_cast<std::size_t>(len));
}

// RFC 4514 with characters outside ASCII written as UTF-8 rather than escaped.
// A name whose strings cannot be converted to UTF-8 falls back to escaping
// its bytes.
std::string rfc4514(const X509_NAME* name) {
  if (name == nullptr) return {};
  auto text = print_name(name, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  if (!text) text = print_name(name, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_UTF8_CONVERT);
  // A failed first attempt may leave errors queued even when the second succeeds. If both fail,
  // the name comes back empty and not as an error.
  ERR_clear_error();
  return util::utf8_lossy(text.value_or(""));
}

std::expected<std::string, std::string> utc_text(const ASN1_TIME* t, const char* which) {
  std::tm tm{};
  // The null test matters because ASN1_TIME_to_tm gives the current time for a null pointer, which
  // would pass for a real validity date.
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) {
    ERR_clear_error();
    return std::unexpected(fmt::format("invalid {} time", which));
  }
  // struct tm counts years from 1900 and months from 0, so tm_year 124 and tm_mon 0 print as
  // 2024-01.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::optional<std::string> first_entry(const X509_NAME* name, int nid) {
  // Starting from -1 searches from the first entry; a negative result means there is no such
  // entry.
  const int idx = X509_NAME_get_index_by_NID(name, nid, -1);
  if (idx < 0) return std::nullopt;
  const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, idx);
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
  unsigned char* utf8 = nullptr;
  // OpenSSL allocates the converted text, so it is copied and then released with OPENSSL_free. On
  // a negative length there is nothing to release.
  const int len = ASN1_STRING_to_UTF8(&utf8, data);
  if (len < 0) {
    ERR_clear_error();
    return std::nullopt;
  }
  std::string out(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(len));
  OPENSSL_free(utf8);
  return util::utf8_lossy(out);
}

}  // namespace

std::expected<CertFields, std::string> parse_certificate_der(std::span<const std::uint8_t> der) {
  auto cert = decode(der);
  if (!cert) return std::unexpected(cert.error());
  // A bad time fails the whole parse, whereas a name that cannot be printed just leaves its field
  // empty.
  auto from = utc_text(X509_get0_notBefore(cert->get()), "notBefore");
  if (!from) return std::unexpected(from.error());
  auto to = utc_text(X509_get0_notAfter(cert->get()), "notAfter");
  if (!to) return std::unexpected(to.error());
  CertFields f;
  f.subject = rfc4514(X509_get_subject_name(cert->get()));
  f.issuer = rfc4514(X509_get_issuer_name(cert->get()));
  f.valid_from = std::move(*from);
  f.valid_to = std::move(*to);
  return f;
}

std::string certificate_holder(std::span<const std::uint8_t> der) {
  auto cert = decode(der);
  if (!cert) return {};
  const X509_NAME* subject = X509_get_subject_name(cert->get());
  const auto cn = first_entry(subject, NID_commonName);
  std::optional<std::string> org;
  // Stops at the first entry that yields an organisation name; entries that yield none are passed
  // over.
  for (int i = 0; i < X509_NAME_entry_count(subject) && !org; ++i) {
    org = x509::organization_name_text(X509_NAME_get_entry(subject, i));
  }
  if (cn && org) return *cn + " · " + *org;
  if (cn) return *cn;
  if (org) return *org;
  return {};
}

}  // namespace dravik_qes_core::pkcs11
