// The verification report records: one SignatureReport per evaluated signature, the VerifyReport over them,
// and the report-wide values derived from the per-signature ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "trust/anchors.h"

namespace dravik_qes_core::verify {

// Ordered: a later value is worse.
enum class VerdictTr : std::uint8_t { Gecerli = 0, Dogrulanamadi = 1, Gecersiz = 2 };
enum class Indication : std::uint8_t { TotalPassed = 0, Indeterminate = 1, TotalFailed = 2 };
enum class SubIndication : std::uint8_t {
  None,
  NoCertificateChainFound,
  NoPoe,
  OutOfBoundsNoPoe,
  CryptoConstraintsFailureNoPoe,
  HashFailure,
  SigCryptoFailure,
  FormatFailure,
  Revoked,
  RevokedCaNoPoe,
  RevokedNoPoe,
  UdfDigestScopeUncertain,
  NoSigningCertificateFound,
  SigConstraintsFailure,
};
enum class Assurance : std::uint8_t { Full, RevocationUnchecked, UserAnchor, UserAnchorRevocationUnchecked, NotPassing };
enum class SignatureLevel : std::uint8_t { BB, BT, BLT, BLTA, XadesXL, XadesA };
enum class SignatureClass : std::uint8_t { Ses, QualifiedCandidate, Undetermined };
enum class SignatureKind : std::uint8_t { Approval, DocTimeStamp };
enum class TimestampStatus : std::uint8_t {
  Trusted,
  IntegrityValidUntrustedAuthority,
  NotBinding,
  Broken,
  Unverifiable,
  AuthorityRevoked,
};

struct TimestampInfo {
  TimestampStatus status = TimestampStatus::Unverifiable;
  std::optional<trust::TrustAnchorRef> anchor;
};

struct SignatureReport {
  SignatureKind kind = SignatureKind::Approval;
  VerdictTr verdict = VerdictTr::Dogrulanamadi;
  Assurance assurance = Assurance::NotPassing;
  Indication indication = Indication::Indeterminate;
  SubIndication sub_indication = SubIndication::None;
  SignatureLevel level = SignatureLevel::BB;
  SignatureClass signature_class = SignatureClass::Undetermined;
  std::optional<std::string> note;
  std::optional<trust::TrustAnchorRef> anchor;
  std::optional<TimestampInfo> timestamp;
};

struct VerifyReport {
  std::uint64_t signature_count = 0;
  std::vector<SignatureReport> signatures;
  std::optional<std::string> note;
  Assurance assurance = Assurance::NotPassing;
  bool unverifiable = false;
  std::optional<VerdictTr> overall;
  std::optional<VerdictTr> overall_floor;
};

Assurance report_assurance(const std::vector<SignatureReport>& signatures);
VerifyReport outcome_new(std::vector<SignatureReport> signatures, std::optional<std::string> note,
                         std::uint64_t signature_count);
// Recomputes the assurance and the overall verdict after the list or the floor changed.
void outcome_refresh(VerifyReport& report);

}  // namespace dravik_qes_core::verify
