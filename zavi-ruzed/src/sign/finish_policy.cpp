/*
 * Turns what happened while a signature was finished into decisions: the level reached, whether
 * the save may go on, what the user reads and what audit, log and crash records hold. The
 * embedding's result becomes a FinishState, the fail-closed check reads it and may end the work,
 * and the long-term stage rewrites the same state in place. Some steps recognise each other by
 * text, such as "BT_CONTENTS_OVERFLOW" and the "SELF_CHECK:" prefix, so both ends must change
 * together. Log lines are handed back as strings for the caller to write. The rest derives a file
 * name, a PIN answer and a crash detail from plain values.
 */
#include "sign/finish_policy.h"

#include <cctype>
#include <filesystem>

#include <fmt/format.h>

#include "lta/signature_level.h"
#include "pkcs11/pkcs11_error.h"
#include "sign/failure_texts.h"
#include "util/utf8.h"

namespace dravik_zozo_derez::sign {
namespace {

namespace pades = dravik_qes_core::pades;
namespace pk = dravik_qes_core::pkcs11;

constexpr std::string_view kNoTimestampText = "Zaman damgası alınamadı.";
constexpr std::string_view kBbName = "\"Yalnız imza\"";

// The view points into the state's own notice, so it must be used while the state lives; both
// callers format it into a new string at once.
std::string_view placeholder(const FinishState& state) {
  return state.notice ? std::string_view(*state.notice) : kNoTimestampText;
}

// Accepts a code list such as "CKR_A,CKR_B" or the lower-case word "none". Empty text, other
// lower-case letters, slashes and spaces fail, which keeps paths and prose out of the detail.
bool upper_token_body(std::string_view rest) {
  if (rest == "none") return true;
  if (rest.empty()) return false;
  for (char c : rest) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ',';
    if (!ok) return false;
  }
  return true;
}

// One leading sign may stand before the digits: "-11" passes, while "-" and "" fail because
// nothing is left after the sign.
bool signed_decimal(std::string_view s) {
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The codes inside a free-text child failure: ckr=/diag= words, "code N", "signal Some(N)", a time-out.
std::string picked_tokens(std::string_view message) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < message.size()) {
    while (i < message.size() && std::isspace(static_cast<unsigned char>(message[i]))) ++i;
    std::size_t start = i;
    while (i < message.size() && !std::isspace(static_cast<unsigned char>(message[i]))) ++i;
    if (i > start) {
      // Trailing punctuation is cut so that "ckr=CKR_A:" still passes the strict check below. It
      // also turns "Some(9)" into "Some(9", which the signal branch relies on.
      std::string w(message.substr(start, i - start));
      while (!w.empty() && (w.back() == ':' || w.back() == ',' || w.back() == ')')) w.pop_back();
      words.push_back(std::move(w));
    }
  }
  std::vector<std::string> taken;
  for (std::size_t k = 0; k < words.size(); ++k) {
    const std::string& w = words[k];
    if ((w.starts_with("ckr=") || w.starts_with("diag=")) && upper_token_body(std::string_view(w).substr(w.find('=') + 1))) {
      taken.push_back(w);
    } else if (w == "code" && k + 1 < words.size() && signed_decimal(words[k + 1])) {
      // "code -11" becomes "code=-11". The number is visited again as the next word, but matches
      // no branch and is not taken twice.
      taken.push_back("code=" + words[k + 1]);
    } else if (w == "signal" && k + 1 < words.size() && words[k + 1].starts_with("Some(")) {
      // "Some(" is five characters long, so "Some(9" leaves "9". Text such as "Some(abc)" is
      // dropped because it is not all digits.
      std::string_view n = std::string_view(words[k + 1]).substr(5);
      if (!n.empty() && n.find_first_not_of("0123456789") == std::string_view::npos) taken.push_back(fmt::format("signal={}", n));
    }
  }
  // The time-out is looked for in the whole message, not in the word list, because "timed out"
  // spans two words. It adds a single "timeout" after the other tokens, however often it occurs.
  std::string lower(message);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.find("timed out") != std::string::npos || lower.find("timeout") != std::string::npos) taken.push_back("timeout");
  std::string out;
  for (const auto& t : taken) {
    if (!out.empty()) out += ' ';
    out += t;
  }
  return out;
}

}  // namespace

// The switch has no default, so a compiler can warn when a new code is not placed in either group.
// A value outside the enumeration falls through to false, not retryable.
bool timestamp_rejection_retryable(pades::TsaCheckCode code) {
  using C = pades::TsaCheckCode;
  switch (code) {
    case C::TsrMalformed:
    case C::TsrImprintMismatch:
    case C::TsrNonceMismatch:
    case C::TsrSignatureInvalid:
    case C::TsrGentimeInFuture:
    case C::TsrGentimeTooOld:
    case C::TsaRevocationUnchecked:
      return true;
    case C::TsrImprintAlgorithmMismatch:
    case C::TsrTsaCertMissing:
    case C::TsrUnverifiable:
    case C::TsaCertNotTimestamping:
    case C::TsaCertOutOfValidity:
    case C::TsaChainUntrusted:
    case C::TsaCertRevoked:
      return false;
  }
  return false;
}

// The level follows the embedding flag alone; the issue decides whether there is a code and
// notice. A kept failure without an issue is ignored, so a clean embedding carries neither.
FinishState finish_state_after_embedding(bool timestamp_embedded,
                                         const std::optional<pades::TimestampDegradation>& issue,
                                         const std::optional<KeptTsaFailure>& failure) {
  FinishState s;
  s.achieved_level = timestamp_embedded ? "B-T" : "B-B";
  if (!issue) return s;
  // Overflow is tested before the kept failure because its code must reach fail_closed_decision
  // unchanged: there it switches the retry offer off.
  if (*issue == pades::TimestampDegradation::ContentsOverflow) {
    s.code = "BT_CONTENTS_OVERFLOW";
    s.notice = "Zaman damgası imza alanına sığmadı.";
  } else if (failure) {
    s.code = failure->code;
    s.notice = failure->message;
  } else {
    // Without a kept failure there is no client message to pass on, so the engine's name for the
    // issue becomes the code, beside a general notice.
    s.code = std::string(pades::timestamp_degradation_name(*issue));
    s.notice = "Zaman damgası eklenemedi.";
  }
  return s;
}

// An empty result means the save may go on. With a timestamp asked for, none embedded and
// revocation unverified, the first branch answers; with revocation verified, the second one does.
std::optional<FinishAbort> fail_closed_decision(bool timestamped, bool embedded, const FinishState& state,
                                                bool revocation_unverified) {
  // This must come before the general case, which would also match but marks the abort waivable.
  // With revocation unverified as well, nothing would support the signing time, so the answer
  // offers a retry and no waiver.
  if (timestamped && state.achieved_level == "B-B" && revocation_unverified) {
    FinishAbort a;
    a.audit_code = "UNVERIFIED_STRICT_TIMESTAMP_ABORT";
    a.audit_level = "B-B";
    a.result.retryable = true;
    a.result.waivable = false;
    a.result.message_tr = fmt::format(
        "Zozo kaydedilmedi. Sertifikanızın iptal durumu doğrulanamadığı için bu imzada zaman damgası zorunlu, ancak "
        "zaman damgası da alınamadı ({}) İkisi birden eksik olduğunda imzanızın hangi tarihte atıldığı sonradan "
        "kanıtlanamaz. Bağlantınızı kontrol edip tekrar deneyin; zaman damgası olmadan devam etmek isterseniz imza "
        "seviyesini {} seçin.",
        placeholder(state), kBbName);
    return a;
  }
  // Equal flags mean the result matches the request: a timestamp was asked for and embedded, or
  // neither.
  if (timestamped == embedded) return std::nullopt;
  FinishAbort a;
  a.audit_code = "TIMESTAMP_REQUIRED_ABORT";
  a.audit_level = "B-B";
  a.result.waivable = true;
  // The space reserved for the signature was too small for the timestamp, so trying again is not
  // offered and the text sends the user to support. Other causes may pass, so they stay retryable.
  if (state.code && *state.code == "BT_CONTENTS_OVERFLOW") {
    a.result.retryable = false;
    a.result.message_tr =
        "Zozo kaydedilmedi. Zaman damgası, imza için ayrılan alana sığmadı. Kaynak belgeniz değişmedi. Bu durumda "
        "tekrar denemek sonucu değiştirmez. Lütfen destek ekibiyle iletişime geçin.";
  } else {
    a.result.retryable = true;
    a.result.message_tr = fmt::format(
        "Zozo kaydedilmedi. Seçtiğiniz zaman damgalı imza için zaman damgası alınamadı: {} Belge zaman damgasız "
        "olarak da kaydedilmedi, çünkü zaman damgalı imzaladığınızı sanmanızı istemeyiz. Kaynak belgeniz değişmedi. "
        "Bağlantınızı kontrol edip tekrar deneyebilirsiniz. Zaman damgası olmadan devam etmek isterseniz imza "
        "seviyesini {} seçin; bu durumda imzanızın hangi tarihte atıldığı sonradan kanıtlanamaz.",
        placeholder(state), kBbName);
  }
  return a;
}

// The audit level here is the one requested, unlike the fail-closed aborts, which record "B-B".
// The rejection code goes into the audit text after a colon and also picks the message and the
// retry flag.
FinishAbort timestamp_rejected_abort(pades::TsaCheckCode code, bool timestamped) {
  FinishAbort a;
  a.audit_code = fmt::format("TIMESTAMP_REJECTED:{}", pades::tsa_check_code_name(code));
  a.audit_level = timestamped ? "B-T" : "B-B";
  a.result.message_tr = std::string(timestamp_rejection_message(code));
  a.result.retryable = timestamp_rejection_retryable(code);
  a.result.waivable = true;
  return a;
}

// These short names go into log lines, not into the state, whose levels are spelled "B-T" and so
// on. A value outside the enumeration reads as "BB".
std::string_view lt_level_name(LtLevel level) {
  switch (level) {
    case LtLevel::BB: return "BB";
    case LtLevel::BT: return "BT";
    case LtLevel::BLT: return "BLT";
    case LtLevel::BLTA: return "BLTA";
    case LtLevel::XadesXl: return "XadesXl";
    case LtLevel::XadesA: return "XadesA";
  }
  return "BB";
}

std::expected<LtvOutcome, std::string> ltv_outcome_of(
    std::expected<dravik_qes_core::lta::LtaResult, pades::PadesError> augmented) {
  if (!augmented) {
    // A failed self-check is marked by a prefix because the job's result has just one string for
    // all failures. apply_ltv_outcome strips it again to get the bare code.
    if (const auto* check = augmented.error().get_if<pades::PadesError::SelfCheckFailed>()) {
      return std::unexpected("SELF_CHECK:" + std::string(pades::self_check_code_name(check->code)));
    }
    return std::unexpected(augmented.error().display());
  }
  LtvOutcome out;
  switch (augmented->level) {
    case dravik_qes_core::lta::kLevelBB: out.level = LtLevel::BB; break;
    case dravik_qes_core::lta::kLevelBT: out.level = LtLevel::BT; break;
    case dravik_qes_core::lta::kLevelBLT: out.level = LtLevel::BLT; break;
    // Whatever is not one of the three lower levels counts as BLTA, so a new level in the writer
    // needs its own case here.
    default: out.level = LtLevel::BLTA; break;
  }
  if (augmented->archive_check_code) {
    // This code outweighs the level later: even with BLTA here, apply_ltv_outcome then reports
    // B-LT.
    out.archive_self_check = std::string(pades::self_check_code_name(*augmented->archive_check_code));
  }
  out.output = std::move(augmented->pdf);
  return out;
}

// Both failure paths return with replace_output false and leave achieved_level as the caller set
// it, so the earlier bytes and their level stay together. From an outcome onwards the job's bytes
// are taken, and the level is set again to describe them.
LtvMapping apply_ltv_outcome(const LtvJobResult& result, std::uint8_t level, bool archive_source_given,
                             FinishState& state) {
  LtvMapping m;
  if (std::holds_alternative<LtvTaskDied>(result)) {
    state.code = "LTV_TASK_FAILED";
    state.notice = "Uzun dönem doğrulama adımı tamamlanamadı; belge zaman damgalı imza olarak korundu.";
    m.log_error = "LTV/LTA task ended unexpectedly, keeping B-T";
    return m;
  }
  if (const auto* text = std::get_if<std::string>(&result)) {
    if (text->starts_with("SELF_CHECK:")) {
      // "SELF_CHECK:" has 11 characters, so "SELF_CHECK:X" yields "X". The same code goes to the
      // state, the log and the crash report.
      std::string code = text->substr(11);
      state.code = code;
      state.notice =
          "Belge zaman damgalı imza olarak kaydedildi; uzun dönem doğrulama bilgileri son denetimden geçemediği için "
          "eklenmedi.";
      m.log_error = fmt::format("LTV/LTA output failed its self-check, keeping B-T: {}", code);
      m.crash_code = code;
    } else {
      // The raw failure text goes to the warning log alone; the state gets a fixed code and a
      // Turkish notice.
      state.code = "LTV_FAILED";
      state.notice = "Uzun dönem doğrulama bilgisi eklenemedi; belge zaman damgalı imza olarak korundu.";
      m.log_warn = fmt::format("LTV/LTA step failed, keeping B-T: {}", *text);
    }
    return m;
  }
  const auto& outcome = std::get<LtvOutcome>(result);
  m.replace_output = true;
  // BB, BT and both Xades levels land here. The new bytes are still used, but labelled B-T because
  // the long-term data is not complete. The notice differs when the archive level, 3, was
  // requested.
  if (outcome.level != LtLevel::BLT && outcome.level != LtLevel::BLTA) {
    state.achieved_level = "B-T";
    state.code = "LTV_INCOMPLETE";
    state.notice = ltv_degraded_notice(level == 3);
    m.log_warn = fmt::format("LTV data incomplete ({}), labelled B-T", lt_level_name(outcome.level));
  } else if (outcome.archive_self_check) {
    state.achieved_level = "B-LT";
    state.code = *outcome.archive_self_check;
    state.notice =
        "Arşiv zaman damgası son denetimden geçemediği için eklenmedi; belge uzun dönem doğrulama bilgisiyle (B-LT) "
        "korundu.";
    m.log_error = fmt::format("archive timestamp failed its self-check, keeping B-LT: {}", *outcome.archive_self_check);
    m.crash_code = *outcome.archive_self_check;
  } else if (level == 3 && !(outcome.level == LtLevel::BLTA && archive_source_given)) {
    // Level 3 needs both a measured BLTA and a given archive source. BLT with a source, or BLTA
    // without one, is reported as B-LT with a notice.
    state.achieved_level = "B-LT";
    state.code = "ARCHIVE_TS_SKIPPED";
    state.notice = "Arşiv zaman damgası eklenemedi; belge uzun dönem doğrulama bilgisiyle (B-LT) korundu.";
  } else {
    // The label follows the request, not the measurement: level 2 gives "B-LT" even when BLTA was
    // measured.
    state.achieved_level = level == 3 ? "B-LTA" : "B-LT";
    // Full success clears any code and notice left by an earlier step, so the result does not look
    // degraded.
    state.code.reset();
    state.notice.reset();
  }
  return m;
}

// Folders and the last extension are dropped: "/a/rapor.v2.pdf" gives "rapor.v2_imzali.pdf". A
// path ending in a slash has no file name and gives "belge_imzali.pdf".
std::string default_signed_name(std::string_view pdf_path) {
  std::filesystem::path p{std::string(pdf_path)};
  std::string name = p.filename().string();
  // The chooser takes UTF-8 only: a name in another encoding is not offered.
  if (name.empty() || !dravik_qes_core::util::utf8_valid(name)) name = "belge.pdf";
  std::string stem = std::filesystem::path(name).stem().string();
  // A stem made of white space alone, as in "  .pdf", would suggest a name that looks empty, so it
  // is replaced.
  bool blank = true;
  for (char c : stem) {
    if (!std::isspace(static_cast<unsigned char>(c))) blank = false;
  }
  if (blank) stem = "belge";
  return stem + "_imzali.pdf";
}

// Either bit is enough: a locked user PIN or the token's error state.
bool flags_locked(std::uint64_t flags) { return (flags & (kFlagUserPinLocked | kFlagErrorState)) != 0; }

// Unreadable flags are reported as unknown, not as plenty of tries left. With 0x30000 both warning
// bits are set, giving final_try, count_low and a hint of 1; with 0x10000 the count is low but no
// number is given.
SignPdfResult::PinIncorrect pin_incorrect_from_flags(std::optional<std::uint64_t> flags) {
  SignPdfResult::PinIncorrect r;
  if (!flags) {
    r.remaining_unknown = true;
    return r;
  }
  r.final_try = (*flags & kFlagUserPinFinalTry) != 0;
  r.count_low = (*flags & kFlagUserPinCountLow) != 0;
  if (r.final_try) r.remaining_hint = 1;
  // Having neither bit does not tell how many tries remain, so the count is marked unknown.
  r.remaining_unknown = !r.final_try && !r.count_low;
  return r;
}

// The result is the variant's name, followed by ": " and its codes when there are some. Variants
// without a branch below give the bare name.
std::string token_failure_detail(const pk::TokenWorkerError& error) {
  std::string base(pk::token_worker_error_name(error));
  std::string extra;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        using E = pk::TokenWorkerError;
        if constexpr (std::is_same_v<T, E::ModuleLoadFailed>) {
          extra = pk::pkcs11_loader_error_fmt(v.source);
        } else if constexpr (std::is_same_v<T, E::Session>) {
          extra = pk::pkcs11_loader_error_fmt(v.error);
        } else if constexpr (std::is_same_v<T, E::ModuleArch> || std::is_same_v<T, E::NoTokenPresentArch>) {
          extra = std::string(pk::module_arch_error_text(v.error));
        } else if constexpr (std::is_same_v<T, E::SealrunnerLost>) {
          extra = std::string(pk::sealrunner_lost_reason_name(v.reason));
        } else if constexpr (std::is_same_v<T, E::Sealrunner>) {
          extra = fmt::format("{} rv=0x{:x}", pk::proto3_error_code_name(v.code), v.rv);
        } else if constexpr (std::is_same_v<T, E::KeyResolutionFailed> || std::is_same_v<T, E::UnsupportedKeyType> ||
                             std::is_same_v<T, E::DigestLengthMismatch> || std::is_same_v<T, E::DerParse>) {
          // These variants carry free text, which may hold names or paths, so it passes through
          // picked_tokens and just the recognised codes survive. Text without such codes adds
          // nothing.
          extra = picked_tokens(v.text);
        }
      },
      error.variant());
  if (extra.empty()) return base;
  return base + ": " + extra;
}

}  // namespace dravik_zozo_derez::sign
