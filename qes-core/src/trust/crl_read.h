// CRL readers: decoding, the usability and freshness filters, entry reason and invalidity date, and the
// comparison of distribution-point names.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "trust/blob_sequence.h"
#include "x509/cert_readers.h"

namespace dravik_qes_core::trust {

struct CrlFree {
  void operator()(X509_CRL* crl) const { X509_CRL_free(crl); }
};
using ParsedCrl = std::unique_ptr<X509_CRL, CrlFree>;

// Exactly one DER CertificateList (nothing may follow it); nothing otherwise.
std::optional<ParsedCrl> parse_crl(std::span<const std::uint8_t> der);

// parse_crl's answer, shared: while a verification memo is open (x509/verification_memo.h) the same bytes are
// decoded once for the rest of the verification. Null when they do not decode.
std::shared_ptr<X509_CRL> crl_kept(std::span<const std::uint8_t> der);

// thisUpdate and nextUpdate as Unix seconds; thisUpdate absent only when unreadable.
std::optional<std::int64_t> crl_this_update(const X509_CRL* crl);
std::optional<std::int64_t> crl_next_update(const X509_CRL* crl);

// Content bytes of an INTEGER as DER writes it (the form serial numbers are compared in).
x509::Der integer_content(const ASN1_INTEGER* value);
// The certificate's serialNumber content bytes.
x509::Der cert_serial_bytes(const X509* cert);

// The extensions of a CRL entry or of an OCSP SingleResponse, in stored order.
using ExtensionList = std::vector<const X509_EXTENSION*>;
ExtensionList crl_extensions(const X509_CRL* crl);
ExtensionList entry_extensions(const X509_REVOKED* entry);
std::string extension_oid(const X509_EXTENSION* ext);
bool extension_critical(const X509_EXTENSION* ext);
std::span<const std::uint8_t> extension_value(const X509_EXTENSION* ext);

// Blobs that can answer for a certificate of the kind given (CA or end entity); see usable_crl.
BlobSequence usable_crls(std::span<const std::vector<std::uint8_t>> blobs, bool for_ca);
bool usable_crl(std::span<const std::uint8_t> blob, bool for_ca);
// Blobs that decode and are current at `now` (nextUpdate + 300 s, or thisUpdate + 86400 s without one).
BlobSequence fresh_crls(std::span<const std::vector<std::uint8_t>> blobs, std::int64_t now);

// The entry's reasonCode when it is exactly ENUMERATED of one byte.
std::optional<std::uint8_t> revocation_reason(const X509_REVOKED* entry);

struct InvalidityDate {
  enum class Kind : std::uint8_t { Absent, At, Unreadable };
  Kind kind = Kind::Absent;
  std::int64_t at = 0;
  bool operator==(const InvalidityDate&) const = default;
};
// The first invalidityDate extension of the list.
InvalidityDate invalidity_date(const ExtensionList& extensions);
// One invalidityDate value (the extension's OCTET STRING contents): at or unreadable.
InvalidityDate invalidity_date_value(std::span<const std::uint8_t> value);

// A strict DER GeneralizedTime element (fourteen digits and "Z") as Unix seconds.
std::optional<std::int64_t> der_generalized_time(std::span<const std::uint8_t> element);

// Scheme and host lower-cased; user information, port, path, query and fragment untouched.
std::string normalize_uri(std::string_view uri);
// Some name of `a` equals some name of `b` (URIs by normalize_uri, other names by DER).
bool general_names_intersect(const std::vector<const GENERAL_NAME*>& a, const std::vector<const GENERAL_NAME*>& b);

}  // namespace dravik_qes_core::trust
