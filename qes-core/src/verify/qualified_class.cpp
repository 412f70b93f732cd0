/*
 * Classifies a signer certificate as a plain or a qualified-candidate signature, and collects
 * warnings about its RSA key size and stated limit. Classification is a chain of exclusions: a
 * certificate must parse, carry the qcStatements extension, name no known seal policy and declare
 * no type other than electronic signature. The warnings are computed apart from the class and do
 * not feed into it.
 */
#include "verify/qualified_class.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "trust/qc_classify.h"
#include "trust/qc_limit.h"
#include "x509/cert_readers.h"
#include "x509/public_key_bits.h"

namespace dravik_qes_core::verify {
namespace {

constexpr std::string_view kQcStatementsOid = "1.3.6.1.5.5.7.1.3";
constexpr std::string_view kQcTypeEsign = "0.4.0.1862.1.6.1";
// Seal policies of the first authority ("BTK nitelikli e-mühür", "BTK e-mühür, GEİ değil").
constexpr std::array<std::string_view, 2> kFirstAuthoritySeals = {"2.16.792.1.61.0.1.5070.2.1",
                                                                  "2.16.792.1.61.0.1.5070.2.2"};
// Seal policies of the second authority ("Kamu SM e-Mühür", "Kamu SM mali mühür").
constexpr std::array<std::string_view, 2> kSecondAuthoritySeals = {"2.16.792.1.2.1.1.5.7.1.10",
                                                                   "2.16.792.1.2.1.1.5.7.4.1"};

template <std::size_t N>
bool any_in(const std::vector<std::string>& oids, const std::array<std::string_view, N>& table) {
  // The identifiers are compared as whole strings, so a longer OID below a listed one does not
  // match.
  return std::any_of(oids.begin(), oids.end(), [&](const std::string& oid) {
    return std::find(table.begin(), table.end(), oid) != table.end();
  });
}

}  // namespace

SignatureClass qualified_class(std::span<const std::uint8_t> cert_der) {
  auto cert = x509::parse_certificate(cert_der);
  if (!cert || !x509::find_extension(cert->get(), kQcStatementsOid)) return SignatureClass::Ses;
  auto info = trust::cert_info_build(cert_der);
  if (!info) return SignatureClass::Ses;
  // The first authority's identifiers are looked for among the QC statements as well as the
  // policies; the second authority's are looked for among the policies alone.
  if (any_in(info->qc_statements, kFirstAuthoritySeals)) return SignatureClass::Ses;
  if (any_in(info->policy_oids, kFirstAuthoritySeals) || any_in(info->policy_oids, kSecondAuthoritySeals)) {
    return SignatureClass::Ses;
  }
  // A certificate without a type statement passes. One that has it must list at least one type,
  // and a single type other than kQcTypeEsign excludes it.
  if (info->qc_types) {
    const auto& types = *info->qc_types;
    if (types.empty() || std::any_of(types.begin(), types.end(), [](const std::string& t) { return t != kQcTypeEsign; })) {
      return SignatureClass::Ses;
    }
  }
  return SignatureClass::QualifiedCandidate;
}

std::vector<VerifyWarning> qc_limit_warning(std::optional<std::span<const std::uint8_t>> cert_der) {
  std::vector<VerifyWarning> out;
  if (!cert_der) return out;
  const x509::RsaKeyBits key = x509::cert_rsa_key_bits(*cert_der);
  // A key of exactly 2048 bits gives no warning, nor does a certificate for which no RSA bit count
  // was obtained.
  if (key.kind == x509::RsaKeyBits::Kind::Bits && key.bits < 2048) out.emplace_back(warning::WeakRsaKey{key.bits});
  const trust::QcLimitReading limit = trust::qc_statements_parse(*cert_der);
  switch (limit.kind) {
    case trust::QcLimitReading::Kind::Value:
      out.emplace_back(warning::QcLimitValue{limit.limit->currency, limit.limit->amount,
                                             limit.limit->exponent});
      break;
    case trust::QcLimitReading::Kind::Unreadable: out.emplace_back(warning::QcLimitUnreadable{}); break;
    case trust::QcLimitReading::Kind::None: break;
  }
  return out;
}

}  // namespace dravik_qes_core::verify
