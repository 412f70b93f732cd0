/*
 * Carries one mobile signature from the request to the finished PDF. Local checks come first, then
 * the server names the certificate, the revision is prepared for it, and the digest of its signed
 * attributes goes to the phone. The certificate and signature that come back must fit that
 * prepared revision and pass the key, qualification, name and revocation checks before the
 * finishing step writes them. The order matters: whatever can be refused early is refused before
 * the phone is asked. The busy flag is held throughout, and the cancel flag is looked at before
 * sending, handed to the wait, and read once more before finishing.
 */
#include "mobil/sign_mobil.h"

#include <openssl/x509.h>

#include <chrono>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "app_dirs/config.h"
#include "app_dirs/data_dir.h"
#include "app_dirs/digest.h"
#include "app_dirs/mapped_input.h"
#include "appearance/stamp_text.h"
#include "audit/audit_log.h"
#include "audit/role_check.h"
#include "auth/account_key.h"
#include "auth/session_manager.h"
#include "cms/ess_cert.h"
#include "logging/log.h"
#include "mobil/client/name_match.h"
#include "mobil/progress.h"
#include "pades/cert_info.h"
#include "pades/cms_build.h"
#include "pades/mapped_sign.h"
#include "pades/prepare.h"
#include "runtime/runtime.h"
#include "sign/appearance_inputs.h"
#include "sign/failure_texts.h"
#include "sign/opened_document.h"
#include "sign/presign_gate.h"
#include "sign/signature_stamp.h"
#include "telemetry/telemetry.h"
#include "templates/tr_time.h"
#include "text/white_space.h"
#include "trust/anchors.h"
#include "trust/qc_classify.h"
#include "trust/signature_chain.h"
#include "trust_store/extra_roots.h"
#include "x509/cert_readers.h"
#include "x509/sig_alg.h"

namespace dravik_zozo_derez::mobil {
namespace {

namespace core = dravik_qes_core;
namespace pades = dravik_qes_core::pades;
using Outcome = std::expected<sign::SignPdfResult, std::string>;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kDisabledText = "Mobil imza bu sürümde kullanılamıyor.";
constexpr const char* kBusyText = "Devam eden bir mobil imza işlemi var. Önce onu tamamlayın ya da vazgeçin.";
constexpr const char* kNoKeyText = "Oturumunuz sona erdi. Lütfen yeniden giriş yapın.";
constexpr const char* kPreflightIncompleteText = "Belge okunamadı. Lütfen tekrar deneyin.";
constexpr const char* kNameMissingText =
    "Hesabınızda ad bilgisi yok. Mobil Zozo için hesabınızdaki adı sertifikanızdaki adla aynı olacak şekilde girip "
    "tekrar deneyin.";
constexpr const char* kIssuerUnknownText =
    "Hattınızın sertifikasını veren kurum bu uygulamada tanınmıyor. Kart ile imzalayın ya da uygulamayı güncelleyin.";
constexpr const char* kNotNesText =
    "Mobil imza sertifikanız nitelikli imza sertifikası olarak tanınmadı. Belge imzalanmadı. Sertifikanızı aldığınız "
    "elektronik sertifika hizmet sağlayıcısına başvurun.";
constexpr const char* kNameMismatchText =
    "Hesabınızdaki ad, mobil imza sertifikanızdaki adla aynı değil. Belge oluşturulmadı; telefonunuzda verdiğiniz "
    "onay bu belgeye uygulanmadı. Hesabınızdaki adı sertifikanızdaki adla aynı olacak şekilde güncelleyip tekrar "
    "deneyin.";
constexpr const char* kRevocationUnverifiedText =
    "Sertifikanızın iptal durumu doğrulanamadı. Belge oluşturulmadı; telefonunuzda verdiğiniz onay bu belgeye "
    "uygulanmadı. Bağlantınızı kontrol edip tekrar deneyin.";
constexpr const char* kCertUnverifiedDefault = "Sertifika doğrulanamadı.";
constexpr std::chrono::seconds kGateRetryPause{2};
constexpr std::chrono::seconds kGateRetryWindow{45};
// Counts every call to the gate, the first one included.
constexpr int kGateAttempts = 3;

std::string operator_text(MobilOperator op) { return std::string(operator_code(op)); }

// Every record of this command is a sign_pdf record with its own text in `error`.
struct Recorder {
  std::string file;
  // Empty until the role check has run; a refused role is recorded as it was typed.
  std::optional<std::string> role;

  // Milestones are recorded with success true and still carry their code in `error`, so a filled
  // `error` does not by itself mean a failure.
  void audit(const std::string& text, bool success, const std::optional<std::string>& thumbprint = std::nullopt) const {
    core::audit::AuditEvent e{core::audit::AuditAction::SignPdf};
    e.success = success;
    e.error = text;
    e.document = std::filesystem::path(file);
    e.cert_thumbprint = thumbprint;
    e.role = role;
    core::audit::audit_record(e);
  }

  // The failure routine: the record "MOBIL_ZOZO_<code>", the crash-report message, the text as the answer.
  Outcome fail(const MobilZozoError& error, const std::optional<std::string>& thumbprint = std::nullopt) const {
    // The audit text takes the prefix while telemetry gets the bare code: SIG_VERIFY_FAILED is
    // audited as MOBIL_ZOZO_SIG_VERIFY_FAILED.
    audit("MOBIL_ZOZO_" + error.code, false, thumbprint);
    telemetry::report_telemetry_event("mobil_zozo", error.code);
    return std::unexpected(error.message_tr);
  }

  // A refused certificate: its own record and a cert_invalid answer.
  Outcome cert_invalid(const std::string& code, std::string text, const std::string& thumbprint) const {
    audit("CERT_GATE_BLOCK_" + code, false, thumbprint);
    telemetry::report_telemetry_event("presign_gate", code);
    // This is a value of the expected type, not its error, so a caller must look inside the result
    // before treating it as a signed document.
    return sign::SignPdfResult{sign::SignPdfResult::CertInvalid{code, std::move(text)}};
  }
};

std::optional<Bytes> name_der_of_cert_subject(const Bytes& cert) {
  auto parsed = core::x509::parse_certificate(cert);
  if (!parsed) return std::nullopt;
  // With a null pointer i2d_X509_NAME allocates the buffer itself. The bytes are copied into the
  // vector and the buffer must then go back through OPENSSL_free.
  unsigned char* out = nullptr;
  int len = i2d_X509_NAME(X509_get_subject_name(parsed->get()), &out);
  if (len <= 0) return std::nullopt;
  Bytes der(out, out + len);
  OPENSSL_free(out);
  return der;
}

std::int64_t unix_seconds(const core::templates::TrDateTime& t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.instant.time_since_epoch()).count();
}

// The returned certificate is the one the revision was prepared for: the same ESS identifier and key kind.
bool same_certificate(const Bytes& cert, const pades::MappedPreparedForSignerRef& ref) {
  auto ids = core::cms::ess_cert_ids_for_signer(cert);
  if (!ids) return false;
  // The encoded identifiers are compared byte for byte. An identifier or key kind that cannot be
  // derived counts as a different certificate.
  auto der = core::cms::ess_cert_id_v2_der(*ids);
  if (!der || *der != ref.ess_cert_id) return false;
  auto kind = core::x509::cert_key_kind(cert);
  return kind && *kind == ref.mapped.prepared.key_kind;
}

}  // namespace

bool mobile_signing_enabled() {
  auto path = core::app_dirs::config_path();
  // Without a configuration path, or when loading fails, the feature counts as switched off.
  if (!path) return false;
  auto config = core::app_dirs::config_load(*path);
  return config && core::app_dirs::mobil_zozo_enabled(*config);
}

// Looks for a certificate whose subject equals the given issuer name, byte for byte in DER. This
// is a match of names only: no signature is checked here, because the signer's certificate has not
// arrived yet when this is asked.
bool issuer_known(std::span<const std::uint8_t> issuer_der) {
  const unsigned char* p = issuer_der.data();
  X509_NAME* name = d2i_X509_NAME(nullptr, &p, static_cast<long>(issuer_der.size()));
  if (!name) return false;
  unsigned char* out = nullptr;
  int len = i2d_X509_NAME(name, &out);
  X509_NAME_free(name);
  if (len <= 0) return false;
  Bytes wanted(out, out + len);
  OPENSSL_free(out);
  std::vector<core::x509::Der> candidates = core::trust::embedded_tr_roots();
  for (auto* more : {core::trust::embedded_sub_cas, core::trust::embedded_intl_roots_1}) {
    // `auto` makes `list` an object of its own, so moving its elements out leaves the embedded
    // store untouched.
    auto list = more();
    candidates.insert(candidates.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
  }
  auto extra = trust_store::approved_extra_root_ders();
  candidates.insert(candidates.end(), std::make_move_iterator(extra.begin()), std::make_move_iterator(extra.end()));
  for (const auto& c : candidates) {
    // A candidate that does not parse is passed over and the search goes on.
    auto subject = name_der_of_cert_subject(c);
    if (subject && *subject == wanted) return true;
  }
  return false;
}

// `s` is held by reference across every suspension, so its owner must keep it alive until the
// coroutine ends, while the request lives in the coroutine frame.
asio::awaitable<Outcome> sign_pdf_mobil(MobilSignServices& s, sign::SignPdfMobilRequest req) {
  // 2.
  if (!s.enabled || !s.enabled()) co_return std::unexpected(std::string(kDisabledText));
  // 3: one at a time; from here on busy is released however the command ends.
  if (s.control->busy.exchange(true)) co_return std::unexpected(std::string(kBusyText));
  // Made only after the exchange found the flag clear. A refused call returns before this line,
  // since its destructor would otherwise release the flag of the signature that is still running.
  BusyRelease release(s.control);
  // Clears a cancel left over from an earlier run. It stands after the busy check so that a
  // refused second call cannot wipe out a cancel meant for the running signature.
  s.control->cancel->exchange(false);
  // 4.
  send_mobil_progress(s.progress, step_started_json(MobilSignStep::DocumentCheck));
  // 5.
  auth::AuthStatus view;
  if (s.finish.session) view = co_await s.finish.session->session_snapshot();
  if (auto text = sign::login_required_message(view.logged_in)) co_return std::unexpected(*text);
  // 6.
  std::optional<std::string> expected_key = co_await s.keys->current_key();
  // The key is kept for the whole run: the guard receives it, and it is compared with the current
  // key again just before finishing.
  if (!expected_key) co_return std::unexpected(std::string(kNoKeyText));
  // 7.
  auto op = operator_from_code(req.operator_name);
  if (!op) co_return std::unexpected(mobile_error_message("MOBIL_ZOZO_DISABLED").message_tr);
  // 8.
  if (!req.notice_accepted) co_return std::unexpected(mobile_error_message("CONSENT_REQUIRED").message_tr);
  // 9.
  auto level = sign::parse_pades_level(req.level);
  if (!level) co_return std::unexpected(level.error());
  // Preparation only needs to know whether there is a timestamp, while the finishing step later
  // gets the level itself.
  const bool timestamped = *level > 0;
  // 10.
  Recorder rec{req.pdf_path, std::nullopt};
  auto role = core::audit::role_name_check(req.field.role, req.shown_reason);
  if (!role) {
    rec.role = req.field.role;
    rec.audit(role.error().code, false);
    co_return std::unexpected(role.error().message_tr);
  }
  rec.role = *role;
  // The checked role replaces the typed one in the placement too, so the preflight, the
  // preparation, the records and the finishing step all work with the same text.
  req.field.role = *role;
  // 11: mapped, never copied into the heap; the same mapping is prepared and copied into the signed file.
  auto opened = core::app_dirs::MappedInput::open(std::filesystem::path(req.pdf_path));
  if (!opened) co_return std::unexpected(sign::file_open_error_message(opened.error()));
  // Shared, so that a job on the blocking pool holds the mapping by its own reference and does not
  // depend on this frame.
  auto source = std::make_shared<core::app_dirs::MappedInput>(std::move(*opened));
  // 12, 13: the hash and the preflight read the mapping on the blocking pool.
  {
    struct Checked {
      std::optional<std::string> changed;
      std::optional<sign::DocumentRefusal> refusal;
    };
    auto job = [source, placement = req.field, expected = req.expected_sha256]() {
      Checked c;
      c.changed = sign::document_changed_check(source->bytes(), expected);
      // The preflight runs only when the hash still fits; a changed file is reported as changed,
      // whatever else may be wrong with it.
      if (!c.changed) c.refusal = sign::pdf_rejection_message(source->bytes(), placement);
      return c;
    };
    auto checked = co_await runtime::spawn_blocking(*s.finish.rt, std::move(job));
    // The job itself gave no result, which says nothing about the document, so no audit record is
    // written.
    if (!checked) co_return std::unexpected(std::string(kPreflightIncompleteText));
    if (checked->changed) {
      rec.audit("DOCUMENT_CHANGED", false);
      co_return std::unexpected(*checked->changed);
    }
    if (checked->refusal) {
      rec.audit(checked->refusal->code, false);
      co_return std::unexpected(checked->refusal->message);
    }
  }
  // 14.
  const std::string account_name(core::text::trim_white_space(view.display_name));
  // A name made only of white space is empty after trimming. The check stands before the client is
  // made, because this name is needed for the stamp and for the later comparison with the
  // certificate.
  if (account_name.empty()) co_return rec.fail(MobilZozoError{"ACCOUNT_NAME_MISSING", kNameMissingText});
  // 15, 16.
  send_mobil_progress(s.progress, step_started_json(MobilSignStep::OperatorQuery));
  auto client = s.make_api();
  if (!client) co_return rec.fail(client.error());
  // The client moves into the guard, so preparing, signing, waiting and abandoning all pass
  // through it.
  MobilAccountGuard guard(std::move(*client), *expected_key, s.keys);
  // 17.
  MobilResult<MobilPrepared> prepared = co_await guard.prepare(*op);
  if (!prepared) co_return rec.fail(prepared.error());
  // 18: nothing goes to the phone for an issuer this program cannot check.
  if (!issuer_known(prepared->issuer_dn_der)) {
    co_return rec.fail(MobilZozoError{"ISSUER_UNKNOWN", kIssuerUnknownText});
  }
  // 19.
  auto now = core::templates::now_tr();
  // One reading of the clock feeds both the signing time and the visible stamp, so the two cannot
  // differ.
  pades::SigningTime signing_time{now.year, static_cast<int>(now.month), static_cast<int>(now.day),
                                  static_cast<int>(now.hour), static_cast<int>(now.minute),
                                  static_cast<int>(now.second), 3, 0, 0};
  // 20: the certificate itself arrives only after the phone signed, so the account name is the signer name.
  std::string issuer_text = pades::cert_subject_text(prepared->issuer_dn_der).value_or("");
  // An issuer name that cannot be turned into text leaves the issuer empty and does not stop the
  // signature.
  core::appearance::SignerNames names = core::appearance::signer_issuer_cn("", issuer_text);
  names.subject_name = account_name;
  core::appearance::StampTime stamp{signing_time.year, signing_time.month, signing_time.day, signing_time.hour,
                                    signing_time.minute, signing_time.second, 3, 0, 0};
  // The mobile road keeps the note as the stamp text gives it: no certificate is known before the phone signs.
  auto appearance = sign::signature_stamp(req.appearance, names, stamp, sign::signature_image(req.appearance), true);
  // 21.
  if (core::appearance::appearance_is_visible(appearance) && req.field.geom.rotate % 360 != 0) {
    // Only a record, not a refusal. The remainder makes a full turn count as upright: 360 gives 0
    // and no record, while 450 is written as ROTATED_PAGE_VISIBLE_90.
    rec.audit(fmt::format("ROTATED_PAGE_VISIBLE_{}", req.field.geom.rotate % 360), true);
  }
  // 22.
  pades::SignerReference signer;
  signer.issuer_der = prepared->issuer_dn_der;
  signer.serial = prepared->serial;
  signer.cert_sha256 = prepared->cert_hash;
  // The key kind has to be fixed before the certificate is seen; same_certificate later compares
  // the returned certificate's kind with that of the prepared revision.
  signer.key_kind = pades::KeyKind::Rsa;
  auto prepare_job = [source, placement = req.field, appearance, signer, signing_time, timestamped]() {
    // The mapping is moved out of the shared object, which is sound only because the preflight job
    // has already been awaited and nothing reads `source` afterwards.
    return pades::pades_prepare_mapped_for_signer_ref(std::move(*source), placement, appearance, signer,
                                                      signing_time, timestamped);
  };
  // Drops this frame's reference, so the preparation job alone carries the mapping from here on.
  source.reset();
  auto prepare_outcome = co_await runtime::spawn_blocking(*s.finish.rt, std::move(prepare_job));
  if (!prepare_outcome || !*prepare_outcome) {
    // The outer layer fails when the task gave no result, the inner one when preparation refused.
    // `err` is null only in the first case, hence the tests below.
    const pades::MappedSignError* err = prepare_outcome ? &prepare_outcome->error() : nullptr;
    if (err && err->kind == pades::MappedSignError::Kind::DocumentChanged) {
      rec.audit("DOCUMENT_CHANGED", false);
      co_return std::unexpected(std::string(pades::kDocumentChangedText));
    }
    rec.audit("MOBIL_ZOZO_TBS_PREPARE_FAILED", false);
    if (err && err->kind == pades::MappedSignError::Kind::Engine && err->engine) {
      co_return std::unexpected(sign::sign_error_message(*err->engine));
    }
    // Engine errors have returned already. What is left is logged, then answered with the
    // file-open text for unreadable input or a general PDF error for the rest.
    core::logging::warn(kCommandLogTarget, "sign_pdf_mobil: {}", err ? err->display() : std::string("prepare task ended"));
    co_return std::unexpected(err && err->kind == pades::MappedSignError::Kind::InputUnreadable
                                  ? sign::file_open_error_message(err->io)
                                  : sign::sign_error_message(pades::PadesError::pdf("prepare task ended")));
  }
  auto revision = std::make_shared<pades::MappedPreparedForSignerRef>(std::move(**prepare_outcome));
  const pades::PreparedPdf& prepared_pdf = revision->mapped.prepared;
  // 23.
  Bytes digest_bytes = core::x509::digest_for_key_kind(prepared_pdf.key_kind, prepared_pdf.signed_attrs);
  // The sign call takes exactly 32 bytes, so a 48-byte digest, for instance, ends here and is
  // never cut to fit.
  if (digest_bytes.size() != 32) co_return rec.fail(mobile_error_message("ALG_UNSUPPORTED"));
  std::array<std::uint8_t, 32> digest{};
  std::copy(digest_bytes.begin(), digest_bytes.end(), digest.begin());
  // 24, 25.
  const std::string fingerprint = digest_fingerprint(digest);
  send_mobil_progress(s.progress, step_started_json(MobilSignStep::SendingRequest));
  send_mobil_progress(s.progress, digest_ready_json(fingerprint));
  // A cancel made so far stops the signature before anything reaches the phone.
  if (s.control->cancel->load()) co_return rec.fail(abandoned_error());
  // 26.
  MobilResult<MobilSignStarted> started = co_await guard.sign(prepared->prepare_token, digest);
  // No abandon follows, because a start that failed gives no session id to abandon.
  if (!started) co_return rec.fail(unconfirmed_sign_error(started.error()));
  // 27, 28.
  rec.audit("MOBIL_ZOZO_REQUESTED_" + operator_text(*op), true);
  // The request is audited before the wait begins, so its record stands even if the wait then
  // fails.
  send_mobil_progress(s.progress, step_started_json(MobilSignStep::AwaitingPhone));
  send_mobil_progress(s.progress, awaiting_phone_json(fingerprint, started->short_id,
                                                      static_cast<std::uint64_t>(kWaitDeadline.count())));
  // 29: one abandon, after a wait that ended ABANDONED or TIMEOUT, before the record.
  MobilResult<MobilSigned> material = co_await approval_wait(guard, started->session_id, s.control->cancel, *s.clock);
  if (!material) {
    // The outcome of the abandon is not looked at; the answer and the record keep the error that
    // ended the wait.
    if (wait_end_needs_abandon(material.error())) co_await guard.abandon(started->session_id);
    co_return rec.fail(material.error());
  }
  // 30, 31.
  send_mobil_progress(s.progress, step_started_json(MobilSignStep::CertCheck));
  // A reference into `material`, which therefore has to stay in place until the end; only its
  // signature is moved out, in the last statement.
  const Bytes& cert = material->certificate;
  // The signed attributes were built for one particular certificate, so another one cannot be put
  // in its place. This failure and the next are recorded without a thumbprint.
  if (!same_certificate(cert, *revision)) co_return rec.fail(mobile_error_message("CERT_MISMATCH"));
  // 32.
  if (!pades::signer_cert_info(prepared_pdf.signed_attrs, cert, prepared_pdf.key_kind, material->signature)) {
    co_return rec.fail(mobile_error_message("SIG_VERIFY_FAILED"));
  }
  // 33.
  const std::string thumbprint = core::app_dirs::sha256_hex(std::span<const std::uint8_t>(cert));
  // 34.
  auto bits = pades::signature_algorithm_oid(cert);
  using KB = core::x509::RsaKeyBits::Kind;
  // An RSA key whose size is not given counts as 0 bits and is refused like a 1024-bit one; 2048
  // passes, and a key that is not RSA skips the test.
  const std::uint32_t rsa_bits = bits.kind == KB::Bits ? bits.bits : 0;
  if (bits.kind != KB::NotRsa && rsa_bits < 2048) {
    co_return rec.cert_invalid("WEAK_KEY", sign::rsa_key_size_message(rsa_bits), thumbprint);
  }
  // 35.
  if (auto reason = core::trust::qc_classify(cert, false)) {
    core::logging::info(kCommandLogTarget, "sign_pdf_mobil: certificate is not a NES ({})",
                        core::trust::exclusion_kind_name(*reason));
    co_return rec.cert_invalid("CERT_NOT_NES", kNotNesText, thumbprint);
  }
  // 36.
  auto common_name = cert_name_matches(account_name, cert);
  // The certificate's own spelling is kept in `common_name` and later becomes the signer name of
  // the finished file, not the spelling of the account.
  if (!common_name) co_return rec.fail(MobilZozoError{"NAME_MISMATCH", kNameMismatchText}, thumbprint);
  // 37.
  // Only the server's certificates that chain by signature from the signer's: any other would go into the signed
  // file and its validation data unchecked.
  std::vector<core::x509::Der> chain_list = core::trust::chain_by_signature(cert, material->chain);
  // 38: at most three gate answers, 2 s apart, while the next would start within 45 s of the first.
  const WaitClock::time_point gate_start = s.clock->now();
  int attempt = 1;
  sign::GateOutcome gate;
  for (;;) {
    // The input is rebuilt on each round because it is moved into the check, and so that each
    // attempt is judged at the current time.
    sign::GateInput input{cert, chain_list, unix_seconds(core::templates::now_tr())};
    gate = co_await sign::presign_gate_check(*s.finish.rt, std::move(input), s.finish.api_origin);
    // Only an unverifiable status is tried again; any other verdict is final at once. With an
    // answer 42 s after the start, 42 + 2 is below 45 and another attempt follows; at 43 s the sum
    // reaches 45 and the loop ends.
    const bool retry = sign::gate_status(gate) == sign::GateStatus::Unverifiable && !gate.gate_disabled &&
                       attempt < kGateAttempts && s.clock->now() - gate_start + kGateRetryPause < kGateRetryWindow;
    if (!retry) break;
    ++attempt;
    co_await s.clock->sleep(kGateRetryPause);
  }
  const sign::GateStatus status = sign::gate_status(gate);
  // A disabled gate is treated like one that could not verify: without a verdict on revocation the
  // document is not made.
  if (gate.gate_disabled || status == sign::GateStatus::Unverifiable) {
    co_return rec.fail(MobilZozoError{"REVOCATION_UNVERIFIED", kRevocationUnverifiedText}, thumbprint);
  }
  // Every status left other than Verified is a verdict on the certificate, so the answer is
  // cert_invalid and not an error.
  if (status != sign::GateStatus::Verified) {
    std::string code(sign::gate_status_code(status));
    std::string text = sign::cert_status_message(gate.cert_status, gate.network).value_or(kCertUnverifiedDefault);
    co_return rec.cert_invalid(code, std::move(text), thumbprint);
  }
  // A verified certificate may still bring a notice, which travels with the finishing input and
  // does not stop the signature.
  std::optional<std::string> gate_warning = sign::added_root_notice(sign::revocation_unverified_notice(gate), gate);
  // 39.
  rec.audit("MOBIL_ZOZO_SIGNATURE_RECEIVED_" + operator_text(*op), true, thumbprint);
  // 40: directly, not through the guard.
  std::optional<std::string> key_now = co_await s.keys->current_key();
  // A missing key counts as a change just as a different one does, so a sign-out or a switch of
  // account during the wait ends the signature here.
  if (!key_now || *key_now != *expected_key) co_return rec.fail(account_changed_error(), thumbprint);
  // 41, 42: the last look at cancel; the server session has ended, so no abandon.
  if (s.control->cancel->load()) co_return rec.fail(abandoned_error(), thumbprint);
  // Sent after the last read of the cancel flag in this function; sent any earlier, it would
  // announce the close while a cancel could still take effect.
  send_mobil_progress(s.progress, cancel_closed_json());
  // 43.
  sign::FinishInput finish;
  finish.pdf_path = req.pdf_path;
  finish.level = *level;
  finish.timestamp_source = req.timestamp_source;
  finish.archive_tsa_url = req.archive_tsa_url;
  finish.thumbprint = thumbprint;
  // Copied, not moved, because the prepared revision needs the same certificate and chain below.
  finish.signer_cert = cert;
  finish.chain = chain_list;
  finish.role = rec.role;
  finish.gate_warning = std::move(gate_warning);
  finish.signer_name = *common_name;
  // The revision lies over the mapping made at the start: the finishing step copies the source from it and
  // refuses a source changed since.
  auto ready = std::shared_ptr<pades::MappedPrepared>(revision, &revision->mapped);
  // `ready` points at the mapped part but shares ownership of the whole revision, so the revision
  // lives as long as the finishing step holds it. The certificate can be filled in only now, as
  // preparation had just its reference.
  ready->prepared.signer_cert = cert;
  // The list leads with the signer's certificate, which has its own field, so the copy starts at
  // the second element. The list must therefore never be empty.
  ready->prepared.chain.assign(chain_list.begin() + 1, chain_list.end());
  // A copy, so that replacing the progress channel leaves the caller's services as they were.
  sign::SignServices services = s.finish;
  services.progress = finishing_progress(s.progress);
  // Awaited here and not handed back, so that `release` keeps the busy flag set until the
  // finishing step is done.
  co_return co_await sign::sign_finalize(services, std::move(finish), std::move(ready), std::move(material->signature));
}

}  // namespace dravik_zozo_derez::mobil
