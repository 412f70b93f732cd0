/*
 * Turns one listed certificate into the plain facts the certificate steps decide on, and filters
 * whole diagnoses down to the certificates that matter. cert_facts combines text already in the
 * listing (issuer and dates) with what OpenSSL reads from the DER, and a part that can't be read
 * keeps its default and doesn't fail the whole. end_entity_cert_facts builds on it by dropping
 * CAs, and signing_candidates narrows that result by key usage. The last two functions format a
 * provider name and a date for display.
 */
#include "checks/cert/cert_facts.h"

#include <openssl/objects.h>
#include <openssl/x509.h>

#include <array>
#include <cstdio>

#include "text/sanitize.h"
#include "util/clock.h"
#include "util/rfc3339_micros.h"
#include "x509/cert_readers.h"

namespace dravik_sistem_kontrol::checks::cert {
namespace x509 = dravik_qes_core::x509;

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Blank-only text comes back empty: b reaches the end, and the second loop never goes below b.
std::string trim(std::string s) {
  std::size_t b = 0;
  while (b < s.size() && is_space(s[b])) ++b;
  std::size_t e = s.size();
  while (e > b && is_space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string oid_text(const ASN1_OBJECT* obj) {
  std::array<char, 128> buf{};
  // The last argument asks for dotted numbers in place of a name, which the comparisons in
  // key_type_of rely on. The return value is the full length needed, so a value of 128 or more
  // means the text was cut; such an OID becomes empty and matches nothing.
  const int n = OBJ_obj2txt(buf.data(), static_cast<int>(buf.size()), obj, 1);
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return {};
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

}  // namespace

std::string_view key_type_name(KeyType type) {
  switch (type) {
    case KeyType::Rsa: return "RSA";
    case KeyType::RsaPss: return "RSA-PSS";
    case KeyType::EcP256: return "EC P-256";
    case KeyType::EcP384: return "EC P-384";
    case KeyType::EcP521: return "EC P-521";
    case KeyType::Ec: return "EC";
    case KeyType::Ed25519: return "Ed25519";
    case KeyType::Unknown: break;
  }
  return "bilinmiyor";
}

// Unknown is left out on purpose of the three: an undetermined type is tracked through
// key_type_unknown and gets a different message.
bool key_type_unsupported(KeyType type) {
  return type == KeyType::RsaPss || type == KeyType::Ec || type == KeyType::Ed25519;
}

std::optional<std::string> issuer_organisation(std::string_view issuer) {
  // Starts with one empty component so that parts.back() is valid from the first character.
  std::vector<std::string> parts(1);
  bool quoted = false;
  for (std::size_t i = 0; i < issuer.size(); ++i) {
    const char c = issuer[i];
    if (c == '\\') {
      // Takes the escaped character literally, so an escaped comma doesn't split the component and
      // an escaped quote doesn't toggle quoting. A lone backslash at the end is dropped.
      if (i + 1 < issuer.size()) parts.back().push_back(issuer[++i]);
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      // Only a comma outside quotes separates components: CN=Kok,O="A, B" gives "CN=Kok" and "O=A,
      // B", and the organisation is "A, B".
      parts.emplace_back();
    } else {
      parts.back().push_back(c);
    }
  }
  for (std::string& part : parts) {
    std::string t = trim(std::move(part));
    if (t.starts_with("O=")) {
      std::string value = trim(t.substr(2));
      // The first O= component settles the answer; a later one is not tried when this one is
      // empty.
      if (value.empty()) return std::nullopt;
      return value;
    }
  }
  return std::nullopt;
}

namespace {

KeyType key_type_of(const X509* cert) {
  const X509_PUBKEY* pub = X509_get_X509_PUBKEY(cert);
  if (pub == nullptr) return KeyType::Unknown;
  ASN1_OBJECT* alg_obj = nullptr;
  X509_ALGOR* alg = nullptr;
  if (X509_PUBKEY_get0_param(&alg_obj, nullptr, nullptr, &alg, pub) != 1 || alg_obj == nullptr) {
    return KeyType::Unknown;
  }
  const std::string oid = oid_text(alg_obj);
  if (oid == "1.2.840.113549.1.1.1") return KeyType::Rsa;
  if (oid == "1.2.840.113549.1.1.10") return KeyType::RsaPss;
  if (oid == "1.3.101.112") return KeyType::Ed25519;
  // Past this line the key is a generic EC key, and its curve stands in the algorithm parameters.
  if (oid != "1.2.840.10045.2.1") return KeyType::Unknown;
  int ptype = V_ASN1_UNDEF;
  const void* pval = nullptr;
  if (alg != nullptr) X509_ALGOR_get0(nullptr, &ptype, &pval, alg);
  // Parameters that aren't a named curve (absent, or spelled out explicitly) leave the curve
  // unidentified, so the key counts as other EC and not as Unknown.
  if (ptype != V_ASN1_OBJECT || pval == nullptr) return KeyType::Ec;
  const std::string curve = oid_text(static_cast<const ASN1_OBJECT*>(pval));
  if (curve == "1.2.840.10045.3.1.7") return KeyType::EcP256;
  if (curve == "1.3.132.0.34") return KeyType::EcP384;
  if (curve == "1.3.132.0.35") return KeyType::EcP521;
  return KeyType::Ec;
}

}  // namespace

KeyType cert_key_type(const std::vector<std::uint8_t>& der) {
  auto cert = x509::parse_certificate(der);
  if (!cert) return KeyType::Unknown;
  return key_type_of(cert->get());
}

CertFacts cert_facts(const dravik_qes_core::pkcs11::CertInfo& info) {
  CertFacts f;
  f.issuer_org = issuer_organisation(info.issuer);
  f.valid_from = dravik_qes_core::util::parse_rfc3339_micros(info.valid_from);
  f.valid_to = dravik_qes_core::util::parse_rfc3339_micros(info.valid_to);
  // If the DER doesn't parse, is_ca stays false and signing_usage stays 2, so the certificate
  // remains a signing candidate, marked by key_type_unknown below.
  if (auto cert = x509::parse_certificate(info.der)) {
    if (auto bc = x509::basic_constraints(cert->get())) f.is_ca = bc->ca;
    if (auto ku = x509::find_extension(cert->get(), "2.5.29.15")) {
      // Mask 0x2 is the nonRepudiation bit. The value stays 2 when the extension is absent or its
      // bits can't be read, which callers treat differently from a clear bit.
      if (auto bits = x509::key_usage_bits(*ku)) f.signing_usage = (*bits & 0x2) != 0 ? 1 : 0;
    }
    f.key_type = key_type_of(cert->get());
  }
  f.key_type_unknown = f.key_type == KeyType::Unknown && !info.der.empty();
  return f;
}

std::vector<CertFacts> end_entity_cert_facts(const std::vector<real::ModuleDiagnosis>& diagnoses) {
  std::vector<CertFacts> out;
  for (const auto& d : diagnoses) {
    const auto* listed = std::get_if<real::ListingCertificates>(&d.listing);
    if (listed == nullptr) continue;
    for (const auto& info : listed->certs) {
      CertFacts f = cert_facts(info);
      if (!f.is_ca) out.push_back(std::move(f));
    }
  }
  return out;
}

std::vector<CertFacts> signing_candidates(const std::vector<real::ModuleDiagnosis>& diagnoses) {
  std::vector<CertFacts> out;
  for (CertFacts& f : end_entity_cert_facts(diagnoses)) {
    // Only a usage that was read and lacks the bit excludes a certificate; 2 passes.
    if (f.signing_usage != 0) out.push_back(std::move(f));
  }
  return out;
}

std::string cert_provider_name(const CertFacts& facts) {
  if (!facts.issuer_org) return "Sertifika sağlayıcısı";
  return dravik_qes_core::text::sanitize_display_text(*facts.issuer_org);
}

std::string format_cert_date(Instant instant) {
  using namespace std::chrono;
  // Shifting before the cut to whole days makes the date local: 31 December 2025 21:00 UTC prints
  // as 01.01.2026.
  const auto local = instant + hours(3);
  const year_month_day ymd{floor<days>(local)};
  if (!ymd.ok()) return {};
  const int y = static_cast<int>(ymd.year());
  // Keeps the year to four digits, so the text is 10 characters and fits buf with its terminator.
  if (y < 0 || y > 9999) return {};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u.%02u.%04d", static_cast<unsigned>(ymd.day()),
                static_cast<unsigned>(ymd.month()), y);
  return buf;
}

}  // namespace dravik_sistem_kontrol::checks::cert
