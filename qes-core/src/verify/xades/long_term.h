// A XAdES signature's unsigned signature properties: the certificate and revocation values it carries, its
// signature, SigAndRefs and archive timestamps with the data each must cover, the timestamping authorities'
// revocation and the rescue of a revoked one by a later timestamp, the proof of existence, and the level.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "verify/lt_level.h"
#include "verify/notes.h"
#include "verify/report.h"
#include "verify/timestamp_eval.h"
#include "verify/tsa_revocation.h"
#include "verify/xades/scope.h"

namespace dravik_qes_core::verify::xades {

inline constexpr std::size_t kMaxPropertyChildren = 1024;
inline constexpr std::size_t kMaxValuesOfKind = 32;
inline constexpr std::size_t kMaxTimestampsOfKind = 4;
inline constexpr std::size_t kMaxRefsInputs = 16;
inline constexpr std::size_t kMaxArchivePosition = 65;

struct PropertyTimestamp {
  x509::Der token;
  std::optional<std::string> c14n;  // the CanonicalizationMethod Algorithm, when given
  std::size_t position = 0;
  bool refs_only = false;
  bool is_v2 = false;
};

struct XadesUnsignedProperties {
  std::vector<x509::Der> certificates;  // KeyInfo certificates first, then the values'
  std::vector<x509::Der> crls;
  std::vector<x509::Der> ocsp_responses;
  std::vector<PropertyTimestamp> signature_timestamps;
  std::vector<PropertyTimestamp> refs_timestamps;
  std::vector<PropertyTimestamp> archive_timestamps;
  bool has_values = false;
  std::size_t last_values_position = 0;
  std::size_t certificate_values_count = 0;
  std::size_t revocation_values_count = 0;
  std::size_t values_certificate_count = 0;
  bool has_refs = false;
  bool has_certificate_refs = false;
  bool has_revocation_refs = false;
  bool overflow = false;
  const XmlElement* unsigned_signature_properties = nullptr;
  tree::ElementPath usp_path;  // root down to the UnsignedSignatureProperties, included
};

const XmlElement* unsigned_signature_properties_of(const SignatureScope& scope);

XadesUnsignedProperties read_long_term_evidence(const SignatureScope& scope);

enum class TimestampRole : std::uint8_t { Signature, SigAndRefs, Archive };

struct TimestampEvidence {
  TimestampRole role = TimestampRole::Signature;
  TimestampInfo info;
  std::size_t position = 0;
  std::optional<TsaRevocationOutcome> authority;  // only for a TRUSTED token
  bool authority_ok = false;
  bool rescued = false;
  const x509::Der* token = nullptr;
};

struct TimestampResults {
  std::vector<TimestampEvidence> evidence;
  std::optional<TimestampInfo> reported;
  std::optional<std::int64_t> poe;
  std::uint8_t proof_state = 0;  // 2 a signature timestamp, 1 only SigAndRefs or archive ones, 0 none
  bool rescued_poe = false;      // a rescued signature timestamp gave the proof of existence
  TsaRevocationFlags tsa_flags;
  bool tsa_query_eligible = false;
};

TimestampResults evaluate_timestamps(const SignatureScope& scope, const XadesUnsignedProperties& props,
                                     const std::vector<x509::Der>& anchors, std::int64_t now);

// Eligible for long-term validation: the values are there, in a long-term or X form, with a usable timestamp
// made while the signing certificate was valid.
bool lt_form(const XadesUnsignedProperties& props);
bool x_form(const XadesUnsignedProperties& props);
bool signature_timestamps_before_expiry(const XadesUnsignedProperties& props, const X509* signer);
bool lt_eligible(const XadesUnsignedProperties& props, const std::optional<TimestampInfo>& reported,
                 const X509* signer);

// The long-term check run after the chain is built: every certificate that needs revocation evidence has it.
bool lt_validated(const XadesUnsignedProperties& props, const std::vector<x509::Der>& chain, bool chain_built,
                  const std::vector<x509::Der>& anchors, std::int64_t validation_time, std::int64_t now);

SignatureLevel decide_level(const XadesUnsignedProperties& props, const TimestampResults& results, bool validated,
                            const X509* signer);

}  // namespace dravik_qes_core::verify::xades
