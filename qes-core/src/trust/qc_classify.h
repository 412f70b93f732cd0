// Qualified-certificate reading: the certificate information record and the exclusion classification.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dravik_qes_core::trust {

struct CertPolicyInfo {
  std::string serial_hex;  // content octets of the serial INTEGER, upper-case hexadecimal
  std::vector<std::string> key_usage;
  std::vector<std::string> policy_oids;
  std::vector<std::string> qc_statements;
  std::optional<std::vector<std::string>> qc_types;
  std::vector<std::string> qc_legislation;
  bool non_repudiation = false;
  bool has_qc_statements = false;
  bool qc_legislation_unreadable = false;
};

enum class ExclusionKind : std::uint8_t {
  NoQcStatements = 0,
  NoNesPolicy = 1,
  NoNonRepudiation = 2,
  ParseError = 3,
  SealOrWeb = 4,
  NoQscd = 5,
  NonEuLegislation = 6,
  SealCertificate = 7,
};

// "NO_QC_STATEMENTS", "NO_NES_POLICY", ...
std::string_view exclusion_kind_name(ExclusionKind kind);

// Absent when the certificate, its keyUsage, certificatePolicies or qcStatements do not decode.
std::optional<CertPolicyInfo> cert_info_build(std::span<const std::uint8_t> der);

// None: acceptable for qualified signing. `require_nes_policy` accepts only the
// Turkish qualified policies and turns the EU route off.
std::optional<ExclusionKind> qc_classify(std::span<const std::uint8_t> der, bool require_nes_policy);

}  // namespace dravik_qes_core::trust
