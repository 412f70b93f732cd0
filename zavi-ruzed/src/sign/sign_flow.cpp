/*
 * Signs one PDF with a certificate on a card and saves it where the user chooses. sign_pdf_flow
 * checks sign-in, document, certificate and PIN state in a fixed order and gathers the results in
 * one Working record. card_signature then prepares the revision, sends the digest and the PIN to
 * the token worker and verifies the value that returns. sign_finalize adds the timestamp and
 * long-term data, asks for a target and publishes the file. Slow work runs on the blocking pool
 * between awaits. Outcomes the page can act on return as SignPdfResult alternatives, other
 * failures as text.
 */
#include "sign/sign_flow.h"

#include "ipc/save_answer.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "app_dirs/atomic_write.h"
#include "app_dirs/mapped_input.h"
#include "appearance/stamp_text.h"
#include "audit/audit_log.h"
#include "audit/role_check.h"
#include "auth/session_manager.h"
#include "logging/log.h"
#include "pades/finish.h"
#include "pades/mapped_publish.h"
#include "pades/mapped_sign.h"
#include "pades/prepare.h"
#include "runtime/runtime.h"
#include "sign/appearance_inputs.h"
#include "sign/failure_texts.h"
#include "sign/finish_policy.h"
#include "sign/local_records.h"
#include "sign/opened_document.h"
#include "sign/presign_gate.h"
#include "sign/save_failure.h"
#include "sign/signature_stamp.h"
#include "sign/stamp_legal_note.h"
#include "sign/timestamp_stage.h"
#include "sign/token_texts.h"
#include "telemetry/telemetry.h"
#include "templates/tr_time.h"
#include "trust/qc_classify.h"
#include "worker/signature_check.h"
#include "worker/token_worker.h"
#include "x509/public_key_bits.h"
#include "util/utf8.h"
#include "x509/sig_alg.h"

namespace dravik_zozo_derez::sign {
namespace {

namespace core = dravik_qes_core;
namespace audit = dravik_qes_core::audit;
namespace pades = dravik_qes_core::pades;
namespace pk = dravik_qes_core::pkcs11;
namespace wk = dravik_qes_core::worker;
using Outcome = std::expected<SignPdfResult, std::string>;

constexpr const char* kCardChangedText =
    "Seçtiğiniz kart yerinde değil ya da değişmiş. Kart listesini yenileyip yeniden seçin. PIN gönderilmedi.";
constexpr const char* kNotNesText =
    "Seçilen sertifika nitelikli imza sertifikası değil (örneğin kimlik doğrulama sertifikası), bu sertifikayla imza "
    "atılamaz. Kart listesini yenileyip nitelikli imza sertifikanızı seçin. PIN gönderilmedi.";
constexpr const char* kPreflightIncompleteText = "Belge okunamadı. Lütfen tekrar deneyin.";
constexpr const char* kGateDisabledText =
    "E-imzanızın geçerliliği (sertifika zinciri ve iptal durumu) şu an doğrulanamıyor.";
constexpr const char* kUnverifiableDefault = "Sertifikanın iptal durumu doğrulanamadı.";
constexpr const char* kCertInvalidDefault = "Sertifika doğrulanamadı.";
constexpr const char* kDialogClosedText = ipc::kSaveDialogGoneText;
// Only printed in the chronic-block warning. recent_gate_override_count takes no window, so this
// number has to agree with the period that function counts over.
constexpr int kOverrideWindowDays = 7;

// One record of the sign command; fields left out stay empty.
struct SignAudit {
  std::string code;
  // False unless set, so a refusal needs only its code. Events that let signing go on, such as a
  // confirmed override, set it to true and still carry a code.
  bool success = false;
  std::optional<std::string> file;
  std::optional<std::string> thumbprint;
  std::optional<std::string> level;
  std::optional<std::string> role;
  // Replaced only for a failed login, which card_signature records under its own action.
  audit::AuditAction action = audit::AuditAction::SignPdf;
};

void write_audit(const SignAudit& a) {
  audit::AuditEvent e{a.action};
  e.success = a.success;
  if (!a.code.empty()) e.error = a.code;  // a clean success carries no error member
  if (a.file) e.document = std::filesystem::path(*a.file);
  e.cert_thumbprint = a.thumbprint;
  e.pades_level = a.level;
  e.role = a.role;
  audit::audit_record(e);
}

void crash_report(std::string_view category, std::string_view detail) {
  telemetry::report_telemetry_event(category, detail);
}

// The reply of a token-worker request, awaited on the blocking pool so the task holds no runtime thread.
template <class T>
asio::awaitable<wk::WorkerResult<T>> await_reply(runtime::Runtime& rt, wk::PendingReply<T> pending) {
  // Held by shared_ptr so that the closure stays copyable even if the reply itself can only be
  // moved, and so that the reply lives until wait returns.
  auto shared = std::make_shared<wk::PendingReply<T>>(std::move(pending));
  auto job = [shared] { return shared->wait(); };
  auto outcome = co_await runtime::spawn_blocking(rt, std::move(job));
  // An empty outer result means the pool job did not finish. It is reported as a dead worker, so
  // callers have a single error type to handle for both layers.
  if (!outcome) co_return std::unexpected(pk::TokenWorkerError(pk::TokenWorkerError::WorkerDead{}));
  co_return std::move(*outcome);
}

std::int64_t unix_seconds(const core::templates::TrDateTime& t) {
  // The fraction of a second is dropped: 12.9 s becomes 12, since the gate works in whole seconds.
  return std::chrono::duration_cast<std::chrono::seconds>(t.instant.time_since_epoch()).count();
}

// Everything the command has gathered by the time the card is asked.
struct Working {
  // Owned by the record, because the flow suspends many times. The PIN is moved out of it when the
  // card is asked, so a Working can serve one signing attempt only.
  SignPdfRequest request;
  // The source, mapped read-only: read in place and copied by the kernel into the signed file.
  std::shared_ptr<core::app_dirs::MappedInput> input;
  // The name as role_name_check returned it, not the text the request carried.
  std::optional<std::string> role;
  // 0 is a signature without a timestamp, above 0 asks for one, and from 2 the long-term stage
  // runs as well.
  std::uint8_t level = 0;
  pk::CertInfo cert;
  // Every certificate the worker listed, the signer's included. The gate uses them as candidate
  // intermediates and sign_finalize receives them as the chain.
  std::vector<core::x509::Der> token_certs;
  pades::SigningTime signing_time;
  std::optional<std::string> gate_warning;
  // Set only after the user confirmed signing without verification. sign_finalize hands it to
  // fail_closed_decision, where it counts when the timestamp is missing as well.
  bool override_flag = false;
  core::appearance::ResolvedAppearance appearance;
};

asio::awaitable<Outcome> finalize(SignServices& s, Working& w, std::shared_ptr<pades::MappedPrepared> prepared,
                                  std::vector<std::uint8_t> signature) {
  // Copies what the last stage needs out of the card's record. The PIN is not among it: by now it
  // has left the request.
  FinishInput in;
  in.pdf_path = w.request.pdf_path;
  in.level = w.level;
  in.timestamp_waived = w.request.timestamp_waived;
  in.timestamp_source = w.request.timestamp_source;
  in.archive_tsa_url = w.request.archive_tsa_url;
  in.thumbprint = w.cert.thumbprint;
  in.signer_cert = w.cert.der;
  in.chain = w.token_certs;
  in.role = w.role;
  in.gate_warning = w.gate_warning;
  in.override_flag = w.override_flag;
  co_return co_await sign_finalize(s, std::move(in), std::move(prepared), std::move(signature));
}

// Runs after all the checks of sign_pdf_flow and consumes w: the mapping goes into the prepare job
// and the PIN into the sign request. Calling it twice with the same record would dereference an
// empty input. Both s and w are references and have to outlive the coroutine.
asio::awaitable<Outcome> card_signature(SignServices& s, Working& w) {
  const SignPdfRequest& req = w.request;
  const bool timestamped = w.level > 0;
  // 1: the revision.
  pades::PlacementInput placement = req.field;
  // The checked role replaces the one in the request, so that the prepared revision and the audit
  // records name the same role.
  placement.role = w.role;
  // The mapping is moved out of the shared pointer, which is allowed only because the preflight
  // job that shared it has already been awaited. From here the prepared document owns it.
  auto prepare_job = [input = std::move(w.input), placement, appearance = w.appearance, cert = w.cert.der,
                      time = w.signing_time, timestamped]() {
    return pades::pades_prepare_mapped(std::move(*input), placement, appearance, cert, {}, time, timestamped);
  };
  auto prepare_outcome = co_await runtime::spawn_blocking(*s.rt, std::move(prepare_job));
  if (!prepare_outcome) {
    co_return std::unexpected(sign_error_message(pades::PadesError::pdf("prepare task ended")));
  }
  // The outer result told whether the job ran; this inner one tells whether the preparation
  // succeeded. The two are tested in that order because the inner one does not exist when the job
  // failed.
  if (!*prepare_outcome) {
    const pades::MappedSignError& err = prepare_outcome->error();
    if (err.kind == pades::MappedSignError::Kind::DocumentChanged) {
      write_audit({.code = "DOCUMENT_CHANGED", .file = req.pdf_path, .thumbprint = w.cert.thumbprint, .role = w.role});
      co_return std::unexpected(std::string(pades::kDocumentChangedText));
    }
    // Engine errors have a wording of their own. Whatever remains is treated as a file error, with
    // the details in the log and the io cause in the user's text.
    if (err.kind == pades::MappedSignError::Kind::Engine && err.engine) co_return std::unexpected(sign_error_message(*err.engine));
    core::logging::warn(kSignLogTarget, "sign_pdf: {}", err.display());
    co_return std::unexpected(file_open_error_message(err.io));
  }
  // Shared, because the choosing job, the long-term stage and the write job each need it, and a
  // job may still hold it while this coroutine is suspended.
  auto prepared = std::make_shared<pades::MappedPrepared>(std::move(**prepare_outcome));
  // 2, 3.
  send_sign_progress(s.progress, SignStep::PinAndSign);
  // The digest the key's curve signs: SHA-256 for RSA and P-256, SHA-384 for P-384, SHA-512 for P-521.
  std::vector<std::uint8_t> digest =
      core::x509::digest_for_key_kind(prepared->prepared.key_kind, prepared->prepared.signed_attrs);
  // 4: the PIN leaves the command inside the job.
  auto sender = s.worker->sender();
  // Named before the await: g++ 12 copies a co_await operand's temporaries bytewise.
  auto sign_pending = wk::token_worker_sign_request(sender, wk::cert_info_clone(w.cert), std::move(w.request.pin), digest);
  auto reply = co_await await_reply(*s.rt, std::move(sign_pending));
  const SignAudit base{.file = req.pdf_path, .thumbprint = w.cert.thumbprint, .role = w.role};
  if (!reply) {
    const pk::TokenWorkerError& err = reply.error();
    // The flags are read again after the refusal, because the failed attempt itself may have
    // locked the card. Locked then wins over a wrong PIN, since another try would be pointless.
    if (err.is<pk::TokenWorkerError::LoginFailed>()) {
      auto flags_pending = wk::token_worker_flags_request(sender, w.cert.thumbprint);
      auto flags = co_await await_reply(*s.rt, std::move(flags_pending));
      // Built on its own and not from base: it carries the login action and no role.
      SignAudit a{.file = req.pdf_path, .thumbprint = w.cert.thumbprint, .action = audit::AuditAction::LoginFailed};
      if (flags && flags_locked(flags->flags)) {
        a.code = "TOKEN_LOCKED";
        write_audit(a);
        co_return SignPdfResult{SignPdfResult::TokenLocked{}};
      }
      if (!flags) {
        core::logging::warn(kSignLogTarget, "token flags unreadable after a failed login: {}",
                            pk::token_worker_error_text(flags.error()));
      }
      a.code = "PIN_INCORRECT";
      write_audit(a);
      // With unreadable flags the answer is still a wrong PIN, only without what the flags would
      // say about the remaining tries.
      co_return SignPdfResult{pin_incorrect_from_flags(flags ? std::optional<std::uint64_t>(flags->flags) : std::nullopt)};
    }
    core::logging::error(kSignLogTarget, "sign_pdf failed: {}", pk::token_worker_error_text(err));
    crash_report("sign_pdf", token_failure_detail(err));
    SignAudit a = base;
    a.code = err.is<pk::TokenWorkerError::TokenChanged>() ? "TOKEN_CHANGED" : "SIGN_FAILED";
    a.level = "B-B";
    write_audit(a);
    co_return std::unexpected(token_error_message(err));
  }
  // 5: the value must verify against the certificate before anything else happens.
  auto check = wk::verify_card_signature(w.cert.der, prepared->prepared.key_kind, digest, *reply);
  if (!check) {
    core::logging::warn(kSignLogTarget, "card signature does not verify: {}", check.error());
    SignAudit a = base;
    a.code = "SIGNATURE_INVALID";
    // Levels 2 and 3 are recorded as B-T too, since the long-term stage comes later and has not
    // been reached.
    a.level = w.level == 0 ? "B-B" : "B-T";
    write_audit(a);
    co_return std::unexpected(
        sign_error_message(pades::PadesError(pades::PadesError::SignatureInvalid{})));
  }
  // 6.
  co_return co_await finalize(s, w, std::move(prepared), std::move(*reply));
}

}  // namespace

// The stages run in a strict order: timestamp, container, fail-closed decision, long-term data,
// save dialog, publication. Each return before publication leaves the target untouched. The input
// is taken by value because the coroutine outlives the call expression; s is a reference and must
// stay alive until the end.
asio::awaitable<Outcome> sign_finalize(SignServices& s, FinishInput w, std::shared_ptr<pades::MappedPrepared> prepared,
                                       std::vector<std::uint8_t> signature) {
  const FinishInput& req = w;
  const bool timestamped = w.level > 0;
  // A waiver counts only at level 0. With level 2 and timestamp_waived set, this is false and the
  // timestamp is still required.
  const bool waived = w.level == 0 && req.timestamp_waived;
  const SignAudit base{.file = req.pdf_path, .thumbprint = w.thumbprint, .role = w.role};

  // Stays empty at level 0, so no timestamp is requested there and the stages below see no
  // acquisition failure.
  std::optional<AcquiredTimestamp> acquired;
  if (timestamped) {
    send_sign_progress(s.progress, SignStep::Timestamp);
    // The timestamp covers the signature value, so it cannot be requested before the card has
    // answered. Without a session the store pointer is null too.
    TimestampStageInput in{s.rt, s.session, s.api_origin, s.api_ca_file, req.timestamp_source, signature,
                           s.session ? &s.session->store() : nullptr, s.direct_tsa_ca_file};
    acquired = co_await acquire_timestamp(std::move(in));
  }

  // The container is settled here, before the user chooses where it goes; the file is written only then.
  // Kept before the acquisition is moved into the job below.
  std::optional<KeptTsaFailure> kept = acquired ? acquired->failure : std::nullopt;
  // The closure owns the acquired timestamp, which keeps the requester alive while
  // timestamp_choose works with the raw pointer taken from it. When no requester was obtained, the
  // set stays empty.
  auto job = [prepared, signature, timestamped,
              acquired = acquired ? std::make_shared<AcquiredTimestamp>(std::move(*acquired)) : nullptr]() {
    std::optional<pades::TsaRequesterSet> set;
    if (acquired && acquired->requester) set = pades::TsaRequesterSet{acquired->requester.get(), nullptr, true};
    return pades::timestamp_choose(prepared->prepared, signature, timestamped, set);
  };
  auto chosen_job = co_await runtime::spawn_blocking(*s.rt, std::move(job));
  if (!chosen_job) {
    SignAudit a = base;
    a.code = "FINALIZE_FAILED";
    a.level = timestamped ? "B-T" : "B-B";
    write_audit(a);
    co_return std::unexpected(sign_error_message(pades::PadesError::pdf("finishing task ended")));
  }
  auto& chosen = *chosen_job;
  if (!chosen) {
    const pades::PadesError& err = chosen.error();
    SignAudit a = base;
    a.level = timestamped ? "B-T" : "B-B";
    // A token that arrived but was rejected is kept apart from one that never came: it returns a
    // structured result with its own audit code, while other engine errors end as text.
    if (const auto* rej = err.get_if<pades::PadesError::TimestampRejected>()) {
      core::logging::warn(kSignLogTarget, "timestamp token rejected before embed: {}",
                          pades::tsa_check_code_name(rej->code));
      FinishAbort abort = timestamp_rejected_abort(rej->code, timestamped);
      a.code = abort.audit_code;
      write_audit(a);
      co_return SignPdfResult{abort.result};
    }
    a.code = "FINALIZE_FAILED";
    write_audit(a);
    co_return std::unexpected(sign_error_message(err));
  }

  // Combines what was embedded with the failure kept from the acquisition, so the state can name
  // the cause even when no token reached the embedding.
  FinishState state = finish_state_after_embedding(chosen->timestamp_embedded, chosen->degradation, kept);
  // Decided before the long-term stage and the dialog, so a refused signature costs no further
  // requests and the user is not asked for a place to put it.
  if (auto abort = fail_closed_decision(timestamped, chosen->timestamp_embedded, state, w.override_flag)) {
    // The branch selects the log line only; the audit record and the result are made the same way
    // for both.
    if (abort->audit_code == "UNVERIFIED_STRICT_TIMESTAMP_ABORT") {
      core::logging::warn(kSignLogTarget,
                          "strict-timestamp abort: signature was made without certificate verification AND the "
                          "timestamp could not be obtained — refusing to save the weak result");
    } else {
      core::logging::warn(kSignLogTarget,
                          "timestamp fail-closed: a timestamped level was requested but the timestamp did not land "
                          "— refusing to save (code={})",
                          state.code.value_or("UNKNOWN"));
    }
    SignAudit a = base;
    a.code = abort->audit_code;
    a.level = abort->audit_level;
    write_audit(a);
    co_return SignPdfResult{abort->result};
  }

  // The long-term stage works on the whole signed file in memory on the blocking pool and hands back what
  // follows the source: saved after the kernel's copy of the source, which must still be the file that was
  // prepared.
  std::optional<std::string> long_term_tail;
  // Level 1 ends with its timestamp. Higher levels go on only if the token was really embedded,
  // because the long-term data builds on it.
  if (timestamped && chosen->timestamp_embedded && w.level >= 2) {
    const pades::PreparedPdf& p = prepared->prepared;
    // contents_offset counts from the start of the file, while p.pdf begins at tail_from. With
    // tail_from 1,000,000 and contents_offset 1,000,400, the container goes in at 400.
    auto tail = pades::cms_embed(p.pdf, p.contents_offset - prepared->tail_from, p.contents_len, chosen->container);
    if (!tail) {
      SignAudit a = base;
      a.code = "FINALIZE_FAILED";
      a.level = "B-T";
      write_audit(a);
      co_return std::unexpected(sign_error_message(tail.error()));
    }
    // An aliasing pointer: it points to the mapping but shares ownership of the whole prepared
    // document, so the source stays mapped for as long as the stage holds it, without a copy.
    SignedOutput output{std::shared_ptr<const core::app_dirs::MappedInput>(prepared, &prepared->input),
                        std::move(*tail), prepared->input_digests};
    LtvStageInput in{s.rt, s.session, s.api_origin, s.api_ca_file, req.timestamp_source, req.archive_tsa_url,
                     w.level, w.signer_cert, w.chain, s.direct_tsa_ca_file};
    // Named before the await: g++ 12 copies a co_await operand's temporaries bytewise.
    auto stage = run_ltv_stage(std::move(in), std::move(output));
    auto result = co_await std::move(stage);
    LtvMapping m = apply_ltv_outcome(result.job, w.level, result.archive_source_given, state);
    if (m.log_error) core::logging::error(kSignLogTarget, "{}", *m.log_error);
    if (m.log_warn) core::logging::warn(kSignLogTarget, "{}", *m.log_warn);
    if (m.crash_code) crash_report("oz_denetim", *m.crash_code);
    // When the outcome brings no replacement, the tail stays empty and the timestamped signature
    // is saved without it. std::get throws on another alternative, so replace_output may be set
    // only when the job holds an LtvOutcome.
    if (m.replace_output) long_term_tail = std::move(std::get<LtvOutcome>(result.job).output);
  }

  // Saving.
  send_sign_progress(s.progress, SignStep::Saving);
  // Awaited in a statement of its own: g++ 12 destroys a co_await result inside ?: too early.
  SaveAnswer answer;
  std::string suggested = default_signed_name(req.pdf_path);
  // The dialog opens in the document's own folder, where a user looks for its signed copy.
  if (s.save_dialog) answer = co_await s.save_dialog(std::move(suggested), ipc::document_folder(req.pdf_path));
  // The answer has two layers. An empty outer value means that no dialog answered, which includes
  // having no dialog at all; an empty inner value means that the user cancelled.
  if (!answer) co_return std::unexpected(std::string(kDialogClosedText));
  if (!*answer) {
    SignAudit a = base;
    a.code = "SAVE_CANCELLED";
    a.level = "B-B";
    write_audit(a);
    // The finished signature is dropped here without being written. Signing again runs the whole
    // flow and needs the PIN once more.
    co_return SignPdfResult{SignPdfResult::Cancelled{}};
  }
  auto path = save_answer_path(**answer);
  if (!path) {
    core::logging::warn(kSignLogTarget, "{}", path.error());
    co_return std::unexpected(std::string(ipc::kNotALocalPathText));
  }
  // The file is replaced whole or not at all, the source included: the source's bytes go in by the kernel's
  // copy, then the signed revision (and the long-term revisions after it); the source must still be the file
  // that was prepared when it is replaced, and the signed revision passes the post-sign check on every level.
  auto write_job = [target = *path, prepared, choice = std::make_shared<pades::TimestampChoice>(std::move(*chosen)),
                    long_term = std::make_shared<std::optional<std::string>>(std::move(long_term_tail))]()
      -> std::expected<void, pades::MappedSignError> {
    // The tail decides the route: without one, the chosen container is published as it is; with
    // one, the long-term bytes are passed along.
    if (!*long_term) return pades::publish_chosen_mapped(*prepared, *choice, std::filesystem::path(target));
    return pades::publish_long_term_mapped(*prepared, *choice, **long_term, std::filesystem::path(target));
  };
  auto written = co_await runtime::spawn_blocking(*s.rt, std::move(write_job));
  // Two failures are singled out first because they have an audit code of their own; the general
  // handling below takes the rest.
  if (written && !*written) {
    const pades::MappedSignError& err = written->error();
    if (err.kind == pades::MappedSignError::Kind::DocumentChanged) {
      core::logging::warn(kSignLogTarget, "signed output not written: {}", err.display());
      SignAudit a = base;
      a.code = "DOCUMENT_CHANGED";
      write_audit(a);
      co_return std::unexpected(std::string(pades::kDocumentChangedText));
    }
    if (err.kind == pades::MappedSignError::Kind::Engine && err.engine &&
        err.engine->get_if<pades::PadesError::SelfCheckFailed>()) {
      const auto* sc = err.engine->get_if<pades::PadesError::SelfCheckFailed>();
      core::logging::error(kSignLogTarget, "signed output failed its self-check: {}", pades::self_check_code_name(sc->code));
      SignAudit a = base;
      // The code of the failed check goes into the audit record, so the log tells which property
      // of the output did not hold.
      a.code = std::string(pades::self_check_code_name(sc->code));
      a.level = timestamped ? "B-T" : "B-B";
      write_audit(a);
      co_return std::unexpected(sign_error_message(*err.engine));
    }
  }
  if (!written || !*written) {
    core::logging::warn(kSignLogTarget, "signed output not written: {}",
                        written ? (*written).error().display() : std::string("write task ended"));
    // The user hears the cause the write met (no room, no right, a read-only disk, a folder gone), as the
    // bulk road tells it; the temporary file is gone and the target is as it was.
    const bool io_failure = written && written->error().kind == pades::MappedSignError::Kind::WriteFailed;
    // Only a real write failure carries a usable error number. In other cases 0 selects the
    // general sentence, so no disk or permission problem is claimed that did not happen.
    co_return std::unexpected(save_failure_text(io_failure ? written->error().io.os_error : 0));
  }
  // Written only after publication succeeded, so a success record means that the file is in place.
  SignAudit ok = base;
  ok.success = true;
  ok.level = state.achieved_level;
  // A waived timestamp can leave a code on a successful record. Without a code the record has no
  // error member.
  auto code = waived_timestamp_code(state.code, waived);
  if (code) ok.code = *code;
  write_audit(ok);
  SignPdfResult::Signed signed_result;
  // The page is told the path as display text: a folder whose name is not UTF-8 must not turn a published
  // signature into an answer that cannot be written as JSON.
  signed_result.output_path = core::util::utf8_lossy(*path);
  // The level reached, not the one requested: the long-term stage may fall short and the file is
  // still saved.
  signed_result.achieved_level = state.achieved_level;
  signed_result.timestamp_degraded = state.notice;
  signed_result.gate_warning = w.gate_warning;
  signed_result.signer_name = w.signer_name;
  co_return SignPdfResult{signed_result};
}

std::expected<std::string, std::string> save_answer_path(const std::string& answer) {
  return ipc::local_path_of_answer(answer);
}

// Every check stands before the PIN is sent, with local checks first, then the card listing, the
// certificate gate and finally the PIN state. Nothing is remembered between calls: when a
// confirmation is required, the call ends, and the page has to call again with the matching flag
// set, which runs all the checks anew.
asio::awaitable<std::expected<SignPdfResult, std::string>> sign_pdf_flow(SignServices& s, SignPdfRequest request) {
  Working w;
  w.request = std::move(request);
  const SignPdfRequest& req = w.request;

  // 1.
  send_sign_progress(s.progress, SignStep::DocumentCheck);
  // 2.
  bool signed_in = false;
  // Without a session object the user counts as not signed in.
  if (s.session) signed_in = (co_await s.session->session_snapshot()).logged_in;
  if (auto text = login_required_message(signed_in)) co_return std::unexpected(*text);
  // 3.
  auto level = parse_pades_level(req.level);
  if (!level) co_return std::unexpected(level.error());
  w.level = *level;
  // 4.
  auto role = audit::role_name_check(req.field.role, req.shown_reason);
  if (!role) {
    // The record carries the role as it was sent, since no checked name exists after a refusal.
    write_audit({.code = role.error().code, .file = req.pdf_path, .role = req.field.role});
    co_return std::unexpected(role.error().message_tr);
  }
  w.role = *role;
  // Has no thumbprint yet, because the certificate is found only after the card listing; with_cert
  // adds it there.
  const SignAudit base{.file = req.pdf_path, .role = w.role};
  // 5: mapped, never copied into the heap; the same mapping is prepared and copied into the signed file.
  auto opened = core::app_dirs::MappedInput::open(std::filesystem::path(req.pdf_path));
  if (!opened) co_return std::unexpected(file_open_error_message(opened.error()));
  w.input = std::make_shared<core::app_dirs::MappedInput>(std::move(*opened));
  // 6, 7: the hash and the preflight read the mapping on the blocking pool.
  {
    struct Checked {
      std::optional<std::string> changed;
      std::optional<DocumentRefusal> refusal;
    };
    // Copied for the job, which runs on another thread.
    pades::PlacementInput placement = req.field;
    auto job = [input = w.input, placement, expected = req.expected_sha256]() {
      Checked c;
      c.changed = document_changed_check(input->bytes(), expected);
      // The content is compared first. A document that differs from the one expected is reported
      // as changed and not preflighted, so at most one of the two fields is set.
      if (!c.changed) c.refusal = pdf_rejection_message(input->bytes(), placement);
      return c;
    };
    auto checked = co_await runtime::spawn_blocking(*s.rt, std::move(job));
    if (!checked) co_return std::unexpected(std::string(kPreflightIncompleteText));
    if (checked->changed) {
      SignAudit a = base;
      a.code = "DOCUMENT_CHANGED";
      write_audit(a);
      co_return std::unexpected(*checked->changed);
    }
    if (checked->refusal) {
      SignAudit a = base;
      a.code = checked->refusal->code;
      write_audit(a);
      co_return std::unexpected(checked->refusal->message);
    }
  }
  // 8.
  if (!s.worker) co_return std::unexpected(token_error_message(pk::TokenWorkerError(pk::TokenWorkerError::WorkerDead{})));
  // The same sender later serves the flags request, so the listing and the PIN check go to one
  // worker.
  auto sender = s.worker->sender();
  auto list_pending = wk::token_worker_request(sender);
  auto listed = co_await await_reply(*s.rt, std::move(list_pending));
  if (!listed) co_return std::unexpected(token_error_message(listed.error()));
  // 9.
  const pk::CertInfo* chosen = nullptr;
  // The loop goes on after a match because token_certs needs all the certificates. If a thumbprint
  // occurs twice, the first entry is taken.
  for (const auto& c : *listed) {
    w.token_certs.push_back(c.der);
    if (!chosen && c.thumbprint == req.cert_thumbprint) chosen = &c;
  }
  if (!chosen) co_return std::unexpected(std::string(kCardChangedText));
  w.cert = *chosen;
  SignAudit with_cert = base;
  with_cert.thumbprint = w.cert.thumbprint;
  // 10.
  auto bits = core::x509::cert_rsa_key_bits(w.cert.der);
  using KB = core::x509::RsaKeyBits::Kind;
  // An RSA key whose size cannot be read counts as 0 bits and is blocked like a short one. 1024 is
  // refused, 2048 passes, and keys that are not RSA skip the test.
  const std::uint32_t rsa_bits = bits.kind == KB::Bits ? bits.bits : 0;
  if (bits.kind != KB::NotRsa && rsa_bits < 2048) {
    SignAudit a = with_cert;
    a.code = "CERT_GATE_BLOCK_WEAK_KEY";
    write_audit(a);
    crash_report("presign_gate", "WEAK_KEY");
    co_return SignPdfResult{SignPdfResult::CertInvalid{"WEAK_KEY", rsa_key_size_message(rsa_bits)}};
  }
  // 11.
  if (auto reason = core::trust::qc_classify(w.cert.der, false)) {
    // A value here is the reason for exclusion; an empty result lets the flow continue.
    core::logging::info(kSignLogTarget, "sign_pdf: certificate is not a NES ({})", core::trust::exclusion_kind_name(*reason));
    SignAudit a = with_cert;
    a.code = "CERT_GATE_BLOCK_CERT_NOT_NES";
    write_audit(a);
    crash_report("presign_gate", "CERT_NOT_NES");
    co_return SignPdfResult{SignPdfResult::CertInvalid{"CERT_NOT_NES", kNotNesText}};
  }
  // 12.
  auto now = core::templates::now_tr();
  // One clock reading serves the signature, the gate and the visible stamp. Reading it again could
  // give a signature whose time differs from the one the certificate was checked for.
  w.signing_time = pades::SigningTime{now.year, static_cast<int>(now.month), static_cast<int>(now.day),
                                      static_cast<int>(now.hour), static_cast<int>(now.minute),
                                      static_cast<int>(now.second), 3, 0, 0};
  send_sign_progress(s.progress, SignStep::CertRevocationCheck);
  GateInput gate_input{w.cert.der, w.token_certs, unix_seconds(now)};
  // Kept: the stamp's legal note is decided for the same certificate, path candidates and time.
  GateOutcome gate = co_await presign_gate_check(*s.rt, gate_input, s.api_origin);
  const GateStatus status = gate_status(gate);
  // 13.
  auto notice = revocation_unverified_notice(gate);
  // Stale evidence does not stop the signing: it is recorded as a success with a code, and the
  // notice travels to the final result.
  if (notice) write_audit({.code = "PRESIGN_REVOCATION_EVIDENCE_NOT_FRESH", .success = true});
  w.gate_warning = added_root_notice(notice, gate);
  // 14.
  std::optional<std::pair<std::string, std::string>> confirm;
  // The disabled gate is tested first, since its status is then no finding about the certificate.
  // A disabled gate and an unverifiable certificate can be confirmed by the user. Any other status
  // except Verified ends here whatever the flags say: a revoked certificate gives "REVOKED" and
  // the audit code CERT_GATE_BLOCK_REVOKED.
  if (gate.gate_disabled) {
    confirm = {"GATE_DISABLED", kGateDisabledText};
  } else if (status == GateStatus::Unverifiable) {
    confirm = {"UNVERIFIABLE", cert_status_message(gate.cert_status, gate.network).value_or(kUnverifiableDefault)};
  } else if (status != GateStatus::Verified) {
    std::string code(gate_status_code(status));
    std::string text = cert_status_message(gate.cert_status, gate.network).value_or(kCertInvalidDefault);
    SignAudit a = with_cert;
    a.code = "CERT_GATE_BLOCK_" + code;
    write_audit(a);
    crash_report("presign_gate", code);
    co_return SignPdfResult{SignPdfResult::CertInvalid{code, text}};
  }
  if (confirm) {
    if (!req.confirm_revocation_unavailable) {
      SignAudit a = with_cert;
      a.code = "CERT_GATE_CONFIRM_REQUIRED_" + confirm->first;
      write_audit(a);
      crash_report("presign_gate", confirm->first);
      std::uint32_t count = recent_gate_override_count();
      // Three or more overrides only add a log warning; the user can still confirm, and the count
      // goes back with the result.
      if (count >= 3) {
        core::logging::warn(kSignLogTarget,
                            "presign gate: {} override in the last {} days — a chronic block (corporate proxy / ESHS "
                            "outage) is likely; fail-closed has effectively become fail-open for this install",
                            count, kOverrideWindowDays);
      }
      co_return SignPdfResult{
          SignPdfResult::RevocationUnavailableConfirmRequired{confirm->first, confirm->second, count}};
    }
    core::logging::warn(kSignLogTarget,
                        "presign gate: user CONFIRMED signing without verification ({}) — chain/revocation NOT "
                        "established for this signature",
                        confirm->first);
    // Recorded before the card is asked, so the override stays in the log even if the PIN or the
    // card fails afterwards.
    SignAudit a = with_cert;
    a.code = "CERT_GATE_OVERRIDE_" + confirm->first;
    a.success = true;
    write_audit(a);
    send_sign_progress(s.progress, gate.gate_disabled ? SignStep::CertRevocationSkipped : SignStep::CertRevocationPartial);
    w.override_flag = true;
  }
  // 15 and 16: only the logo store is read for image_ref.
  auto names = core::appearance::signer_issuer_cn(w.cert.subject, w.cert.issuer);
  core::appearance::StampTime stamp{w.signing_time.year, w.signing_time.month, w.signing_time.day,
                                    w.signing_time.hour, w.signing_time.minute, w.signing_time.second, 3, 0, 0};
  w.appearance = signature_stamp(req.appearance, names, stamp, signature_image(req.appearance),
                                 stamp_keeps_legal_note(gate, gate_input));
  // 17.
  if (core::appearance::appearance_is_visible(w.appearance) && req.field.geom.rotate % 360 != 0) {
    // Reduced to one turn: 360 counts as upright, and 450 is recorded as ROTATED_PAGE_VISIBLE_90.
    // The record is a note only and signing continues.
    std::uint32_t r = req.field.geom.rotate % 360;
    core::logging::warn(kSignLogTarget, "visible signature on /Rotate {} page — recording audit flag", r);
    SignAudit a = with_cert;
    a.code = fmt::format("ROTATED_PAGE_VISIBLE_{}", r);
    a.success = true;
    a.level = "B-B";
    write_audit(a);
  }
  // 18: the last PIN try is settled before the PIN reaches the card.
  auto flags_pending = wk::token_worker_flags_request(sender, w.cert.thumbprint);
  auto flags = co_await await_reply(*s.rt, std::move(flags_pending));
  SignAudit pin_audit{.file = req.pdf_path, .thumbprint = w.cert.thumbprint};
  if (!flags) {
    // A changed card stops the flow at once, and no confirmation can pass it, because the flags
    // would belong to something other than the card the user chose.
    if (flags.error().is<pk::TokenWorkerError::TokenChanged>()) {
      pin_audit.code = "TOKEN_CHANGED";
      write_audit(pin_audit);
      co_return std::unexpected(std::string(kCardChangedText));
    }
    core::logging::warn(kSignLogTarget, "PIN lockout pre-check unavailable (token flags unreadable): {}",
                        pk::token_worker_error_text(flags.error()));
    pin_audit.code = "PIN_LOCKOUT_PRECHECK_UNAVAILABLE";
    write_audit(pin_audit);
    if (!req.confirm_pin_precheck_unavailable) {
      // The second value is true only where the flags were read, so the page can tell an unknown
      // PIN state from a known last try.
      co_return SignPdfResult{SignPdfResult::FinalTryConfirmRequired{false, false}};
    }
  } else if (flags_locked(flags->flags)) {
    // A locked card ends the flow whatever was confirmed, and the PIN is not sent.
    pin_audit.code = "TOKEN_LOCKED";
    write_audit(pin_audit);
    co_return SignPdfResult{SignPdfResult::TokenLocked{}};
  } else if ((flags->flags & kFlagUserPinFinalTry) && !req.confirm_final_try) {
    // Needs its own confirmation: confirm_pin_precheck_unavailable covers unreadable flags only,
    // not a last try that is known.
    pin_audit.code = "FINAL_TRY_CONFIRM_REQUIRED";
    write_audit(pin_audit);
    co_return SignPdfResult{SignPdfResult::FinalTryConfirmRequired{(flags->flags & kFlagUserPinCountLow) != 0, true}};
  }
  // 19.
  co_return co_await card_signature(s, w);
}

}  // namespace dravik_zozo_derez::sign
