// The report's derived values and the Turkish texts of its notes and warnings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "verify/notes.h"
#include "verify/report.h"

namespace {

namespace v = dravik_qes_core::verify;
using CC = dravik_qes_core::trust::chain::ChainCode;
using A = v::Assurance;
using V = v::VerdictTr;

// Builds a report with only the three fields the derived values depend on in these tests.
// Everything else stays at its default, so parent_index is not set and the signature counts as top
// level until a test sets it.
v::SignatureReport sig(v::SignatureKind kind, A assurance, V verdict = V::Gecerli) {
  v::SignatureReport s;
  s.kind = kind;
  s.assurance = assurance;
  s.verdict = verdict;
  return s;
}

// Checks how outcome_refresh folds a signature list and an optional floor into one assurance and
// one overall verdict.
TEST(ReportModel, AssuranceAndOverallOverTheirCases) {
  using K = v::SignatureKind;
  // One row holds the inputs (list, floor) and the expected results (assurance, overall). An
  // absent overall means there was no signature to judge, which is different from a failing
  // verdict.
  struct Case {
    std::vector<v::SignatureReport> list;
    std::optional<V> floor;
    A assurance;
    std::optional<V> overall;
  };
  // A floor gives an empty list no verdict. A lone document timestamp marked Full is reported as
  // RevocationUnchecked. UserAnchor on one signature and RevocationUnchecked on another merge into
  // the combined level. Beside a Full approval, a document timestamp's UserAnchor still counts but
  // its RevocationUnchecked does not. A floor can only worsen the result: Gecersiz overrides
  // Dogrulanamadi, while Gecerli leaves it in place.
  const std::vector<Case> cases = {
      {{}, std::nullopt, A::NotPassing, std::nullopt},
      {{}, V::Gecersiz, A::NotPassing, std::nullopt},
      {{sig(K::DocTimeStamp, A::Full)}, std::nullopt, A::RevocationUnchecked, V::Gecerli},
      {{sig(K::Approval, A::UserAnchor), sig(K::Approval, A::RevocationUnchecked)}, std::nullopt,
       A::UserAnchorRevocationUnchecked, V::Gecerli},
      {{sig(K::Approval, A::Full), sig(K::DocTimeStamp, A::UserAnchor)}, std::nullopt, A::UserAnchor, V::Gecerli},
      {{sig(K::Approval, A::Full), sig(K::DocTimeStamp, A::RevocationUnchecked)}, std::nullopt, A::Full, V::Gecerli},
      {{sig(K::Approval, A::Full), sig(K::Approval, A::NotPassing, V::Dogrulanamadi)}, std::nullopt, A::NotPassing,
       V::Dogrulanamadi},
      {{sig(K::Approval, A::Full), sig(K::Approval, A::NotPassing, V::Dogrulanamadi)}, V::Gecersiz, A::NotPassing,
       V::Gecersiz},
      {{sig(K::Approval, A::Full), sig(K::Approval, A::NotPassing, V::Dogrulanamadi)}, V::Gecerli, A::NotPassing,
       V::Dogrulanamadi},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The floor is assigned after construction, so outcome_refresh has to run before assurance and
    // overall are read. Otherwise they would not reflect the floor. The row index is streamed into
    // each failure message because the rows have no names.
    auto report = v::outcome_new(cases[i].list, std::nullopt, cases[i].list.size());
    report.overall_floor = cases[i].floor;
    v::outcome_refresh(report);
    EXPECT_EQ(report.assurance, cases[i].assurance) << i;
    EXPECT_EQ(report.overall, cases[i].overall) << i;
    EXPECT_FALSE(report.unverifiable);
  }
  // A refusal carries its note and no signatures. Its overall stays empty, so callers must handle
  // a missing verdict as well as a bad one.
  const auto refused = v::outcome_from_note("okunamadı");
  EXPECT_EQ(refused.signature_count, 0u);
  EXPECT_EQ(refused.note, "okunamadı");
  EXPECT_EQ(refused.assurance, A::NotPassing);
  EXPECT_FALSE(refused.overall);
}

// Uses a failing top-level signature with a passing one nested under it, to separate what looks at
// nesting from what looks at the whole list.
TEST(ReportModel, SummariesTopLevelAndAllPassed) {
  auto parent = sig(v::SignatureKind::Approval, A::Full, V::Gecersiz);
  parent.online_eligible = true;
  auto child = sig(v::SignatureKind::Approval, A::Full, V::Gecerli);
  // Setting parent_index is what makes this signature nested. The value 0 points at the parent's
  // position in the list passed to outcome_new, so the parent has to come first.
  child.parent_index = 0;
  child.qualified = true;
  // timestamp_poe in the summary is derived from this: the timestamp is Trusted and the revocation
  // state of its issuer is confirmed. The parent has no timestamp, so its flag stays false.
  child.timestamp = v::TimestampInfo{.status = v::TimestampStatus::Trusted, .anchor = {}, .tsa_revocation_confirmed = true};
  auto report = v::outcome_new({parent, child}, std::nullopt, 2);
  // No refresh follows, because signature_summaries copies the floor directly and does not need
  // the derived fields.
  report.overall_floor = V::Dogrulanamadi;
  const auto state = v::signature_summaries(report);
  EXPECT_EQ(state.overall_floor, V::Dogrulanamadi);
  ASSERT_EQ(state.signatures.size(), 2u);
  EXPECT_TRUE(state.signatures[0].online_eligible);
  EXPECT_FALSE(state.signatures[0].timestamp_poe);
  EXPECT_TRUE(state.signatures[1].qualified);
  EXPECT_TRUE(state.signatures[1].timestamp_poe);

  EXPECT_EQ(v::top_level_worst_verdict(report.signatures), V::Gecersiz);
  // The child is the only element, yet it is still not top level because its parent_index is set.
  // The answer is empty rather than its own Gecerli.
  EXPECT_EQ(v::top_level_worst_verdict({child}), std::nullopt);

  // The reports are judged together. The plain one fails alone, but the list passes once
  // with_child adds a passing nested signature, although both reports contain the Gecersiz parent.
  // Reports are passed by address, so they must stay alive during the call.
  auto plain = v::outcome_new({parent}, std::nullopt, 1);
  auto with_child = v::outcome_new({parent, child}, std::nullopt, 2);
  EXPECT_FALSE(v::outcome_all_passed({}));
  EXPECT_FALSE(v::outcome_all_passed({&plain}));
  EXPECT_TRUE(v::outcome_all_passed({&plain, &with_child}));
  EXPECT_FALSE(v::outcome_all_passed({&with_child, &report}));  // a floor
  // This is a copy, so with_child stays as it was. Only the nested verdict changes and nothing is
  // refreshed, which shows that outcome_all_passed reads the signatures' own verdicts.
  auto failing_child = with_child;
  failing_child.signatures[1].verdict = V::Dogrulanamadi;
  EXPECT_FALSE(v::outcome_all_passed({&failing_child}));
}

// The texts are compared as exact bytes, so any change to wording, punctuation or Turkish letters
// must be made here too.
TEST(ReportModel, WarningTextsByteForByte) {
  namespace w = v::warning;
  // Some payloads change the sentence. The amount 100000 with exponent 0 in TRY prints as 100.000
  // TL, with a dot between thousands. A FileKind prints as its display name, and
  // EmbeddedFiles{true} adds the PDF/A-3 remark. The digest name given to LegacyDigest does not
  // appear in its text.
  const std::vector<std::pair<v::VerifyWarning, std::string>> cases = {
      {w::WeakRsaKey{1024},
       "Bu imza 1024 bitlik bir RSA anahtarıyla atılmış; güncel standartlar en az 2048 bit önerir. Bu durum doğrulama "
       "sonucunu değiştirmez. Belge uzun süre saklanacaksa güncel bir sertifikayla yeniden imzalanması önerilir."},
      {w::LegacyDigest{"sha1"}, "Geçersiz Özet Algoritması, Zozo En Kısa Sürede Arşivlenmelidir"},
      {w::QcLimitValue{"TRY", 100000, 0},
       "Sertifikada maddi sınır (mali limit) alanı bulunuyor: 100.000 TL. Bu alan, sertifikanın kullanılabileceği "
       "işlemlere ilişkin bir sınırlama bildirir ve doğrulama sonucunu değiştirmez. İşlem tutarını bu sınırla "
       "karşılaştırmanız önerilir."},
      {w::QcLimitUnreadable{},
       "Sertifikada maddi sınır (mali limit) alanı bulunuyor, ancak değeri okunamadı. Bu durum doğrulama sonucunu "
       "değiştirmez. Sınırın değerini sertifikayı veren ESHS'den öğrenebilirsiniz."},
      {w::MimeMismatch{"application/pdf", v::FileKind::Png},
       "İmzada beyan edilen içerik türü (application/pdf) imzalanan dosyanın gerçek türüyle (PNG görüntü) uyuşmuyor. "
       "Dosyayı açmadan önce kaynağını doğrulayın."},
      {w::MimeMismatch{"x/y", v::FileKind::Ole},
       "İmzada beyan edilen içerik türü (x/y) imzalanan dosyanın gerçek türüyle (eski biçim Office belgesi) uyuşmuyor. "
       "Dosyayı açmadan önce kaynağını doğrulayın."},
      {w::MimeUnchecked{"image/webp"},
       "İmzada beyan edilen içerik türü (image/webp) bu araçça tanınmadığı için dosyanın gerçek türüyle "
       "karşılaştırılamadı."},
      {w::MimeUnchecked{""},
       "İmzadaki içerik türü beyanı okunamadığı için dosyanın gerçek türüyle karşılaştırılamadı."},
      {w::MimeAttrMissing{}, "İmzada içerik türü (mime-type) beyanı bulunmuyor."},
      {w::MacroContent{},
       "İmzalanan dosyada makro tespit edildi. Makrolar dosya açıldığında kod çalıştırabilir; dosyayı açmadan önce "
       "dikkatli olun."},
      {w::EmbeddedFiles{false},
       "İmzalanan PDF gömülü dosya ekleri içeriyor. Ekler sayfalarda görünmez ama imzanın kapsamındadır; ekleri "
       "açmadan önce dikkatli olun."},
      {w::EmbeddedFiles{true},
       "İmzalanan PDF gömülü dosya ekleri içeriyor (PDF/A-3). Ekler sayfalarda görünmez ama imzanın kapsamındadır; "
       "ekleri açmadan önce dikkatli olun."},
      {w::EmbeddedFilesAfterSigning{},
       "Belgeye bu imzadan sonra gömülü dosya eklenmiş; ek bu imzanın kapsamında değildir. Ekleri açmadan önce "
       "dikkatli olun."},
      {w::ContentNotInspected{},
       "İmzalanan dosyanın yapısı okunamadığı için makro ve gömülü dosya denetimi yapılamadı."},
  };
  for (const auto& [warning, text] : cases) EXPECT_EQ(v::verify_warning_text(warning), text);
  // Codes identify the warning type and do not depend on its payload, so a default-constructed
  // WeakRsaKey is enough to get one.
  EXPECT_EQ(v::verify_warning_code(w::EmbeddedFilesAfterSigning{}), "EMBEDDED_FILES_AFTER_SIGNING");
  EXPECT_EQ(v::verify_warning_code(w::WeakRsaKey{}), "WEAK_RSA_KEY");
  EXPECT_EQ(v::file_kind_display_name(v::FileKind::Unknown), "tanınmayan biçim");
}

// The joining rule depends on how the existing note ends. A full stop is followed by a space,
// anything else by a semicolon and a space, and an absent or empty note adds no separator.
TEST(ReportNotes, AppendingSentences) {
  EXPECT_EQ(v::note_append(std::nullopt, "A."), "A.");
  EXPECT_EQ(v::note_append(std::string(), "A."), "A.");
  EXPECT_EQ(v::note_append("Bir.", "İki"), "Bir. İki");
  EXPECT_EQ(v::note_append("Bir", "İki"), "Bir; İki");
  // The sentence is found in the middle of the note, not just at its end, so nothing is added.
  EXPECT_EQ(v::note_append_once("Bir. İki. Üç", "İki."), "Bir. İki. Üç");
  EXPECT_EQ(v::note_append_once("Bir.", "İki."), "Bir. İki.");

  // With no earlier note, a missing fresh response does not produce a note by itself.
  EXPECT_EQ(v::tsa_revocation_text(std::nullopt, {.no_fresh_response = true}), std::nullopt);
  // Sentences are added in a fixed order: revoked, unchecked, no fresh response. "X" has no full
  // stop, so the first is joined with a semicolon, and the others follow a full stop and take a
  // space.
  const auto all = v::tsa_revocation_text("X", {.revoked = true, .suspended = false, .unchecked = true,
                                                .no_fresh_response = true});
  ASSERT_TRUE(all);
  EXPECT_EQ(*all,
            "X; Zaman damgası hizmet sağlayıcısının sertifikası (veya zincirindeki bir üst sertifika) iptal edilmiş; "
            "zaman damgası imzalama zamanı kanıtı olarak dikkate alınmadı. Zaman damgası hizmet sağlayıcısının "
            "sertifika iptal durumu denetlenemediği için zaman damgası imzalama zamanı kanıtı olarak dikkate "
            "alınmadı. Zaman damgası hizmet sağlayıcısının sertifika iptal durumu için geçerli ve güncel bir yanıt "
            "alınamadı; daha sonra yeniden doğrulayabilirsiniz.");
  // Feeding the result back with the same flag changes nothing, so the function can be applied
  // again to a note that already has the sentence.
  EXPECT_EQ(v::tsa_revocation_text(all, {.revoked = true}), all);
}

// Several chain codes share one text, so the text cannot be mapped back to a code. An absent code
// is treated like a missing issuer.
TEST(ReportNotes, AllChainCodesHaveTheirText) {
  const std::string root = "İmzalayanın kök sertifikası güvenilen listede yok";
  const std::string link = "Güven zinciri kurulamadı: zincirdeki bir sertifikanın imzası doğrulanamadı";
  const std::string ca = "Güven zinciri kurulamadı: zincirdeki bir sertifika, sertifika imzalamaya yetkili değil";
  const std::string use = "Güven zinciri kurulamadı: sertifikanın kullanım amacı bu işlem için uygun değil";
  // PathTooLong and PathLenExceeded look alike but belong to different groups: the first reads as
  // an unlisted root, the second as a certificate not entitled to sign others. A link that could
  // not be checked and one proven wrong read the same.
  const std::vector<std::pair<std::optional<CC>, std::string>> cases = {
      {std::nullopt, root},
      {CC::NoIssuerFound, root},
      {CC::SelfSignedNotAnchor, root},
      {CC::PathTooLong, root},
      {CC::LinkUnverifiable, link},
      {CC::LinkDisproven, link},
      {CC::IssuerNotCa, ca},
      {CC::PathLenExceeded, ca},
      {CC::IssuerOutOfValidity, "Güven zinciri kurulamadı: zincirdeki bir ara sertifika geçerlilik süresi dışında"},
      {CC::UnhandledCriticalExtension, "Güven zinciri kurulamadı: sertifikada tanınmayan kritik bir uzantı var"},
      {CC::LeafKeyUsageNotSigning, use},
      {CC::LeafExtKeyUsageNotPermitted, use},
      {CC::DistrustedCertificate,
       "Güven zinciri kurulamadı: zincirdeki bir sertifika bu uygulamanın güven listesinden çıkarılmış"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(v::chain_failure_text(code), text);
}

TEST(ReportNotes, IntermediateRevocationPicksTheWorst) {
  using RS = v::RevocationStatus;
  auto entry = [](RS s) { v::RevocationEntry e; e.status = s; e.subject_cn = "Ara\u202eSM"; return e; };
  const std::int64_t poe = 1000;
  struct Case {
    std::vector<v::RevocationEntry> entries;
    bool has_poe;
    std::optional<std::size_t> worst;
    v::SubIndication sub;
  };
  // An invalidity date of 2000 lies after the proof time of 1000, so this entry does no harm while
  // a proof exists. With 500 the certificate was already invalid at the proof time, and the entry
  // counts even though has_poe is true.
  auto after = entry(RS::RevokedAfterPoe);
  after.invalidity_date = 2000;
  auto after_early = after;
  after_early.invalidity_date = 500;
  auto unknown_unchecked = entry(RS::Unknown);
  unknown_unchecked.unknown_as_unchecked = true;
  // Severity decides before position: Revoked at index 1 beats OnHold at index 0. On a tie the
  // first entry wins, as with two Unknown ones. Good and NotChecked are never picked here. The
  // flagged Unknown at index 0 gives way to OnHold at index 1.
  const std::vector<Case> cases = {
      {{entry(RS::Good), entry(RS::NotChecked)}, true, std::nullopt, v::SubIndication::None},
      {{entry(RS::OnHold), entry(RS::Revoked)}, true, 1, v::SubIndication::RevokedCaNoPoe},
      {{entry(RS::Unknown), entry(RS::Unknown)}, true, 0, v::SubIndication::NoPoe},
      {{unknown_unchecked, entry(RS::OnHold)}, true, 1, v::SubIndication::NoPoe},
      {{after}, true, std::nullopt, v::SubIndication::None},
      {{after}, false, 0, v::SubIndication::RevokedCaNoPoe},
      {{after_early}, true, 0, v::SubIndication::RevokedCaNoPoe},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(v::ca_revocation_worst(cases[i].entries, poe, cases[i].has_poe), cases[i].worst) << i;
    const auto text = v::revocation_ca_text(cases[i].entries, poe, cases[i].has_poe);
    // ca_revocation_worst and revocation_ca_text must agree: a note exists exactly when a worst
    // entry does. The optional is asserted before it is read, since dereferencing an empty one is
    // undefined.
    EXPECT_EQ(text.note.has_value(), cases[i].worst.has_value()) << i;
    if (text.note) {
      EXPECT_EQ(text.note->sub_indication, cases[i].sub) << i;
      ASSERT_TRUE(text.ca_revocation);
      EXPECT_EQ(text.ca_revocation->status, cases[i].entries[*cases[i].worst].status);
      EXPECT_EQ(text.ca_revocation->subject_cn, "AraSM");  // the direction override is dropped
    }
  }
  EXPECT_EQ(v::revocation_ca_text({entry(RS::OnHold), entry(RS::Revoked)}, poe, true).note->text,
            "Zincirdeki bir ara sertifika iptal edilmiş; imzanın bu iptalden önce var olduğu kanıtlanamadı.");
}

// Follows a signer's revocation through three steps: comparing it with the timestamp, turning
// status and proof into a result, then merging in the note about the chain.
TEST(ReportNotes, RevocationOutcomeRows) {
  using RS = v::RevocationStatus;
  using I = v::Indication;
  using S = v::SubIndication;
  v::TimestampProofSummary summary;
  summary.outcome = v::TimestampProofSummary::Outcome::Chosen;
  // genTime 2024-03-05 11:07:09 UTC; revoked 2024-01-01 00:30:00 UTC.
  summary.chosen = v::PendingTsaCheck{"Test TSA", 1709636829, 1709636829};
  summary.latest_gen_time = 1709636829;
  summary.latest_earliest = 1709636829;
  v::RevocationEntry signer;
  signer.status = RS::Revoked;
  signer.revocation_time = 1704069000;
  // The timestamp is from March and the revocation from January, so the signature is reported as
  // made after revocation. Both times are shown three hours ahead of UTC, so 11:07:09 becomes
  // 14:07:09.
  const auto after = v::revoked_after_signing_text(summary, signer, 1709636829, false);
  ASSERT_TRUE(std::holds_alternative<std::string>(after));
  EXPECT_EQ(std::get<std::string>(after),
            "Sertifika iptal edilmiş. Zozo iptalden sonra oluşturulmuş: imzanın içinde yer alan içerik zaman damgası "
            "(05.03.2024 14:07:09, Test TSA) iptal tarihinden (01.01.2024 03:30:00) sonraya aittir. Saatler Türkiye "
            "saatidir. Bu, teknik doğrulama sonucudur; imzanın hukuki değerlendirmesini yapmaz.");
  // The last argument being true suppresses the finding for otherwise identical input. Having no
  // timestamp summary also yields nothing.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(v::revoked_after_signing_text(summary, signer, 1709636829, true)));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(v::revoked_after_signing_text(std::nullopt, signer, 0, false)));
  v::RevocationEntry after_poe;
  after_poe.status = RS::RevokedAfterPoe;
  // This is one second before the timestamp's 1709636829. The status claims revocation came after
  // the proof while the date says before, so the answer is a conflict instead of a text.
  after_poe.first_date = 1709636828;
  const auto conflict = v::revoked_after_signing_text(summary, after_poe, 0, false);
  EXPECT_TRUE(std::holds_alternative<v::RevocationConflict>(conflict));

  struct Case {
    RS status;
    std::uint8_t proof;
    bool ignored;
    v::RevokedAfterSigning after;
    I ind;
    S sub;
    bool conflict;
  };
  // A plain Revoked status is Indeterminate, and becomes TotalFailed only when the after-signing
  // text is present. RevokedAfterPoe passes with proof 1, but not with proof 0 or when a conflict
  // is handed in. Unknown and OnHold stay Indeterminate even with proof 2. NotChecked passes here
  // with the ignored flag set.
  const std::vector<Case> cases = {
      {RS::Revoked, 2, false, after, I::TotalFailed, S::Revoked, false},
      {RS::Revoked, 2, false, {}, I::Indeterminate, S::RevokedNoPoe, false},
      {RS::Revoked, 0, false, {}, I::Indeterminate, S::RevokedNoPoe, false},
      {RS::RevokedAfterPoe, 1, false, conflict, I::Indeterminate, S::RevokedNoPoe, true},
      {RS::RevokedAfterPoe, 1, false, {}, I::TotalPassed, S::None, false},
      {RS::RevokedAfterPoe, 0, false, {}, I::Indeterminate, S::RevokedNoPoe, false},
      {RS::Good, 0, false, {}, I::TotalPassed, S::None, false},
      {RS::Unknown, 2, false, {}, I::Indeterminate, S::NoPoe, false},
      {RS::OnHold, 2, false, {}, I::Indeterminate, S::NoPoe, false},
      {RS::NotChecked, 0, true, {}, I::TotalPassed, S::None, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto out = v::revocation_outcome_text(cases[i].status, cases[i].proof, cases[i].ignored, cases[i].after);
    EXPECT_EQ(out.result.indication, cases[i].ind) << i;
    EXPECT_EQ(out.result.sub_indication, cases[i].sub) << i;
    EXPECT_EQ(out.time_conflict, cases[i].conflict) << i;
    // A note is required even for passing rows, so a non-empty note does not signal failure.
    EXPECT_TRUE(out.result.note && !out.result.note->empty()) << i;
  }
  EXPECT_EQ(v::revocation_outcome_text(RS::Revoked, 1, false, {}).result.note,
            "Sertifika iptal edilmiş. İmzanın iptalden önce var olduğu kanıtlanamadı: en erken zaman kanıtı, imzadan "
            "sonra belgeye eklenen ve iptal tarihinden sonraya ait bir zaman damgasıdır.");
  // Without a proof, RevokedAfterPoe has nothing to support its claim and reads exactly like
  // Revoked.
  EXPECT_EQ(v::revocation_outcome_text(RS::RevokedAfterPoe, 0, false, {}).result.note,
            v::revocation_outcome_text(RS::Revoked, 0, false, {}).result.note);

  const v::ChainNote chain{S::NoPoe, "Zincir."};
  // A passing result is downgraded: it takes the chain's sub-indication and its old note is
  // dropped. The extras are joined by plain spaces, unlike note_append, which would put a
  // semicolon after "Ek1".
  const auto passed = v::revocation_reason_note({I::TotalPassed, S::None, "Eski"}, chain, {"Ek1", "Ek2"});
  EXPECT_EQ(passed.indication, I::Indeterminate);
  EXPECT_EQ(passed.sub_indication, S::NoPoe);
  EXPECT_EQ(passed.note, "Zincir. Ek1 Ek2");
  // A result that is already Indeterminate keeps its own sub-indication and note, and the chain's
  // sentence is appended. TotalFailed is left alone because the chain could not make it worse, and
  // without a chain note nothing changes.
  const auto indet = v::revocation_reason_note({I::Indeterminate, S::RevokedNoPoe, "Eski"}, chain, {});
  EXPECT_EQ(indet.sub_indication, S::RevokedNoPoe);
  EXPECT_EQ(indet.note, "Eski; Zincir.");
  EXPECT_EQ(v::revocation_reason_note({I::TotalFailed, S::Revoked, "Eski"}, chain, {}).note, "Eski");
  EXPECT_EQ(v::revocation_reason_note({I::TotalPassed, S::None, "Eski"}, std::nullopt, {}).note, "Eski");
}

TEST(ReportNotes, VerdictsSerialsAndTurkeyTime) {
  // An absent verdict is neutral on either side. The order from best to worst is Gecerli,
  // Dogrulanamadi, Gecersiz.
  EXPECT_EQ(v::worse_verdict(std::nullopt, V::Gecerli), V::Gecerli);
  EXPECT_EQ(v::worse_verdict(V::Dogrulanamadi, std::nullopt), V::Dogrulanamadi);
  EXPECT_EQ(v::worse_verdict(V::Dogrulanamadi, V::Gecerli), V::Dogrulanamadi);
  EXPECT_EQ(v::worse_verdict(V::Dogrulanamadi, V::Gecersiz), V::Gecersiz);

  // Surrounding whitespace is trimmed first, then the first two and last two characters are kept.
  // Serials of up to four characters are masked completely, since keeping both ends would reveal
  // them. The length is preserved: 32 characters give 28 stars.
  const std::vector<std::pair<std::string, std::string>> serials = {
      {"abcd", "****"}, {"0a1b2c", "0a**2c"}, {"  0a1b2c \t", "0a**2c"}, {"", ""}, {"abcde", "ab*de"},
      {"0123456789abcdef0123456789abcdef", "01" + std::string(28, '*') + "ef"}};
  for (const auto& [in, out] : serials) EXPECT_EQ(v::mask_serial(in), out) << in;

  // Three hours are added to UTC, which can change the date: 21:15 on 31 December becomes 00:15 on
  // 1 January. The time -10801 lands one second before 1970, so negative values must round down.
  // Results past year 9999 are empty, and the limit has to be checked before adding the offset,
  // because INT64_MAX plus 10800 would overflow.
  const std::vector<std::pair<std::int64_t, std::string>> times = {
      {1704069000, "01.01.2024 03:30:00"},
      {1704057300, "01.01.2024 00:15:00"},
      {0, "01.01.1970 03:00:00"},
      {-10800 - 1, "31.12.1969 23:59:59"},
      {253402289999LL, "31.12.9999 23:59:59"},  // 9999-12-31 20:59:59 UTC
      {253402290000LL, ""},
      {INT64_MAX, ""},
      {INT64_MIN, ""},
  };
  for (const auto& [t, text] : times) EXPECT_EQ(v::turkey_time_text(t), text) << t;
}

}  // namespace
