/*
 * Carries one bulk signing command from its arguments to its answer: it takes the run flag, checks
 * the account and the file list, finds the certificate on the card, resolves the template role,
 * reads the PIN state and passes the pre-sign gate, then starts the run with what was gathered. A
 * refusal is either an error text or a stop answer, whose code lets the page ask for a
 * confirmation and call again. The PIN leaves the arguments only when the run starts, so an
 * earlier return has not used it. The order of the steps is therefore part of the behaviour.
 */
#include "commands/bulk_sign.h"

#include <chrono>
#include <memory>
#include <utility>

#include "app_dirs/data_dir.h"
#include "appearance/stamp_text.h"
#include "audit/audit_log.h"
#include "audit/role_check.h"
#include "auth/session_manager.h"
#include "bulk/orchestrator/run.h"
#include "bulk/pacing.h"
#include "bulk/pin_reread.h"
#include "bulk/run_services.h"
#include "services/test_endpoints.h"
#include "bulk/session_tokens.h"
#include "bulk/slot_plan.h"
#include "bulk/token_flags_reply.h"
#include "ipc/channel.h"
#include "ipc/save_answer.h"
#include "logging/log.h"
#include "runtime/runtime.h"
#include "sign/failure_texts.h"
#include "sign/presign_gate.h"
#include "sign/stamp_legal_note.h"
#include "sign/token_texts.h"
#include "telemetry/telemetry.h"
#include "templates/slot_placement.h"
#include "templates/store.h"
#include "templates/tr_time.h"
#include "trust/qc_classify.h"
#include "tsa/stored_credential.h"
#include "worker/proto3_client.h"
#include "worker/token_worker.h"
#include "x509/public_key_bits.h"

namespace dravik_zozo_derez::commands {
namespace {

namespace core = dravik_qes_core;
namespace fs = std::filesystem;
namespace pk = dravik_qes_core::pkcs11;
namespace wk = dravik_qes_core::worker;
using bulk::BulkErrorKind;
using Outcome = std::expected<BulkSignResult, std::string>;

constexpr std::string_view kLogTarget = "dravik_zozo_derez::commands::bulk";
constexpr std::string_view kWrongWindowText = "Bu işlem bu pencereden yapılamaz.";
// This text and the next one tell the user that no PIN was sent, so they may be returned only by
// steps ahead of the run.
constexpr std::string_view kCardChangedText =
    "Seçtiğiniz kart yerinde değil ya da değişmiş. Kart listesini yenileyip yeniden seçin. PIN gönderilmedi.";
constexpr std::string_view kNotNesText =
    "Seçilen sertifika nitelikli imza sertifikası değil (örneğin kimlik doğrulama sertifikası), bu sertifikayla "
    "imza atılamaz. Kart listesini yenileyip nitelikli imza sertifikanızı seçin. PIN gönderilmedi.";
constexpr std::string_view kTooManySlotsText = "Bu rol için en fazla 5 alan imzalanabilir. Şablonu düzenleyin.";
constexpr std::string_view kPrecheckText = "Kalan PIN deneme hakkınız okunamadı; yanlış PIN kartınızı kilitleyebilir.";
constexpr std::string_view kGateDisabledText =
    "Uygulamada imza öncesi sertifika kontrolü kapalı; sertifikanız hiç denetlenmedi.";
constexpr std::string_view kUnverifiableDefault = "Sertifikanın iptal durumu doğrulanamadı.";
// The number is also written out in kTooManySlotsText, so the two must change together.
constexpr std::size_t kMaxSlots = 5;

// Sets the run flag back to false however the command ends, a dropped task included.
struct RunningGuard {
  BulkRunning* running;
  ~RunningGuard() {
    if (running) running->end();
  }
};

// The code goes into the error field even when `success` is true: a confirmed override is recorded
// as a success that carries its code.
void audit(bool success, std::string code, std::optional<std::string> thumbprint, std::optional<std::string> role) {
  core::audit::AuditEvent e{core::audit::AuditAction::SignPdf};
  e.success = success;
  e.error = std::move(code);
  e.cert_thumbprint = std::move(thumbprint);
  e.role = std::move(role);
  core::audit::audit_record(e);
}

// The cast drops the fraction of a second, so 1.9 s after the epoch gives 1.
std::int64_t unix_seconds(const core::templates::TrDateTime& t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.instant.time_since_epoch()).count();
}

// A stop before the run: one batch_aborted event with done 0, then the stop answer.
BulkSignResult stop(const ipc::ChannelPtr& channel, std::string code, std::string reason) {
  // The event takes a copy of `code` because the answer below moves the original; both have to
  // carry the same code.
  bulk::bulk_progress_emit(channel.get(), bulk::progress::BatchAborted{code, std::move(reason), 0});
  BulkSignResult r;
  r.aborted_code = std::move(code);
  return r;
}

BulkSignResult stop_code(const ipc::ChannelPtr& channel, bulk::BulkErrorCode code) {
  return stop(channel, std::string(bulk::bulk_error_code_text(code)), std::string(bulk::bulk_error_message(code)));
}

// Waits for a worker reply without holding the coroutine's thread, since wait() blocks. A job that
// ends abnormally is reported as WorkerDead, so callers have a single error type to handle.
template <class T>
asio::awaitable<wk::WorkerResult<T>> await_reply(runtime::Runtime& rt, wk::PendingReply<T> pending) {
  // Shared ownership keeps the lambda copyable and lets its const call operator use wait(). It
  // also keeps the reply alive until the job is done, even if this coroutine is dropped first.
  auto shared = std::make_shared<wk::PendingReply<T>>(std::move(pending));
  auto job = [shared] { return shared->wait(); };
  auto outcome = co_await runtime::spawn_blocking(rt, std::move(job));
  if (!outcome) co_return std::unexpected(pk::TokenWorkerError(pk::TokenWorkerError::WorkerDead{}));
  co_return std::move(*outcome);
}

}  // namespace

core::json::Value bulk_sign_result_json(const BulkSignResult& r) {
  using core::json::Value;
  // An absent value is written as null and its key is kept, so the object has the same keys for a
  // stop and for a full run.
  auto opt = [](const std::optional<std::string>& s) { return s ? Value(*s) : Value(nullptr); };
  Value o = Value::object();
  o["ok"] = r.ok;
  o["failed"] = r.failed;
  o["skipped"] = r.skipped;
  o["aborted_code"] = opt(r.aborted_code);
  o["output_dir_token"] = opt(r.output_dir_token);
  o["report_token"] = opt(r.report_token);
  o["error_dirs"] = bulk::error_dirs_json(r.error_dirs);
  o["gate_warning"] = opt(r.gate_warning);
  o["not_signed"] = r.not_signed;
  return o;
}

// `s` is a reference that is read again after several awaits, so the caller must keep it and what
// it points to alive until the coroutine ends. `rt` is dereferenced directly and must be set;
// session, cancel, reveal and state are tested for null.
asio::awaitable<Outcome> bulk_sign(BulkSignServices& s, bulk::BulkSignArgs args, ipc::ChannelPtr channel) {
  // 1.
  if (s.window_label != "main") co_return std::unexpected(std::string(kWrongWindowText));
  // 2. One compare-and-set, before any await; none once the program ends.
  if (!s.running || !s.running->begin()) {
    co_return std::unexpected(std::string(kBulkRunningText));
  }
  // Made only after begin() has succeeded. A guard made earlier would, on a refusal, clear the
  // flag of the run that is already in progress.
  RunningGuard guard{s.running};
  // A cancel from here on reaches the run: "Durdur" pressed during the checks is not forgotten.
  if (s.cancel) s.cancel->flag->store(false, std::memory_order_seq_cst);
  // The program began to end after this run took the flag: its stop, raised before the line above, holds.
  if (s.cancel && s.running->closing()) s.cancel->flag->store(true, std::memory_order_seq_cst);
  // 3.
  if (s.reveal) s.reveal->clear();
  // 4.
  bool signed_in = false;
  // The owner that the list check in step 5 works with; it stays empty without a session.
  std::string owner;
  if (s.session) {
    auto who = co_await s.session->session_snapshot();
    signed_in = who.logged_in;
    owner = who.email;
  }
  if (auto text = sign::login_required_message(signed_in)) co_return std::unexpected(*text);
  // 5.
  {
    // Filled inside the callback and acted on after it, because the lambda cannot leave the
    // coroutine itself. The frozen test is made only for a list that passed the check.
    std::optional<bulk::BulkListError> refused;
    if (s.lists) {
      const bulk::ClockStamp now = s.lists->now();
      s.lists->with_fields([&](bulk::BulkListFields& fields) {
        auto checked = bulk::bulk_list_check(fields, args.list_id, owner, now);
        if (!checked) refused = checked.error();
        else if (bulk::bulk_list_is_frozen(fields, owner)) refused = bulk::BulkListError::Frozen;
      });
    } else {
      // Without a registry no list can be confirmed, so the run is refused as for an unknown list.
      refused = bulk::BulkListError::NotFound;
    }
    if (refused) co_return std::unexpected(std::string(bulk::bulk_list_error_message(*refused)));
  }
  // 6.
  if (!s.worker) co_return std::unexpected(sign::token_error_message(pk::TokenWorkerError(pk::TokenWorkerError::WorkerDead{})));
  const wk::TokenSender sender = s.worker->sender();
  auto list_pending = wk::token_worker_request(sender);
  auto listed = co_await await_reply(*s.rt, std::move(list_pending));
  if (!listed) co_return std::unexpected(sign::token_error_message(listed.error()));
  // Holds every listed certificate, not just the chosen one: the gate, the long-term settings and
  // the signing context receive them all as candidates.
  std::vector<core::x509::Der> pool;
  std::optional<pk::CertInfo> chosen;
  for (const auto& c : *listed) {
    pool.push_back(c.der);
    // If two entries share the thumbprint, the first one listed is taken.
    if (!chosen && c.thumbprint == args.cert_thumbprint) chosen = c;
  }
  if (!chosen) co_return std::unexpected(std::string(kCardChangedText));
  const pk::CertInfo cert = *chosen;
  // 7.
  const auto bits = core::x509::cert_rsa_key_bits(cert.der);
  using KB = core::x509::RsaKeyBits::Kind;
  // Keys that are not RSA pass. RSA with 2048 bits passes too, while 1024 is refused with n =
  // 1024. An RSA key whose size cannot be told is refused as well, with n = 0, so an unknown size
  // does not count as good.
  if (bits.kind != KB::NotRsa && (bits.kind != KB::Bits || bits.bits < 2048)) {
    const std::uint32_t n = bits.kind == KB::Bits ? bits.bits : 0;
    audit(false, "CERT_GATE_BLOCK_WEAK_KEY", cert.thumbprint, std::nullopt);
    telemetry::report_telemetry_event("presign_gate", "WEAK_KEY");
    co_return stop(channel, "ZAYIF_ANAHTAR", sign::rsa_key_size_message(n));
  }
  // 8.
  if (auto reason = core::trust::qc_classify(cert.der, false)) {
    // A returned reason is an exclusion; an empty result lets the certificate through.
    audit(false, "CERT_GATE_BLOCK_CERT_NOT_NES", cert.thumbprint, std::nullopt);
    core::logging::info(kLogTarget, "bulk_sign: certificate is not a NES ({})", core::trust::exclusion_kind_name(*reason));
    telemetry::report_telemetry_event("presign_gate", "CERT_NOT_NES");
    co_return stop(channel, "NITELIKLI_DEGIL", std::string(kNotNesText));
  }
  // 9.
  const core::appearance::SignerNames names = core::appearance::signer_issuer_cn(cert.subject, cert.issuer);
  // 10.
  auto data = core::app_dirs::data_dir();
  if (!data) co_return std::unexpected(std::string(core::app_dirs::kNoDataDirText));
  auto loaded = core::templates::load_template(*data / "templates", args.template_id);
  if (!loaded) co_return std::unexpected(core::templates::store_error_message(loaded.error()));
  // 11.
  const auto now = core::templates::now_tr();
  // `now` is read once and reused for the stamp date, the output placement and the gate's check
  // time, so a run started just before midnight does not mix two days.
  auto slots = core::templates::appearance_from_wire(*loaded, args.role_name, names,
                                                     {now.year, static_cast<int>(now.month), static_cast<int>(now.day)});
  if (!slots) co_return std::unexpected(core::templates::slot_lookup_message(slots.error()));
  // 12.
  if (slots->size() > kMaxSlots) co_return std::unexpected(std::string(kTooManySlotsText));
  auto plan = bulk::role_slot_plan(*slots);
  if (!plan) co_return std::unexpected(core::templates::slot_lookup_message({}));
  // 13.
  const std::optional<std::string> slot_role = slots->front().role_name;
  auto role = core::audit::role_name_check(slot_role, args.shown_reason);
  if (!role) {
    // The event carries the template's role name as it was found, because the failed check leaves
    // no accepted one.
    audit(false, role.error().code, cert.thumbprint, slot_role);
    co_return std::unexpected(role.error().message_tr);
  }
  // A role that is absent becomes empty text, and both the run input and its prepare part receive
  // this same value.
  const std::string role_text = role->value_or("");
  // 14.
  bulk::PinGate gate = bulk::PinGate::Ok;
  // Tells an Ok gate that was read from the card apart from an Ok that is only the starting value;
  // step 15 depends on the difference.
  bool flags_read = false;
  std::optional<pk::ProbeVendor> vendor;
  {
    auto asking = bulk::request_token_flags(*s.rt, sender, cert.thumbprint);
    auto flags = co_await std::move(asking);
    if (flags) {
      gate = bulk::pin_gate_of_flags(flags->flags);
      vendor = flags->vendor;
      flags_read = true;
    } else {
      using K = pk::TokenWorkerError::Kind;
      const K kind = flags.error().kind();
      // These four kinds concern the module or the card itself, so no confirmation gets past them.
      // With other errors only the PIN state is unknown, and the user may accept that.
      if (kind == K::ModuleArch || kind == K::NoTokenPresent || kind == K::NoTokenPresentArch || kind == K::TokenChanged) {
        const std::string text = sign::token_error_message(flags.error());
        core::logging::warn(kLogTarget, "bulk pre-flight stopped: {}", pk::token_worker_error_text(flags.error()));
        const bulk::BulkErrorCode code =
            kind == K::TokenChanged ? bulk::BulkErrorCode(BulkErrorKind::TOKEN_CHANGED)
            : kind == K::ModuleArch ? bulk::bulk_code_for_worker_error(flags.error())
                                    : bulk::BulkErrorCode(BulkErrorKind::TOKEN_CIKARILDI);
        // Uses stop() and not stop_code(), because the user gets the worker error's own text,
        // which tells more than the fixed text of the code.
        co_return stop(channel, std::string(bulk::bulk_error_code_text(code)), text);
      }
      core::logging::warn(kLogTarget, "bulk PIN lockout pre-check unavailable (token flags unreadable): {}",
                          pk::token_worker_error_text(flags.error()));
      // Written before the confirmation is looked at, so the unread PIN state is on record both
      // when the run stops here and when it goes on.
      audit(false, "PIN_LOCKOUT_PRECHECK_UNAVAILABLE", cert.thumbprint, std::nullopt);
      if (!args.confirm_pin_precheck_unavailable) {
        co_return stop(channel, "PIN_LOCKOUT_PRECHECK_UNAVAILABLE", std::string(kPrecheckText));
      }
    }
  }
  // 15. The indicator 1 to 4 names a card whose flags are read reliably through the session itself.
  std::shared_ptr<bulk::PinRereadContext> reread;
  const bool reliable = flags_read && vendor && static_cast<std::uint8_t>(*vendor) >= 1 && static_cast<std::uint8_t>(*vendor) <= 4;
  // Unread flags, an absent vendor or a value such as 5 all lead here. For a reliable card the run
  // gets a null context.
  if (!reliable) reread = bulk::pin_reread(*s.rt, sender, cert.thumbprint, args.confirm_pin_precheck_unavailable);
  // 16.
  auto preflight = bulk::bulk_preflight(*s.rt, args.file_paths);
  std::optional<bulk::BulkErrorCode> bad = co_await std::move(preflight);
  // The files are judged before the placement, timestamp and gate steps, so a refused set of files
  // costs none of that work.
  if (bad) co_return stop_code(channel, *bad);
  // 17.
  const bulk::RunPlacement placement = bulk::prepare_run_placement(args.output_placement, args.file_paths, now);
  // 18.
  const fs::path reports = *data / "reports";
  auto level = sign::parse_pades_level(args.level);
  if (!level) co_return std::unexpected(level.error());
  core::logging::info(kLogTarget, "toplu imza hedef seviye: istenen={} -> {}", args.level.value_or(""),
                      bulk::bulk_level_text(*level));
  // 19.
  std::shared_ptr<bulk::TimestampServices> services;
  // Level 0 leaves `services` null. Any other level gets a timestamp source, and level 3 also
  // turns on the archive setting.
  if (*level != 0) {
    tsa::BulkTimestampChoice choice;
    // An absent source, or one that is not Direct, gives null here and so falls to the proxy
    // branch.
    const auto* direct = args.timestamp_source ? std::get_if<sign::TimestampSource::Direct>(&args.timestamp_source->value)
                                               : nullptr;
    if (direct) {
      tsa::DirectTarget target{direct->url, std::nullopt, s.direct_tsa_ca_file};
      if (direct->use_stored_credential && s.session) {
        auto cred = tsa::tsa_credential_load(s.session->store(), direct->url);
        // Any other result of the load leaves the target without a credential, and the run goes on
        // without refusing here.
        if (auto* c = std::get_if<tsa::CredWire>(&cred)) target.credential = std::move(*c);
      }
      choice.v = std::move(target);
    } else {
      std::shared_ptr<bulk::ProxyTokenSource> tokens;
      if (s.state) tokens = std::make_shared<bulk::BulkSessionTokens>(*s.state);
      choice.v = tsa::BulkTimestampChoice::Proxy{std::move(tokens), tsa::ProxyEndpoint{s.api_origin, s.api_ca_file}};
    }
    bulk::LongTermSettings long_term;
    long_term.card_certs = pool;
    long_term.signer_cert = cert.der;
    long_term.archive = *level == 3;
    long_term.fetch_ca_file = s.long_term_fetch_ca_file;
    long_term.document_hosts = app::fetch_hosts_for(s.api_origin);
    auto inner = std::make_shared<bulk::BulkRunServices>(*s.rt, std::move(choice), std::move(long_term));
    // The run is given this wrapper and not `inner`. The cast brings the nanosecond setting, 500
    // ms by default, to the clock's own unit, which may be coarser.
    services = std::make_shared<bulk::PacedServices>(
        std::chrono::duration_cast<bulk::PacingGate::Clock::duration>(s.pacing), inner, *level == 3);
  }
  // 20: the cancel flag was cleared right after step 2.
  // 21.
  sign::GateInput gate_input{cert.der, pool, unix_seconds(now)};
  // Kept: the stamp's legal note is decided for the same certificate, path candidates and time.
  auto gating = sign::presign_gate_check(*s.rt, gate_input, s.api_origin);
  // Awaited while the PIN is still in `args`, so a certificate refused by the gate costs no PIN
  // try.
  sign::GateOutcome verdict = co_await std::move(gating);
  const sign::GateStatus status = sign::gate_status(verdict);
  // 22.
  auto notice = sign::revocation_unverified_notice(verdict);
  if (notice) audit(true, "PRESIGN_REVOCATION_EVIDENCE_NOT_FRESH", std::nullopt, std::nullopt);
  // Neither this warning nor the notice stops the run. The warning is held until the final answer;
  // a stop in the steps below answers without it.
  std::optional<std::string> gate_warning = sign::added_root_notice(notice, verdict);
  // In both cases the certificate is unchecked and not proven bad, so a confirmation can pass
  // them. The disabled gate is tested apart from the status, so even a Verified status needs the
  // confirmation while the gate is off.
  if (verdict.gate_disabled || status == sign::GateStatus::Unverifiable) {
    const bool disabled = verdict.gate_disabled;
    if (!args.confirm_revocation_unavailable) {
      if (disabled) co_return stop(channel, "CERT_CONFIRM_REQUIRED_DISABLED", std::string(kGateDisabledText));
      co_return stop(channel, "CERT_CONFIRM_REQUIRED_UNVERIFIABLE",
                     sign::cert_status_message(verdict.cert_status, verdict.network).value_or(std::string(kUnverifiableDefault)));
    }
    core::logging::warn(kLogTarget, "bulk: user CONFIRMED signing without certificate verification (bypassed={}, verdict={})",
                        disabled, sign::gate_status_code(status));
    // Recorded before the run starts, so the override is in the audit log even if no file gets
    // signed afterwards.
    audit(true, disabled ? "CERT_GATE_OVERRIDE_GATE_DISABLED" : "CERT_GATE_OVERRIDE_REVOCATION_UNAVAILABLE",
          cert.thumbprint, std::nullopt);
  } else if (status != sign::GateStatus::Verified) {
    // Reached with the gate on and a status that is neither Verified nor Unverifiable. No
    // confirmation flag is consulted, so the user cannot override this stop.
    co_return stop(channel, "SERTIFIKA_GECERSIZ",
                   sign::cert_status_message(verdict.cert_status, verdict.network)
                       .value_or(std::string(bulk::bulk_error_message(BulkErrorKind::SERTIFIKA_GECERSIZ))));
  }
  // 23.
  core::appearance::AppearancePolicy appearance = core::appearance::policy_from_wire(plan->appearance);
  const bool legal_note = sign::stamp_keeps_legal_note(verdict, gate_input);
  // This line can only take the note away; a policy that came without it stays that way.
  if (!legal_note) appearance.show_legal_note = false;
  // 24.
  auto client = std::make_shared<wk::Proto3Client>(*s.worker, cert,
                                                   args.confirm_final_try || args.confirm_pin_precheck_unavailable,
                                                   wk::Proto3Timeouts{}, s.sealrunner);
  // Lives in this coroutine's frame, as does `sink`, so both last until the awaited run has ended;
  // `sink` is read once more afterwards for the first output.
  bulk::SigningSession session(client);
  // 25.
  bulk::ChannelProgressSink sink(channel);
  // 26.
  bulk::BulkRunInput input;
  input.files = args.file_paths;
  input.role_name = role_text;
  input.cert_thumbprint = cert.thumbprint;
  input.prepare.context = bulk::bulk_signing_context(appearance, *level, pool, names.subject_name, names.issuer_name, cert.der,
                                                     legal_note);
  input.prepare.slots = *plan;
  input.prepare.role_name = role_text;
  input.placement = placement;
  input.policy = args.overwrite_policy;
  input.report_dir = reports;
  // The gate from step 14 travels together with the user's final-try confirmation, so the run has
  // both when it decides about the PIN.
  input.gate = gate;
  input.confirm_final_try = args.confirm_final_try;
  input.settings.level = *level;
  input.settings.services = services;
  // The one place where the PIN leaves `args`. `input` is moved as well and must not be read
  // below. Without a cancel object the run gets a null flag.
  auto running = bulk::bulk_run_files(*s.rt, std::move(input), std::move(args.pin), session,
                                      s.cancel ? s.cancel->flag : nullptr, sink, reread);
  bulk::BulkRunOutcome outcome = co_await std::move(running);
  // 27.
  BulkSignResult r;
  r.ok = outcome.ok;
  r.failed = outcome.failed;
  r.skipped = outcome.skipped;
  r.not_signed = outcome.not_signed;
  // A run that stopped part way is still a full answer: the counts are kept and the code names the
  // reason. A stop before the run leaves the counts at 0.
  if (outcome.aborted_code) r.aborted_code = std::string(bulk::bulk_error_code_text(*outcome.aborted_code));
  if (auto first = sink.first_output(); first && !first->empty() && s.reveal) {
    // The same folder a single signature's save dialog would open for this output.
    const std::string parent = ipc::document_folder(*first);
    // An output path without a folder part registers nothing, and output_dir_token stays absent.
    if (!parent.empty()) {
      r.output_dir_token = bulk::register_reveal_target(*s.reveal, parent, std::nullopt);
      s.reveal->set_output_folder(parent);
    }
  }
  if (outcome.report_path && s.reveal) {
    r.report_token = bulk::register_reveal_target(*s.reveal, outcome.report_path->string(), reports.string());
  }
  for (const auto& folder : outcome.error_folders) {
    // A folder is listed with its path even when there is no registry to give it a token.
    std::optional<std::string> token;
    if (s.reveal) token = bulk::register_reveal_target(*s.reveal, folder.string(), std::nullopt);
    r.error_dirs.push_back({folder.string(), std::move(token)});
  }
  r.gate_warning = std::move(gate_warning);
  co_return r;
}

}  // namespace dravik_zozo_derez::commands
