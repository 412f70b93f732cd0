// The verification report records: one SignatureReport per evaluated signature, the VerifyReport over them,
// the findings that do not change a verdict (VerifyWarning), and the report-wide values derived from the
// per-signature ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "trust/anchors.h"
#include "verify/file_kind.h"

namespace dravik_qes_core::verify {

// Ordered: a later value is worse.
enum class VerdictTr : std::uint8_t { Gecerli = 0, Dogrulanamadi = 1, Gecersiz = 2 };
// The three-way verdict of the e-Yazışma package summary and view.
enum class SimpleVerdict : std::uint8_t { Valid = 0, Indeterminate = 1, Invalid = 2 };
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
// `None`: a signature that reaches no level at all (a plain XML signature without XAdES signed properties: no
// signed signing time, no bound signing certificate); it is shown without a level.
enum class SignatureLevel : std::uint8_t { BB, BT, BLT, BLTA, XadesXL, XadesA, None };
enum class SignatureClass : std::uint8_t { Ses, QualifiedCandidate, Undetermined };
enum class SignatureKind : std::uint8_t { Approval, DocTimeStamp };
enum class PostSignRevision : std::uint8_t { None, LtvRevision, UnmanagedChange };
enum class RevocationStatus : std::uint8_t { NotChecked, Good, Revoked, RevokedAfterPoe, Unknown, OnHold };
enum class SignatureRelation : std::uint8_t { Parallel, Counter, SerialRevision };
// Where the revocation answer for the signer came from, and why none was established.
enum class RevocationSource : std::uint8_t { None, Embedded, Online };
enum class RevocationUncheckedReason : std::uint8_t {
  Offline,
  NoResponse,
  HostNotAllowed,
  NoEndpoint,
  CertExpired,
  UnverifiedResponse,
  ResponseNotCovering,
  ResponseStale,
  CertUnknown,
  ResponseUnusable,
  TimeLimit,
  Cancelled,
};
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
  // The authority's revocation state was confirmed, so the token proves existence.
  bool tsa_revocation_confirmed = false;
  std::optional<std::int64_t> poe_unix;  // genTime in Unix seconds, when it parses
  std::string gen_time;                  // as it stands in the token
  std::string policy_oid;
  bool imprint_binds_signature = false;
  bool imprint_algorithm_supported = false;
  // What the check of the token itself gave, before the authority's revocation state was weighed; never
  // written to JSON (a reader leaves it Unverifiable).
  TimestampStatus token_status = TimestampStatus::Unverifiable;
};

struct ContentCheck {
  std::optional<std::string> declared_mime;
  FileKind sniffed_type = FileKind::Unknown;
  std::optional<bool> mime_match;
};

struct RevocationIgnored {
  std::uint64_t crl = 0;
  std::uint64_t ocsp = 0;
};

struct CaRevocation {
  RevocationStatus status = RevocationStatus::NotChecked;
  std::optional<std::string> subject_cn;
};

namespace warning {
struct WeakRsaKey { std::uint32_t bits = 0; };
struct LegacyDigest { std::string algorithm; };
struct QcLimitValue { std::string currency; std::int64_t amount = 0; std::int32_t exponent = 0; };
struct QcLimitUnreadable {};
struct MimeMismatch { std::string declared; FileKind sniffed = FileKind::Unknown; };
struct MimeUnchecked { std::string declared; };
struct MimeAttrMissing {};
struct MacroContent {};
struct EmbeddedFiles { bool pdfa3 = false; };
struct EmbeddedFilesAfterSigning {};
struct ContentNotInspected {};
}  // namespace warning

// A finding that does not change the verdict; the alternatives are in the order of their codes.
using VerifyWarning = std::variant<warning::WeakRsaKey, warning::LegacyDigest, warning::QcLimitValue,
                                   warning::QcLimitUnreadable, warning::MimeMismatch, warning::MimeUnchecked,
                                   warning::MimeAttrMissing, warning::MacroContent, warning::EmbeddedFiles,
                                   warning::EmbeddedFilesAfterSigning, warning::ContentNotInspected>;

struct SignatureReport {
  SignatureKind kind = SignatureKind::Approval;
  VerdictTr verdict = VerdictTr::Dogrulanamadi;
  Assurance assurance = Assurance::NotPassing;
  Indication indication = Indication::Indeterminate;
  SubIndication sub_indication = SubIndication::None;
  SignatureLevel level = SignatureLevel::BB;
  SignatureClass signature_class = SignatureClass::Undetermined;
  std::optional<std::string> signer_cn;
  std::optional<std::string> issuer_cn;
  std::string serial_masked;
  bool trusted = false;
  std::optional<trust::TrustAnchorRef> anchor;
  bool modified_after_signing = false;
  PostSignRevision post_sign_revision = PostSignRevision::None;
  bool integrity_evaluated = false;
  std::optional<ContentCheck> content;
  std::optional<TimestampInfo> timestamp;
  RevocationStatus revocation_status = RevocationStatus::NotChecked;
  RevocationIgnored revocation_ignored;
  RevocationSource revocation_source = RevocationSource::None;
  std::optional<std::int64_t> revocation_checked_at;
  std::optional<std::int64_t> revocation_response_at;
  std::optional<RevocationUncheckedReason> revocation_unchecked_reason;
  bool revocation_time_conflict = false;
  std::optional<CaRevocation> ca_revocation;
  std::optional<std::string> note;
  std::vector<VerifyWarning> warnings;
  std::optional<std::uint64_t> parent_index;
  SignatureRelation relation = SignatureRelation::Parallel;
  // Kept beside the report, not in its JSON form: they travel in SignatureState.
  bool online_eligible = false;
  bool ca_online_eligible = false;
  bool tsa_online_eligible = false;
  bool qualified = false;
  // The signature value verified over the bytes it claims to cover (for a document timestamp: its imprint matches
  // them and the token's signature verifies), whatever the trust in its signer: only such a signature covers the
  // revisions before it.
  bool verifies_and_binds = false;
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

// What the verification child sends beside the report, one SignatureState per signature report.
struct SignatureState {
  bool online_eligible = false;
  bool ca_online_eligible = false;
  bool tsa_online_eligible = false;
  bool qualified = false;
  bool timestamp_poe = false;
};
struct ProcessState {
  std::optional<VerdictTr> overall_floor;
  std::vector<SignatureState> signatures;
};

Assurance report_assurance(const std::vector<SignatureReport>& signatures);
inline Assurance list_assurance(const std::vector<SignatureReport>& signatures) { return report_assurance(signatures); }
VerifyReport outcome_new(std::vector<SignatureReport> signatures, std::optional<std::string> note,
                         std::uint64_t signature_count);
// A report with no signatures and this note (a refusal of the input).
VerifyReport outcome_from_note(std::string note);
// A report with no signatures, marked unverifiable, with this note: a verifier that could not finish the
// file, which may hold signatures that were never evaluated.
VerifyReport outcome_unverifiable(std::string note);
// Recomputes the assurance and the overall verdict after the list or the floor changed.
void outcome_refresh(VerifyReport& report);
inline void verdict_floor(VerifyReport& report) { outcome_refresh(report); }
ProcessState signature_summaries(const VerifyReport& report);
// The worst verdict among the reports without a parent; none when there is none.
std::optional<VerdictTr> top_level_worst_verdict(const std::vector<SignatureReport>& signatures);
inline std::optional<VerdictTr> worst_top_level_verdict(const std::vector<SignatureReport>& signatures) {
  return top_level_worst_verdict(signatures);
}
// True when some report holds a signature with a parent, no report has a floor and every such signature passed.
bool outcome_all_passed(const std::vector<const VerifyReport*>& reports);
// The signature's verdict is its indication taken one to one.
VerdictTr verdict_of(Indication indication);

std::string verify_warning_text(const VerifyWarning& warning);
// The upper-case code of a warning ("WEAK_RSA_KEY", ...).
std::string_view verify_warning_code(const VerifyWarning& warning);

}  // namespace dravik_qes_core::verify
