// Seeded random verification reports for round-trip and mutation tests: every enumeration value, each
// optional absent or present, warnings of every code, anchor information and nested records.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "verify/report.h"
#include "verify/report_names.h"

namespace dravik_test {

// One generator feeds every method, so a seed gives the same values again only for the same calls
// in the same order; a new draw anywhere changes what follows it. Most fields are drawn
// independently of each other, so a report need not make sense as a whole.
class RandomReports {
 public:
  explicit RandomReports(std::uint64_t seed) : rng_(seed) {}

  // Gives 0 to n - 1; for n = 0 it answers 0 without a draw, which avoids a division by zero.
  std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : rng_() % n; }
  bool coin() { return (rng_() & 1U) != 0; }

  // Needs enumerators that run from 0 without gaps and one name in enum_names for each: four names
  // give the values 0 to 3.
  template <class E>
  E pick() {
    return static_cast<E>(below(dravik_qes_core::verify::enum_names<E>().size()));
  }

  // Short text with the characters a writer must escape or keep: quotes, controls, Turkish letters.
  std::string text() {
    static const char* const kPieces[] = {"a", "İ", "ş", "\"", "\\", "\n", "\x01", " ", "Ğ", "ü", "/", "€", "Z"};
    std::string out;
    // Up to 7 pieces, and possibly none. The bytes can be more: seven times € is 21 in UTF-8.
    const std::uint64_t n = below(8);
    for (std::uint64_t i = 0; i < n; ++i) out += kPieces[below(std::size(kPieces))];
    return out;
  }

  std::optional<std::string> maybe_text() { return coin() ? std::optional<std::string>(text()) : std::nullopt; }

  // Either limit of the type comes up about once in four draws. The last case spans -1000000000 to
  // 999999999; the cast comes before the subtraction, so that the result can go below zero.
  std::int64_t any_i64() {
    switch (below(4)) {
      case 0: return INT64_MIN;
      case 1: return INT64_MAX;
      case 2: return static_cast<std::int64_t>(rng_());
      default: return static_cast<std::int64_t>(below(2000000000)) - 1000000000;
    }
  }
  std::uint64_t any_u64() { return coin() ? rng_() : below(1000); }

  std::optional<dravik_qes_core::trust::TrustAnchorRef> anchor() {
    if (coin()) return std::nullopt;
    dravik_qes_core::trust::TrustAnchorRef ref;
    // Shaped like a SHA-256 in lowercase hex, one digit 64 times: a draw of 2 gives 64 times c.
    ref.sha256 = std::string(64, static_cast<char>('a' + below(6)));
    if (coin()) ref.source = pick<dravik_qes_core::trust::AnchorSource>();
    return ref;
  }

  dravik_qes_core::verify::VerifyWarning warning() {
    namespace w = dravik_qes_core::verify::warning;
    // The bound must equal the number of cases, the default counted as number 10; a new warning
    // needs both a case and a higher bound. Arguments in braces are evaluated left to right, which
    // keeps the draws in a fixed order.
    switch (below(11)) {
      case 0: return w::WeakRsaKey{static_cast<std::uint32_t>(rng_())};
      case 1: return w::LegacyDigest{text()};
      case 2: return w::QcLimitValue{text(), any_i64(), static_cast<std::int32_t>(rng_())};
      case 3: return w::QcLimitUnreadable{};
      case 4: return w::MimeMismatch{text(), pick<dravik_qes_core::verify::FileKind>()};
      case 5: return w::MimeUnchecked{text()};
      case 6: return w::MimeAttrMissing{};
      case 7: return w::MacroContent{};
      case 8: return w::EmbeddedFiles{coin()};
      case 9: return w::EmbeddedFilesAfterSigning{};
      default: return w::ContentNotInspected{};
    }
  }

  dravik_qes_core::verify::SignatureReport signature(std::size_t count) {
    namespace v = dravik_qes_core::verify;
    v::SignatureReport s;
    s.kind = pick<v::SignatureKind>();
    s.verdict = pick<v::VerdictTr>();
    s.assurance = pick<v::Assurance>();
    s.indication = pick<v::Indication>();
    s.sub_indication = pick<v::SubIndication>();
    s.level = pick<v::SignatureLevel>();
    s.signature_class = pick<v::SignatureClass>();
    s.signer_cn = maybe_text();
    s.issuer_cn = maybe_text();
    s.serial_masked = text();
    s.trusted = coin();
    s.anchor = anchor();
    s.modified_after_signing = coin();
    s.post_sign_revision = pick<v::PostSignRevision>();
    s.integrity_evaluated = coin();
    if (coin()) {
      v::ContentCheck c;
      c.declared_mime = maybe_text();
      c.sniffed_type = pick<v::FileKind>();
      // Unset, false and true are three different outcomes here.
      if (coin()) c.mime_match = coin();
      s.content = c;
    }
    if (coin()) {
      v::TimestampInfo t;
      t.gen_time = text();
      t.policy_oid = text();
      t.imprint_binds_signature = coin();
      t.imprint_algorithm_supported = coin();
      t.status = pick<v::TimestampStatus>();
      if (coin()) t.poe_unix = any_i64();
      t.anchor = anchor();
      s.timestamp = t;
    }
    s.revocation_status = pick<v::RevocationStatus>();
    s.revocation_ignored = {any_u64(), any_u64()};
    s.revocation_source = pick<v::RevocationSource>();
    if (coin()) s.revocation_checked_at = any_i64();
    if (coin()) s.revocation_response_at = any_i64();
    if (coin()) s.revocation_unchecked_reason = pick<v::RevocationUncheckedReason>();
    s.revocation_time_conflict = coin();
    if (coin()) s.ca_revocation = v::CaRevocation{pick<v::RevocationStatus>(), maybe_text()};
    s.note = maybe_text();
    const std::uint64_t warnings = below(4);
    for (std::uint64_t i = 0; i < warnings; ++i) s.warnings.push_back(warning());
    // When set, about half the indices lie in 0 to count - 1, the signature's own place or a later
    // one included; the others are any 64-bit number. A count of 0 leaves it unset without a draw.
    if (count > 0 && coin()) s.parent_index = coin() ? below(count) : rng_();
    s.relation = pick<v::SignatureRelation>();
    return s;
  }

  dravik_qes_core::verify::VerifyReport report(std::size_t max_signatures = 5) {
    namespace v = dravik_qes_core::verify;
    v::VerifyReport r;
    const std::size_t n = below(max_signatures + 1);
    for (std::size_t i = 0; i < n; ++i) r.signatures.push_back(signature(n));
    // About half the time the count is drawn apart from the list, so it need not match its size.
    r.signature_count = coin() ? n : any_u64();
    r.note = maybe_text();
    r.assurance = pick<v::Assurance>();
    r.unverifiable = coin();
    if (coin()) r.overall = pick<v::VerdictTr>();
    return r;
  }

  // A state that fits `report`: one entry per signature, a proof only where there is a timestamp.
  dravik_qes_core::verify::ProcessState state_for(const dravik_qes_core::verify::VerifyReport& report) {
    namespace v = dravik_qes_core::verify;
    v::ProcessState state;
    if (coin()) state.overall_floor = pick<v::VerdictTr>();
    // The fifth coin is tossed only for a signature with a timestamp, so the number of draws
    // depends on the report.
    for (const auto& s : report.signatures) {
      state.signatures.push_back(v::SignatureState{coin(), coin(), coin(), coin(), s.timestamp.has_value() && coin()});
    }
    return state;
  }

 private:
  std::mt19937_64 rng_;
};

}  // namespace dravik_test
