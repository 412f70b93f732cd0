// What the certificate steps read from one listed certificate: the issuer's organisation, the
// validity dates, whether it is a CA, whether it may sign (nonRepudiation) and its key type.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkcs11/records.h"
#include "real/check_env.h"

namespace dravik_sistem_kontrol::checks::cert {

// Microseconds since 1970: every certificate date of the years 0000-9999 fits (nanoseconds would not).
using Instant = std::chrono::sys_time<std::chrono::microseconds>;

// 0 RSA, 1 RSA-PSS, 2-4 EC on P-256/384/521, 5 other EC, 6 Ed25519, 7 unknown.
enum class KeyType : std::uint8_t { Rsa = 0, RsaPss = 1, EcP256 = 2, EcP384 = 3, EcP521 = 4, Ec = 5, Ed25519 = 6, Unknown = 7 };

// "RSA", "RSA-PSS", "EC P-256", "EC P-384", "EC P-521", "EC", "Ed25519", "bilinmiyor".
std::string_view key_type_name(KeyType type);

// RSA-PSS, EC on another curve and Ed25519: this version cannot sign with them.
bool key_type_unsupported(KeyType type);

struct CertFacts {
  std::optional<std::string> issuer_org;
  std::optional<Instant> valid_from;
  std::optional<Instant> valid_to;
  bool is_ca = false;
  std::uint8_t signing_usage = 2;  // 1 nonRepudiation set, 0 clear, 2 no readable keyUsage
  KeyType key_type = KeyType::Unknown;
  bool key_type_unknown = false;   // Unknown with a non-empty DER
};

// The organisation of an RFC 4514 issuer text: the value of the first "O=" component (quotes and
// backslash escapes honoured), none when that value is empty or there is no such component.
std::optional<std::string> issuer_organisation(std::string_view issuer);

// The key type of a DER certificate; Unknown when it does not parse.
KeyType cert_key_type(const std::vector<std::uint8_t>& der);

CertFacts cert_facts(const dravik_qes_core::pkcs11::CertInfo& info);

// Every listed certificate of the diagnoses (in diagnosis and listing order) that is no CA.
std::vector<CertFacts> end_entity_cert_facts(const std::vector<real::ModuleDiagnosis>& diagnoses);

// The end-entity certificates without those whose keyUsage reads and lacks nonRepudiation.
std::vector<CertFacts> signing_candidates(const std::vector<real::ModuleDiagnosis>& diagnoses);

// The issuer's organisation with invisible and direction characters taken out, or
// "Sertifika sağlayıcısı".
std::string cert_provider_name(const CertFacts& facts);

// DD.MM.YYYY of the instant in +03:00; empty when that year is outside 0000-9999.
std::string format_cert_date(Instant instant);

}  // namespace dravik_sistem_kontrol::checks::cert
