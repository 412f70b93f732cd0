// How the Turkish notes of signature reports are assembled: joining sentences, the texts of chain failures,
// of the signer's and the intermediate certificates' revocation, of timestamp authorities, and serial masking.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "trust/chain.h"
#include "verify/proof_summary.h"
#include "verify/report.h"

namespace dravik_qes_core::verify {

using Note = std::optional<std::string>;

// The sentence follows a note ending in a full stop after one space, any other note after "; ".
Note note_append(Note note, std::string_view sentence);
// As note_append, unless the note already holds the sentence.
Note note_append_once(Note note, std::string_view sentence);
// A clause that continues the note's last sentence (it starts in lower case): after "; ", and a note's final
// full stop gives way to it, so the join never reads ".;".
Note note_continue(Note note, std::string_view clause);
inline Note append_sentence(Note note, std::string_view s) { return note_append(std::move(note), s); }
inline Note append_sentence_once(Note note, std::string_view s) { return note_append_once(std::move(note), s); }
inline Note revocation_reason_text(Note note, std::string_view s) { return note_append(std::move(note), s); }

struct TsaRevocationFlags {
  bool revoked = false;
  bool suspended = false;
  bool unchecked = false;
  bool no_fresh_response = false;  // counts only together with `unchecked`
};
Note tsa_revocation_text(Note note, const TsaRevocationFlags& flags);
// Added when a later token proves that a token existed before its authority's revocation.
inline constexpr std::string_view kTsaRevokedAfterTokenText =
    "Zaman damgası hizmet sağlayıcısının sertifikası (veya zincirindeki bir üst sertifika) bu zaman damgası "
    "oluşturulduktan sonra iptal edilmiş. Daha sonraki bir zaman damgası, bu zaman damgasının iptalden önce var "
    "olduğunu gösterdiği için zaman damgası dikkate alındı.";

// The sentence for a signer certificate outside its validity period at the signing time; the e-Yazışma
// package check finds it in a note and explains it further.
inline constexpr std::string_view kOutOfValiditySentence = "Sertifika, imza anında geçerlilik penceresi dışında";
// The sentence for a signed content whose digest differs from the signed one; the UDF check replaces it.
inline constexpr std::string_view kHashFailureSentence = "Belge imzadan sonra değiştirilmiş (özet uyuşmuyor)";

std::string chain_failure_text(std::optional<trust::chain::ChainCode> code);
inline std::string chain_error_text(std::optional<trust::chain::ChainCode> code) { return chain_failure_text(code); }

// One certificate's revocation entry as the revocation steps deliver it.
struct RevocationEntry {
  RevocationStatus status = RevocationStatus::NotChecked;
  std::optional<std::int64_t> first_date;
  std::optional<std::int64_t> revocation_time;
  std::optional<std::int64_t> invalidity_date;
  bool key_compromise = false;
  bool time_unreliable = false;     // withholds every comparison with the proof of existence
  bool unknown_as_unchecked = false;
  std::optional<std::string> subject_cn;
};

struct ChainNote {
  SubIndication sub_indication = SubIndication::None;
  std::string text;
};

struct ResultTriple {
  Indication indication = Indication::Indeterminate;
  SubIndication sub_indication = SubIndication::None;
  Note note;
};

std::optional<std::size_t> ca_revocation_worst(const std::vector<RevocationEntry>& entries, std::int64_t poe_time,
                                                bool has_poe);
struct CaRevocationText {
  std::optional<ChainNote> note;
  std::optional<CaRevocation> ca_revocation;
};
CaRevocationText revocation_ca_text(const std::vector<RevocationEntry>& entries, std::int64_t poe_time, bool has_poe);

// Either the text proving the signature was made after the revocation, or the marker of contradicting proofs.
struct RevocationConflict {};
using RevokedAfterSigning = std::variant<std::monostate, std::string, RevocationConflict>;
RevokedAfterSigning revoked_after_signing_text(const std::optional<TimestampProofSummary>& summary,
                                               const RevocationEntry& signer, std::int64_t poe_time,
                                               bool intermediates_doubtful);

// 2: the signature's own timestamp proves existence; 1: only a later document timestamp; 0: no proof.
struct RevocationOutcome {
  ResultTriple result;
  bool time_conflict = false;
};
RevocationOutcome revocation_outcome_text(RevocationStatus status, std::uint8_t proof_kind, bool items_ignored,
                                          const RevokedAfterSigning& after_signing);

ResultTriple revocation_reason_note(ResultTriple signer, const std::optional<ChainNote>& chain,
                                    const std::vector<std::string>& extra_texts);

std::optional<VerdictTr> worse_verdict(std::optional<VerdictTr> a, std::optional<VerdictTr> b);

std::string mask_serial(std::string_view serial);

// Unix seconds as day.month.year hours:minutes:seconds in Turkey time (UTC+3); empty outside years -9999..9999.
std::string turkey_time_text(std::int64_t unix_seconds);

inline constexpr std::string_view kCaCheckedOnlineText = "Ara sertifikanın iptal durumu çevrim içi sorgulandı.";
// A signer revoked after the proof of existence whose revocation entry dates the key's loss of trust (its
// invalidity date) before that proof: the same answer whether the evidence was embedded or fetched.
inline constexpr std::string_view kKeyInvalidBeforePoeText =
    "Sertifika iptal edilmiş. Sertifikanın anahtarı imza zamanından önce güvenilmez hâle gelmiş olabilir: iptal "
    "kaydındaki geçersizlik tarihi, imzanın var olduğunu gösteren en erken zaman kanıtından öncedir.";
inline constexpr std::string_view kCaKeyCompromiseAfterPoeText =
    "Zincirdeki bir ara sertifika, zaman damgasıyla belgelenen imza zamanından sonra iptal edilmiş (iptal nedeni: "
    "anahtar güvenliği ihlali, ihlal tarihi bildirilmemiş).";

}  // namespace dravik_qes_core::verify
