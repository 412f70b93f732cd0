/*
 * Turns stored certificate bytes into DER and judges a certificate against the built-in tables or
 * a caller's lists. A match is made either on the exact bytes (or their SHA-256) or on the
 * identity, meaning subject and key, so a certificate reissued with the same name and key still
 * matches. An AnchorIndex holds both forms for a list and a TrustAnchorRef holds them for one
 * certificate. The reference starts without a source, which set_anchor_source or
 * reported_anchor_ref then fills in.
 */
#include "trust/anchors.h"

#include <algorithm>
#include <string>

#include <openssl/x509.h>

#include "app_dirs/digest.h"
#include "asn1/time.h"
#include "text/sanitize.h"
#include "util/base64.h"
#include "util/utf8.h"

namespace dravik_qes_core::trust {
namespace {

constexpr std::string_view kBegin = "-----BEGIN";
constexpr std::string_view kEnd = "-----END";

std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\v\f";
  const auto first = s.find_first_not_of(ws);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(ws);
  return s.substr(first, last - first + 1);
}

bool identity_in(const std::vector<x509::CertIdentity>& list, const x509::CertIdentity& id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// Whether `der` is one of the built-in `list`: the same bytes, or (when `der` parsed) the same identity.
// The entries' identities come from the once-decoded built-in list.
bool one_of(const std::vector<Der>& list, std::span<const std::uint8_t> der,
            const std::optional<x509::CertIdentity>& identity) {
  for (const Der& entry : list) {
    if (std::equal(entry.begin(), entry.end(), der.begin(), der.end())) return true;
    if (identity) {
      // Null when the entry did not decode as a certificate; such an entry can match by its bytes
      // only.
      const BuiltinCert* builtin = builtin_cert(entry);
      if (builtin != nullptr && builtin->identity == *identity) return true;
    }
  }
  return false;
}

}  // namespace

std::optional<Der> pem_to_der(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Ten is the length of kBegin, so shorter input cannot be PEM. Empty input therefore gives an
  // empty Der, not a failure.
  if (bytes.size() < 10) return Der(bytes.begin(), bytes.end());
  // The marker may also follow other text, such as a readable dump before the block; away from the
  // start it must be followed by a space.
  const bool pem = text.starts_with(kBegin) || text.find("-----BEGIN ", 1) != std::string_view::npos;
  if (!pem) return Der(bytes.begin(), bytes.end());
  if (!util::utf8_valid(text)) return std::nullopt;
  std::string body;
  bool in_block = false;
  std::size_t pos = 0;
  // `<=` lets the loop run once more after a final newline: for "a\n", pos becomes 2, the line is
  // empty and the missing newline ends the loop.
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!in_block) {
      if (line.starts_with(kBegin)) in_block = true;
    } else if (line.starts_with(kEnd)) {
      break;
    } else if (!line.starts_with(kBegin)) {
      body += trim(line);
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  auto der = util::base64_decode(body);
  if (!der) return std::nullopt;
  return std::move(*der);
}

bool cert_der_parses(std::span<const std::uint8_t> bytes) { return x509::parse_certificate(bytes).has_value(); }

bool is_ca_certificate(std::span<const std::uint8_t> der) {
  auto cert = x509::parse_certificate(der);
  if (!cert || X509_get_ext_count(cert->get()) <= 0) return false;
  auto bc = x509::basic_constraints(cert->get());
  if (!bc || !bc->ca) return false;
  // Key usage is optional, but when present it must include bit 5, keyCertSign; a value that does
  // not read counts as not a CA.
  if (auto ku = x509::find_extension(cert->get(), "2.5.29.15")) {
    auto bits = x509::key_usage_bits(*ku);
    return bits && (*bits & (1u << 5)) != 0;
  }
  return true;
}

std::uint8_t embedded_root_kind(std::span<const std::uint8_t> der) {
  const std::optional<x509::CertIdentity> identity = identity_of_der(der);
  // The anchors are tried first, so a certificate found in both lists gives 0.
  if (one_of(embedded_anchor_set(), der, identity)) return 0;
  if (one_of(embedded_sub_cas(), der, identity)) return 1;
  return 2;
}

std::optional<CertSummary> cert_summary(std::span<const std::uint8_t> der) {
  auto cert = x509::parse_certificate(der);
  if (!cert) return std::nullopt;
  CertSummary out;
  // Left empty when the time does not read or lies before 1970, so a value that is present is
  // never negative.
  if (auto t = asn1::asn1_time_unix(X509_get0_notAfter(cert->get())); t && *t >= 0) out.not_after = t;
  // Names come from the certificate and are cleaned for display; a missing name stays missing
  // rather than becoming an empty string.
  auto clean = [](std::optional<std::string> cn) -> std::optional<std::string> {
    if (!cn) return std::nullopt;
    return text::sanitize_display_text(*cn);
  };
  out.subject_cn = clean(x509::name_common_name(X509_get_subject_name(cert->get())));
  out.issuer_cn = clean(x509::name_common_name(X509_get_issuer_name(cert->get())));
  return out;
}

TrustAnchorRef anchor_ref_of_der(std::span<const std::uint8_t> der) {
  return TrustAnchorRef{app_dirs::sha256_hex(der), identity_of_der(der), std::nullopt};
}

AnchorIndex anchor_index_build(const std::vector<Der>& ders) {
  AnchorIndex index;
  for (const Der& der : ders) {
    index.fingerprints.push_back(app_dirs::sha256_hex(std::span<const std::uint8_t>(der)));
    // Only certificates with a readable identity add one, so the two lists can differ in length
    // and must not be matched up by position.
    if (auto id = identity_of_der(der)) index.identities.push_back(std::move(*id));
  }
  return index;
}

bool cert_id_in_list(const AnchorIndex& index, const TrustAnchorRef& ref) {
  if (std::find(index.fingerprints.begin(), index.fingerprints.end(), ref.sha256) != index.fingerprints.end()) {
    return true;
  }
  return ref.identity && identity_in(index.identities, *ref.identity);
}

AnchorSource set_anchor_source(TrustAnchorRef& ref, const AnchorIndex& user_roots, const AnchorIndex& embedded) {
  // A certificate in both lists counts as Bundled, and so does one in neither. reported_anchor_ref
  // differs in the last case: it reports UserAdded for whatever is not built in.
  const bool user = cert_id_in_list(user_roots, ref) && !cert_id_in_list(embedded, ref);
  ref.source = user ? AnchorSource::UserAdded : AnchorSource::Bundled;
  return *ref.source;
}

TrustAnchorRef reported_anchor_ref(std::span<const std::uint8_t> der) {
  TrustAnchorRef ref = anchor_ref_of_der(der);
  ref.source = cert_id_in_list(embedded_anchor_index(), ref) ? AnchorSource::Bundled : AnchorSource::UserAdded;
  return ref;
}

}  // namespace dravik_qes_core::trust
