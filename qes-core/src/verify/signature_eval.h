// One CMS signature (a PDF signature dictionary or a CAdES signer) evaluated into one signature report:
// integrity, signature timestamps and proof of existence, chain, revocation, level, class, warnings, note.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "verify/lt_level.h"
#include "verify/pdf_signatures.h"
#include "verify/report.h"
#include "verify/timestamp_eval.h"
#include "x509/sig_alg.h"

namespace dravik_qes_core::verify {

// What the PDF verification learned about one document timestamp, for the signatures it may cover.
struct DocTimestampEntry {
  std::optional<std::int64_t> gen_time;
  std::optional<std::int64_t> revocation_time;
  std::optional<std::uint64_t> prior_timestamp_end;
  std::uint64_t tsa_lt_count = 0;
  bool tsa_lt_complete = true;
  std::uint64_t byte_range[4] = {0, 0, 0, 0};
  bool verifies_and_binds = false;  // only such a document timestamp counts for the level of what it covers
  bool valid_trusted = false;
  bool tsa_good = false;
  bool tsa_revoked = false;
  bool ca_only = false;
  bool rescued = false;
  bool on_hold = false;
  bool status_unknown = false;
  bool online_unusable = false;
  bool query_eligible = false;
};

// CounterSigner: the CMS holds the parent's certificates and the counter-signer's SignerInfo; the signed content
// is the parent's signature value.
enum class ContainerKind : std::uint8_t { Pdf, CadesSigner, CounterSigner };

// The signature as its format reader found it.
struct SignatureInput {
  std::span<const std::uint8_t> cms;
  ContainerKind container = ContainerKind::Pdf;
  bool is_document_timestamp = false;
  RevisionState revision_state = RevisionState::AtEnd;
  // PDF: the byte range, the covered bytes as two views, and the digest already made with `digest_algorithm`.
  std::uint64_t byte_range[4] = {0, 0, 0, 0};
  CoveredParts covered;
  x509::DigestAlgId digest_algorithm = x509::DigestAlgId::None;
  std::optional<x509::Der> covered_digest;
  // CAdES: the signer's index and the signed content (the encapsulated or the detached one).
  std::size_t signer_index = 0;
  std::span<const std::uint8_t> signed_content;
};

// `material` are the extra certificates, CRLs and OCSP responses of the input (for PDF its DSS).
void evaluate_signature(SignatureReport& report, const SignatureInput& input, const std::vector<x509::Der>& anchors,
                        const SignerEvidence& material, std::int64_t now, bool lt_check, bool archive_covered,
                        const std::vector<DocTimestampEntry>& doc_timestamps);

// a + b and c + d, saturating.
std::uint64_t range_value_end(const std::uint64_t (&range)[4]);
std::uint64_t range_end(const std::uint64_t (&range)[4]);
// What follows a PDF signature (or document timestamp) in its report: the post-signing revision and whether the
// document was changed after it.
void report_revision_state(SignatureReport& report, RevisionState state);
// A document timestamp covers a signature whose range ends at `end`: it starts at 0 and both its segments reach it.
bool doc_timestamp_covers(const std::uint64_t (&dts_range)[4], std::uint64_t end);

}  // namespace dravik_qes_core::verify
