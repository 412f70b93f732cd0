// The finishing's decisions without I/O: fail-closed aborts, rejection retry table, long-term outcome table,
// suggested names, the login answer from token flags, and the crash detail of card failures.
#include <gtest/gtest.h>

#include "sign/finish_policy.h"
#include "sign/sign_flow.h"

namespace {

using namespace dravik_zozo_derez::sign;
namespace pades = dravik_qes_core::pades;
namespace pk = dravik_qes_core::pkcs11;

TEST(FailClosed, DecisionsByLevelEmbeddingAndVerification) {
  // When the timestamp request left a failure behind, its code and message take the place of the
  // general degradation. TsaUnavailable therefore does not appear in the state, and the user
  // learns the actual cause.
  FinishState bb = finish_state_after_embedding(false, pades::TimestampDegradation::TsaUnavailable,
                                                KeptTsaFailure{"TSA_UNAUTHORIZED", "Oturum doğrulanamadı."});
  EXPECT_EQ(bb.achieved_level, "B-B");
  EXPECT_EQ(bb.code, "TSA_UNAUTHORIZED");

  // B-B asked, nothing embedded: saved.
  EXPECT_FALSE(fail_closed_decision(false, false, finish_state_after_embedding(false, std::nullopt, std::nullopt), true));
  // B-T embedded: saved.
  EXPECT_FALSE(fail_closed_decision(true, true, finish_state_after_embedding(true, std::nullopt, std::nullopt), true));

  // A timestamp was asked for but not embedded, so nothing may be saved. With the last argument
  // true the abort cannot be waived; the two saved cases above pass true as well, which shows that
  // this argument alone does not stop a signing.
  auto strict = fail_closed_decision(true, false, bb, true);
  ASSERT_TRUE(strict);
  EXPECT_EQ(strict->audit_code, "UNVERIFIED_STRICT_TIMESTAMP_ABORT");
  EXPECT_TRUE(strict->result.retryable);
  EXPECT_FALSE(strict->result.waivable);
  // The kept failure message is placed in brackets inside the longer text, so its own full stop
  // stays before the closing bracket.
  EXPECT_NE(strict->result.message_tr.find("(Oturum doğrulanamadı.) İkisi birden"), std::string::npos);
  EXPECT_NE(strict->result.message_tr.find("seviyesini \"Yalnız imza\" seçin."), std::string::npos);

  // The same state with only the last argument changed now gives an abort that the user may waive,
  // and a different audit code. The audit level records what was reached, B-B, not the B-T that
  // was asked for.
  auto required = fail_closed_decision(true, false, bb, false);
  ASSERT_TRUE(required);
  EXPECT_EQ(required->audit_code, "TIMESTAMP_REQUIRED_ABORT");
  EXPECT_EQ(required->audit_level, "B-B");
  EXPECT_TRUE(required->result.retryable);
  EXPECT_TRUE(required->result.waivable);
  // Here the kept message follows a colon and runs straight into the next sentence, so it must
  // bring its own full stop.
  EXPECT_NE(required->result.message_tr.find("alınamadı: Oturum doğrulanamadı. Belge zaman damgasız"), std::string::npos);

  // No message at all: the placeholder text.
  FinishState bare = finish_state_after_embedding(false, pades::TimestampDegradation::NoTsaConfigured, std::nullopt);
  // Without a kept failure the code falls back to the name of the degradation and the notice to a
  // general sentence.
  EXPECT_EQ(bare.code, "NoTsaConfigured");
  EXPECT_EQ(bare.notice, "Zaman damgası eklenemedi.");
  // A state with neither code nor notice can still reach the decision, which then fills the gap
  // with a sentence of its own. That wording differs from the placeholder checked just above, so
  // the two fallbacks are separate.
  FinishState silent{"B-B", std::nullopt, std::nullopt};
  EXPECT_NE(fail_closed_decision(true, false, silent, false)->result.message_tr.find("alınamadı: Zaman damgası alınamadı. Belge"),
            std::string::npos);

  // An overflow is the exception to the rule that a kept failure wins: the pair "X" and "y" must
  // vanish, because the token did arrive and only failed to fit.
  FinishState overflow = finish_state_after_embedding(false, pades::TimestampDegradation::ContentsOverflow,
                                                      KeptTsaFailure{"X", "y"});
  EXPECT_EQ(overflow.code, "BT_CONTENTS_OVERFLOW");
  auto over = fail_closed_decision(true, false, overflow, false);
  ASSERT_TRUE(over);
  // Another try would meet the same reserved space, so it is not offered. Waiving stays possible,
  // since a signature without the timestamp needs no such room.
  EXPECT_FALSE(over->result.retryable);
  EXPECT_TRUE(over->result.waivable);
  // The whole text is compared, not a fragment, which also proves that the kept message "y" was
  // not mixed in.
  EXPECT_EQ(over->result.message_tr,
            "Zozo kaydedilmedi. Zaman damgası, imza için ayrılan alana sığmadı. Kaynak belgeniz değişmedi. Bu durumda "
            "tekrar denemek sonucu değiştirmez. Lütfen destek ekibiyle iletişime geçin.");
}

TEST(FailClosed, RejectedTokenRetryTable) {
  using C = pades::TsaCheckCode;
  // Each code is paired with whether another try is offered. Damaged or mismatched answers, clock
  // differences and an unavailable revocation check may pass the next time. Faults in the server's
  // certificate or its signature method would come back unchanged, so they are false. The two
  // imprint codes look alike but differ: a wrong digest is retryable, a wrong digest algorithm is
  // not.
  const std::pair<C, bool> table[] = {
      {C::TsrMalformed, true},           {C::TsrImprintAlgorithmMismatch, false}, {C::TsrImprintMismatch, true},
      {C::TsrNonceMismatch, true},       {C::TsrTsaCertMissing, false},           {C::TsrSignatureInvalid, true},
      {C::TsrUnverifiable, false},       {C::TsaCertNotTimestamping, false},      {C::TsaCertOutOfValidity, false},
      {C::TsaChainUntrusted, false},     {C::TsrGentimeInFuture, true},           {C::TsrGentimeTooOld, true},
      {C::TsaCertRevoked, false},        {C::TsaRevocationUnchecked, true},
  };
  for (auto [code, retry] : table) {
    SCOPED_TRACE(std::string(pades::tsa_check_code_name(code)));
    FinishAbort a = timestamp_rejected_abort(code, true);
    EXPECT_EQ(a.result.retryable, retry);
    // Waiving does not depend on the retry column: a code for which trying again is pointless can
    // still be waived.
    EXPECT_TRUE(a.result.waivable);
    // The audit entry is a fixed prefix plus the code's name, so renaming a code also changes what
    // is written to the audit log.
    EXPECT_EQ(a.audit_code, "TIMESTAMP_REJECTED:" + std::string(pades::tsa_check_code_name(code)));
    // The level is B-T because a token was received and refused, unlike the missing timestamp
    // above, which is recorded as B-B.
    EXPECT_EQ(a.audit_level, "B-T");
    EXPECT_FALSE(a.result.message_tr.empty());
  }
}

TEST(LongTermStage, OutcomeTable) {
  struct Case {
    const char* name;
    // The job ends in one of three ways: the task died, it returned an error text, or it returned
    // an outcome with a measured level.
    LtvJobResult job;
    // The requested level as a number, with 2 for B-LT and 3 for B-LTA, as in the level parser's
    // results.
    std::uint8_t level;
    // Whether a source for the archive timestamp was available; it matters for level 3 requests.
    bool archive;
    // Whether the new document takes the place of the B-T one. A job that ended without an outcome
    // has none to offer, so the earlier file stays.
    bool replace;
    const char* achieved;
    std::optional<std::string> code;
    bool crash;
  };
  // Error texts are told apart by their prefix: "SELF_CHECK:OZ_DENETIM_KAPSAM" yields the code
  // after the colon and a crash code, while "network down" yields only LTV_FAILED. For outcomes a
  // failed archive check outranks the measured level: the row measured as B-LTA still ends at
  // B-LT. A B-LT result is a full success for a level 2 request, but at level 3 it is marked
  // ARCHIVE_TS_SKIPPED.
  const Case cases[] = {
      {"task died", LtvTaskDied{}, 2, false, false, "B-T", "LTV_TASK_FAILED", false},
      {"self-check text", std::string("SELF_CHECK:OZ_DENETIM_KAPSAM"), 3, true, false, "B-T", "OZ_DENETIM_KAPSAM", true},
      {"other text", std::string("network down"), 2, false, false, "B-T", "LTV_FAILED", false},
      {"measured BT", LtvOutcome{"new", LtLevel::BT, std::nullopt}, 3, true, true, "B-T", "LTV_INCOMPLETE", false},
      {"archive self-check", LtvOutcome{"new", LtLevel::BLTA, "OZ_DENETIM_ICERIK"}, 3, true, true, "B-LT",
       "OZ_DENETIM_ICERIK", true},
      {"lta without source", LtvOutcome{"new", LtLevel::BLT, std::nullopt}, 3, false, true, "B-LT", "ARCHIVE_TS_SKIPPED",
       false},
      {"lta measured BLT", LtvOutcome{"new", LtLevel::BLT, std::nullopt}, 3, true, true, "B-LT", "ARCHIVE_TS_SKIPPED",
       false},
      {"lt ok", LtvOutcome{"new", LtLevel::BLT, std::nullopt}, 2, false, true, "B-LT", std::nullopt, false},
      {"lta ok", LtvOutcome{"new", LtLevel::BLTA, std::nullopt}, 3, true, true, "B-LTA", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The state starts with an old code and notice so that the two successful rows prove that both
    // are cleared, not merely left unset.
    FinishState s{"B-T", "OLD", "old notice"};
    LtvMapping m = apply_ltv_outcome(c.job, c.level, c.archive, s);
    EXPECT_EQ(m.replace_output, c.replace);
    EXPECT_EQ(s.achieved_level, c.achieved);
    EXPECT_EQ(s.code, c.code);
    // Code and notice go together: a reduced result must explain itself, and a full one must say
    // nothing.
    EXPECT_EQ(s.notice.has_value(), c.code.has_value());
    EXPECT_EQ(m.crash_code.has_value(), c.crash);
  }
  // For a B-LTA request that ended at B-T the notice must also mention the missing archive
  // timestamp, which the table above does not check because it only looks at whether a notice
  // exists.
  FinishState s{"B-T", std::nullopt, std::nullopt};
  apply_ltv_outcome(LtvOutcome{"x", LtLevel::BT, std::nullopt}, 3, true, s);
  EXPECT_NE(s.notice->find("arşiv zaman damgası da eklenmedi"), std::string::npos);
}

TEST(LongTermStage, WriterAnswerAsTheJobsOutcome) {
  namespace lta = dravik_qes_core::lta;
  using Augmented = std::expected<lta::LtaResult, pades::PadesError>;
  // Builds a successful writer answer. The level is part of the document's text, for example
  // "pdf-2", so a result mixed up with another row's would be noticed.
  auto result = [](std::uint8_t level, std::optional<pades::SelfCheckCode> dropped) {
    lta::LtaResult r;
    r.pdf = "pdf-" + std::to_string(level);
    r.level = level;
    r.archive_check_code = dropped;
    return Augmented(std::move(r));
  };
  struct Case {
    const char* name;
    Augmented augmented;
    // Success: the level and dropped archive code; failure: the text.
    std::optional<LtLevel> level;
    std::optional<std::string> archive_code;
    // Set exactly in the rows that have no level, because the writer's answer is either an outcome
    // or a text.
    std::optional<std::string> failure;
    // What the finishing makes of it for a B-LTA request with an archive source.
    const char* achieved;
    std::optional<std::string> code;
  };
  // Each row goes through two steps: the writer's answer becomes a job outcome, and that becomes
  // the finishing state. A failed check on Xref turns into "SELF_CHECK:OZ_DENETIM_XREF" and the
  // second step strips the prefix again, so both must agree on it. Other errors pass on their
  // display text, carry no prefix and end as LTV_FAILED. A writer level of B-B still leaves B-T as
  // the achieved level.
  const Case cases[] = {
      {"B-B", result(0, std::nullopt), LtLevel::BB, std::nullopt, std::nullopt, "B-T", "LTV_INCOMPLETE"},
      {"B-T", result(1, std::nullopt), LtLevel::BT, std::nullopt, std::nullopt, "B-T", "LTV_INCOMPLETE"},
      {"B-LT", result(2, std::nullopt), LtLevel::BLT, std::nullopt, std::nullopt, "B-LT", "ARCHIVE_TS_SKIPPED"},
      {"B-LTA", result(3, std::nullopt), LtLevel::BLTA, std::nullopt, std::nullopt, "B-LTA", std::nullopt},
      {"archive dropped", result(2, pades::SelfCheckCode::ZamanDamgasi), LtLevel::BLT, "OZ_DENETIM_ZAMAN_DAMGASI",
       std::nullopt, "B-LT", "OZ_DENETIM_ZAMAN_DAMGASI"},
      {"store failed its check",
       Augmented(std::unexpected(pades::PadesError(pades::PadesError::SelfCheckFailed{pades::SelfCheckCode::Xref}))),
       std::nullopt, std::nullopt, "SELF_CHECK:OZ_DENETIM_XREF", "B-T", "OZ_DENETIM_XREF"},
      {"authority refused",
       Augmented(std::unexpected(pades::PadesError(
           pades::PadesError::TimestampRejected{pades::TsaCheckCode::TsaRevocationUnchecked}))),
       std::nullopt, std::nullopt,
       pades::PadesError(pades::PadesError::TimestampRejected{pades::TsaCheckCode::TsaRevocationUnchecked}).display(),
       "B-T", "LTV_FAILED"},
      {"document unreadable", Augmented(std::unexpected(pades::PadesError::pdf("no trailer"))), std::nullopt,
       std::nullopt, pades::PadesError::pdf("no trailer").display(), "B-T", "LTV_FAILED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A failure row holds no document, and reaching into it would be undefined behaviour, hence
    // the test first.
    const std::string pdf = c.augmented ? c.augmented->pdf : std::string();
    auto outcome = ltv_outcome_of(c.augmented);
    ASSERT_EQ(outcome.has_value(), c.level.has_value());
    // Either side of the outcome, the result or its error text, can be assigned to the job as it
    // is.
    LtvJobResult job;
    if (outcome) {
      EXPECT_EQ(outcome->level, *c.level);
      EXPECT_EQ(outcome->archive_self_check, c.archive_code);
      EXPECT_EQ(outcome->output, pdf);
      job = *outcome;
    } else {
      EXPECT_EQ(outcome.error(), *c.failure);
      EXPECT_FALSE(outcome.error().empty());
      job = outcome.error();
    }
    FinishState s{"B-T", std::nullopt, std::nullopt};
    // Every row is judged as a B-LTA request with an archive source, so only the writer's answer
    // varies.
    LtvMapping m = apply_ltv_outcome(job, 3, true, s);
    EXPECT_EQ(s.achieved_level, c.achieved);
    EXPECT_EQ(s.code, c.code);
    // Any successful answer replaces the document, even one measured below the level that was
    // asked for.
    EXPECT_EQ(m.replace_output, outcome.has_value());
  }
}

TEST(Saving, SuggestedNamesAndDialogAnswers) {
  // Only the last extension is cut, so "rapor.final.pdf" keeps its inner dot. A stem made up of
  // spaces, or a path that ends in a slash, leaves no usable name and gives "belge".
  const std::pair<const char*, const char*> names[] = {
      {"/home/a/rapor.final.pdf", "rapor.final_imzali.pdf"},
      {"/home/a/   .pdf", "belge_imzali.pdf"},
      {"/home/a/", "belge_imzali.pdf"},
      {"", "belge_imzali.pdf"},
      {"sözleşme.pdf", "sözleşme_imzali.pdf"},
      {"/x/ad soyad", "ad soyad_imzali.pdf"},
      // A name that is not UTF-8 (here ISO-8859-9 and a cut sequence) is never handed to the chooser.
      {"/home/a/s\xF6zle\xFEme.pdf", "belge_imzali.pdf"},
      {"/home/a/\xC3.pdf", "belge_imzali.pdf"},
      {"/home/a/rapor\xFF", "belge_imzali.pdf"},
      // Only the name counts: a folder in another encoding does not change it.
      {"/home/\xFE/rapor.pdf", "rapor_imzali.pdf"},
  };
  for (auto [in, out] : names) EXPECT_EQ(default_signed_name(in), out) << in;

  // An answer that is not a URI is taken literally, spaces included.
  EXPECT_EQ(save_answer_path("/tmp/a b.pdf"), "/tmp/a b.pdf");
  EXPECT_EQ(save_answer_path("file:///tmp/a%20b.pdf"), "/tmp/a b.pdf");
  // The host "localhost" counts as this machine, and the escapes are decoded to bytes: C3 B6 is
  // the UTF-8 form of "ö".
  EXPECT_EQ(save_answer_path("file://localhost/tmp/%C3%B6.pdf"), "/tmp/ö.pdf");
  // In turn: another host, a URI without the double slash, an escape that would add a path
  // separator, one that would put a NUL into the path, and one that is not hexadecimal.
  for (const char* bad : {"file://server/share/a.pdf", "file:/tmp/a.pdf", "file:///tmp/a%2Fb.pdf",
                          "file:///tmp/a%00b.pdf", "file:///tmp/a%zz.pdf"}) {
    EXPECT_FALSE(save_answer_path(bad)) << bad;
  }
}

TEST(CardAnswers, PinIncorrectFromFlags) {
  // Only the final-try flag gives a number, exactly 1 attempt left. The count-low flag says that
  // few remain but not how many, so the first value stays empty.
  EXPECT_EQ(pin_incorrect_from_flags(kFlagUserPinFinalTry), (SignPdfResult::PinIncorrect{1, true, false, false}));
  EXPECT_EQ(pin_incorrect_from_flags(kFlagUserPinCountLow), (SignPdfResult::PinIncorrect{std::nullopt, false, true, false}));
  EXPECT_EQ(pin_incorrect_from_flags(kFlagUserPinCountLow | kFlagUserPinFinalTry),
            (SignPdfResult::PinIncorrect{1, true, true, false}));
  // A flag word with neither warning bit is answered like flags that could not be read: the last
  // field is set and no count is claimed.
  EXPECT_EQ(pin_incorrect_from_flags(std::uint64_t{0x40D}), (SignPdfResult::PinIncorrect{std::nullopt, false, false, true}));
  EXPECT_EQ(pin_incorrect_from_flags(std::nullopt), (SignPdfResult::PinIncorrect{std::nullopt, false, false, true}));
  EXPECT_TRUE(flags_locked(kFlagUserPinLocked));
  // An error state counts as locked even when unrelated bits are set beside it.
  EXPECT_TRUE(flags_locked(kFlagErrorState | 0x40D));
  EXPECT_FALSE(flags_locked(kFlagUserPinFinalTry | kFlagUserPinCountLow | 0x40D));
}

TEST(CardAnswers, CrashDetailCarriesCodesOnly) {
  using E = pk::TokenWorkerError;
  EXPECT_EQ(token_failure_detail(E(E::WorkerDead{})), "WorkerDead");
  // The detail is rebuilt from recognised pieces in a fixed order, not by cutting words out of the
  // text. "signal Some(11)" becomes signal=11 and "timed out" becomes timeout, while the person's
  // name, "diag=lower" and "ckr=bad" do not get through.
  EXPECT_EQ(token_failure_detail(E(E::DerParse{"child died: ckr=CKR_DEVICE_ERROR, diag=lower code -9 signal Some(11) "
                                               "for Ahmet timed out ckr=bad diag=none"})),
            "DerParse: ckr=CKR_DEVICE_ERROR code=-9 signal=11 diag=none timeout");
  // The free text holds no recognised piece, so only the kind of the error remains.
  EXPECT_EQ(token_failure_detail(E(E::KeyResolutionFailed{"secret name Mehmet"})), "KeyResolutionFailed");
  std::string sealrunner = token_failure_detail(E(E::Sealrunner{pk::Proto3ErrorCode::DlOpen, 0xA0}));
  // The two ends are checked separately, which leaves whatever stands between them open. The
  // return value must appear in lower-case hexadecimal.
  EXPECT_TRUE(sealrunner.starts_with("Sealrunner: " + std::string(pk::proto3_error_code_name(pk::Proto3ErrorCode::DlOpen)))) << sealrunner;
  EXPECT_TRUE(sealrunner.ends_with(" rv=0xa0")) << sealrunner;
}

}  // namespace
