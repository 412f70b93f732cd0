/*
 * Turns raw CRL bytes into OpenSSL objects and plain values that can be compared or tested against
 * a clock. Decoding goes through parse_crl, and the two blob filters decode each blob afresh with
 * it while crl_kept goes through the memo. The extension helpers return pointers and spans that
 * borrow from the decoded object, so that object has to outlive them. Input that does not decode
 * ends as nullopt, null, false or an Unreadable kind, not as an exception raised here.
 */
#include "trust/crl_read.h"

#include <openssl/asn1.h>

#include "asn1/der.h"
#include "asn1/oid_text.h"
#include "asn1/time.h"
#include "util/clock.h"
#include "x509/verification_memo.h"

namespace dravik_qes_core::trust {
namespace {

struct IdpFree {
  void operator()(ISSUING_DIST_POINT* idp) const { ISSUING_DIST_POINT_free(idp); }
};

bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// The caller has checked that the range lies inside s and holds ASCII digits; neither is tested
// here.
int digits(std::span<const std::uint8_t> s, std::size_t from, std::size_t n) {
  int v = 0;
  for (std::size_t i = from; i < from + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Only A to Z change, whatever the locale, so other bytes of a URI pass through as they are.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// The IssuingDistributionPoint scope test of the usability filter (the distributionPoint is not compared).
bool idp_scope_passes(std::span<const std::uint8_t> value, bool for_ca) {
  const unsigned char* p = value.data();
  std::unique_ptr<ISSUING_DIST_POINT, IdpFree> idp(d2i_ISSUING_DIST_POINT(nullptr, &p, static_cast<long>(value.size())));
  // d2i moves p past what it consumed, so p short of the end means trailing bytes, and the
  // extension is refused.
  if (!idp || p != value.data() + value.size()) return false;
  // A CRL limited to some reasons, covering other issuers' certificates or holding only attribute
  // certificates fails for both kinds of certificate.
  if (idp->onlysomereasons != nullptr || idp->indirectCRL || idp->onlyattr) return false;
  // The flag for the opposite kind excludes: with for_ca true, onlyuser fails and onlyCA passes.
  return for_ca ? !idp->onlyuser : !idp->onlyCA;
}

}  // namespace

std::optional<ParsedCrl> parse_crl(std::span<const std::uint8_t> der) {
  if (der.empty()) return std::nullopt;
  const unsigned char* p = der.data();
  ParsedCrl crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size())));
  // A valid CRL followed by even one extra byte is refused, because p then stops before the end of
  // the input.
  if (!crl || p != der.data() + der.size()) return std::nullopt;
  return crl;
}

std::shared_ptr<X509_CRL> crl_kept(std::span<const std::uint8_t> der) {
  auto kept = x509::memo_decoded<X509_CRL>("trust.crl", der, [&]() -> std::shared_ptr<const X509_CRL> {
    auto parsed = parse_crl(der);
    if (!parsed) return nullptr;
    // release hands the pointer to the shared_ptr, whose deleter then frees it; without it both
    // owners would free the same CRL.
    return std::shared_ptr<X509_CRL>(parsed->release(), X509_CRL_free);
  });
  // OpenSSL's readers of a CRL take it as non-const; none of those used here changes what it says.
  return std::const_pointer_cast<X509_CRL>(kept);
}

std::optional<std::int64_t> crl_this_update(const X509_CRL* crl) {
  return asn1::asn1_time_unix(X509_CRL_get0_lastUpdate(crl));
}

// Gives nullopt both for an absent and for an unreadable nextUpdate; a caller that must tell them
// apart looks at the raw field, as fresh_crls does.
std::optional<std::int64_t> crl_next_update(const X509_CRL* crl) {
  const ASN1_TIME* t = X509_CRL_get0_nextUpdate(crl);
  if (t == nullptr) return std::nullopt;
  return asn1::asn1_time_unix(t);
}

// Encodes the whole INTEGER and strips tag and length: 02 02 00 80 becomes 00 80, keeping the sign
// byte. Null or a failed encoding gives an empty result.
x509::Der integer_content(const ASN1_INTEGER* value) {
  if (value == nullptr) return {};
  unsigned char* out = nullptr;
  const int len = i2d_ASN1_INTEGER(value, &out);
  if (len <= 0) return {};
  x509::Der der(out, out + len);
  OPENSSL_free(out);
  auto el = asn1::der::read_element(der.data(), der.size());
  if (!el) return {};
  return x509::Der(der.begin() + static_cast<std::ptrdiff_t>(el->header_len), der.end());
}

x509::Der cert_serial_bytes(const X509* cert) { return integer_content(X509_get0_serialNumber(cert)); }

ExtensionList crl_extensions(const X509_CRL* crl) {
  ExtensionList out;
  const int n = X509_CRL_get_ext_count(crl);
  for (int i = 0; i < n; ++i) out.push_back(X509_CRL_get_ext(crl, i));
  return out;
}

ExtensionList entry_extensions(const X509_REVOKED* entry) {
  ExtensionList out;
  const int n = X509_REVOKED_get_ext_count(entry);
  for (int i = 0; i < n; ++i) out.push_back(X509_REVOKED_get_ext(entry, i));
  return out;
}

std::string extension_oid(const X509_EXTENSION* ext) {
  return asn1::oid_dotted(X509_EXTENSION_get_object(const_cast<X509_EXTENSION*>(ext)));
}

bool extension_critical(const X509_EXTENSION* ext) { return X509_EXTENSION_get_critical(ext) > 0; }

// The span points into the extension's own storage and is valid only while the object that holds
// the extension lives.
std::span<const std::uint8_t> extension_value(const X509_EXTENSION* ext) {
  const ASN1_OCTET_STRING* v = X509_EXTENSION_get_data(const_cast<X509_EXTENSION*>(ext));
  return {ASN1_STRING_get0_data(v), static_cast<std::size_t>(ASN1_STRING_length(v))};
}

bool usable_crl(std::span<const std::uint8_t> blob, bool for_ca) {
  auto crl = parse_crl(blob);
  if (!crl) return false;
  // A CRL without nextUpdate is never usable here, although fresh_crls has a rule for that case.
  if (X509_CRL_get0_nextUpdate(crl->get()) == nullptr) return false;
  for (const X509_EXTENSION* ext : crl_extensions(crl->get())) {
    const std::string oid = extension_oid(ext);
    // A delta CRL indicator marks a list of changes only, which cannot answer alone, so it is
    // refused whether critical or not.
    if (oid == "2.5.29.27") return false;
    if (oid == "2.5.29.28") {
      if (!idp_scope_passes(extension_value(ext), for_ca)) return false;
      continue;
    }
    // CRL number, authority key identifier, freshest CRL and authority information access do not
    // narrow what the CRL covers, so they pass even when critical. Any other critical extension
    // refuses the CRL below.
    if (oid == "2.5.29.20" || oid == "2.5.29.35" || oid == "2.5.29.46" || oid == "1.3.6.1.5.5.7.1.1") continue;
    if (extension_critical(ext)) return false;
  }
  return true;
}

BlobSequence usable_crls(std::span<const std::vector<std::uint8_t>> blobs, bool for_ca) {
  return BlobSequence(blobs, [for_ca](std::span<const std::uint8_t> b) { return usable_crl(b, for_ca); });
}

BlobSequence fresh_crls(std::span<const std::vector<std::uint8_t>> blobs, std::int64_t now) {
  return BlobSequence(blobs, [now](std::span<const std::uint8_t> b) {
    auto crl = parse_crl(b);
    if (!crl) return false;
    auto next = crl_next_update(crl->get());
    // The raw field is tested, not next, so a nextUpdate that is present but unreadable fails
    // instead of falling back to thisUpdate. With now at 1000000, a nextUpdate of 999700 passes
    // and 999699 fails.
    if (X509_CRL_get0_nextUpdate(crl->get()) != nullptr) return next && *next >= now - 300;
    auto current = crl_this_update(crl->get());
    return current && *current >= now - 86400;
  });
}

std::optional<std::uint8_t> revocation_reason(const X509_REVOKED* entry) {
  for (const X509_EXTENSION* ext : entry_extensions(entry)) {
    if (extension_oid(ext) != "2.5.29.21") continue;
    auto v = extension_value(ext);
    // The first reasonCode decides: 0A 01 01 gives 1, and any other shape gives the same nullopt
    // as no reasonCode at all.
    if (v.size() != 3 || v[0] != 0x0A || v[1] != 0x01) return std::nullopt;
    return v[2];
  }
  return std::nullopt;
}

std::optional<std::int64_t> der_generalized_time(std::span<const std::uint8_t> e) {
  // Two header bytes, fourteen digits and Z make 17 bytes; the size test comes first so that the
  // indexing is in range.
  if (e.size() != 17 || e[0] != 0x18 || e[1] != 0x0F || e[16] != 'Z') return std::nullopt;
  for (std::size_t i = 2; i < 16; ++i) {
    if (!is_digit(e[i])) return std::nullopt;
  }
  const int year = digits(e, 2, 4);
  const int month = digits(e, 6, 2);
  const int day = digits(e, 8, 2);
  const int hour = digits(e, 10, 2);
  const int minute = digits(e, 12, 2);
  const int second = digits(e, 14, 2);
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return std::nullopt;
  // February gains a day in leap years, so 20000229 is accepted and 19000229 refused.
  const int month_days = kDays[month - 1] + (month == 2 && leap(year) ? 1 : 0);
  if (day < 1 || day > month_days || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  // 19700102000000Z gives one day times 86400, that is 86400.
  return util::days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
         minute * 60 + second;
}

InvalidityDate invalidity_date_value(std::span<const std::uint8_t> v) {
  if (auto t = der_generalized_time(v)) return {InvalidityDate::Kind::At, *t};
  // Some CAs write fractional seconds; the whole second is kept.
  const std::size_t len = v.size();
  // The shortest match has one fraction digit: 20240102030405.5Z is 17 content bytes, 19 with the
  // header. The length must be a single byte that matches the actual size.
  if (len >= 19 && v[0] == 0x18 && v[1] == len - 2 && v[1] < 0x80 && v[16] == '.' && v[len - 1] == 'Z') {
    bool fraction_digits = true;
    for (std::size_t i = 17; i + 1 < len; ++i) fraction_digits = fraction_digits && is_digit(v[i]);
    if (fraction_digits) {
      std::vector<std::uint8_t> plain = {0x18, 0x0F};
      // Copies the fourteen digits at offsets 2 to 15 and drops the fraction, so the strict parser
      // still checks the calendar ranges.
      plain.insert(plain.end(), v.begin() + 2, v.begin() + 16);
      plain.push_back('Z');
      if (auto t = der_generalized_time(plain)) return {InvalidityDate::Kind::At, *t};
    }
  }
  return {InvalidityDate::Kind::Unreadable, 0};
}

// Absent comes only from a list without this extension; a malformed first one gives Unreadable,
// and later ones are not consulted.
InvalidityDate invalidity_date(const ExtensionList& extensions) {
  for (const X509_EXTENSION* ext : extensions) {
    if (extension_oid(ext) == "2.5.29.24") return invalidity_date_value(extension_value(ext));
  }
  return {};
}

std::string normalize_uri(std::string_view uri) {
  const auto sep = uri.find("://");
  if (sep == std::string_view::npos) return std::string(uri);
  const std::string_view scheme = uri.substr(0, sep);
  const std::string_view rest = uri.substr(sep + 3);
  const auto end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, end);
  const std::string_view remainder = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  // The last @ of the authority splits user from host, and the @ stays with the user part.
  const auto at = authority.rfind('@');
  const std::string_view user = at == std::string_view::npos ? std::string_view() : authority.substr(0, at + 1);
  const std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  std::string out = lower_ascii(scheme);
  out += "://";
  out += user;
  out += lower_ascii(host);
  out += remainder;
  return out;
}

bool general_names_intersect(const std::vector<const GENERAL_NAME*>& a, const std::vector<const GENERAL_NAME*>& b) {
  auto der_of = [](const GENERAL_NAME* n) {
    unsigned char* out = nullptr;
    const int len = i2d_GENERAL_NAME(const_cast<GENERAL_NAME*>(n), &out);
    x509::Der der;
    if (len > 0) der.assign(out, out + len);
    OPENSSL_free(out);
    return der;
  };
  auto uri_of = [](const GENERAL_NAME* n) {
    const ASN1_IA5STRING* s = n->d.uniformResourceIdentifier;
    return normalize_uri(std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                                          static_cast<std::size_t>(ASN1_STRING_length(s))));
  };
  for (const GENERAL_NAME* x : a) {
    for (const GENERAL_NAME* y : b) {
      if (x == nullptr || y == nullptr) continue;
      if (x->type == GEN_URI && y->type == GEN_URI) {
        if (uri_of(x) == uri_of(y)) return true;
        continue;
      }
      // A URI never equals a name of another type, so mixed pairs are skipped before any encoding.
      if (x->type == GEN_URI || y->type == GEN_URI) continue;
      const auto dx = der_of(x);
      // A name that fails to encode gives empty bytes; without the emptiness test two such names
      // would count as equal.
      if (!dx.empty() && dx == der_of(y)) return true;
    }
  }
  return false;
}

}  // namespace dravik_qes_core::trust
