/*
 * Verifies one document on the blocking pool and builds its JSON reply, or hashes a single file
 * there. The blocking job settles the paths, reads the inputs, runs the child and computes the
 * digests; it answers with a closed dialog, a failure text or a Verified. The coroutine then
 * registers a package session, records the run, adds the consent notes and serializes the reply.
 * Both halves share one cancel flag: the job hands it to the child run, and the coroutine tests it
 * before anything is registered or recorded.
 */
#include "commands/verify/verify_document.h"

#include <variant>

#include "app_dirs/digest.h"
#include "commands/verify/pick_verify_file.h"
#include "commands/verify/recent_verifications.h"
#include "commands/verify/verified_file.h"
#include "commands/verify/verify_child_program.h"
#include "commands/verify/verify_input.h"
#include "commands/verify/eyp_view_note.h"
#include "commands/verify_online/consent.h"
#include "runtime/runtime.h"
#include "verify/sniff.h"
#include "verify_child/cancel_slot.h"
#include "verify_child/child_run.h"
#include "verify_child/run_failure.h"

namespace dravik_zozo_derez::commands::verify {
namespace {

namespace vc = verify_child;

// A type of its own, so that closing the document dialog ends in a null answer and is not mistaken
// for the failure text held by the string alternative.
struct DialogClosed {};

// What the blocking job hands back: the run's result with the digests of exactly the bytes sent.
struct Verified {
  vc::WireVerified result;
  std::string path;
  Digest sha256{};
  std::optional<RecentContent> content;
};

using JobAnswer = std::variant<DialogClosed, std::string, Verified>;

// A failed child run is still an answer: the failure becomes the report, so the command goes on to
// record the file and reply instead of returning an error.
vc::WireVerified failure_result(vc::VerifyChildFailure failure) {
  vc::WireVerified result;
  result.report = vc::verify_child_failure_text(failure);
  return result;
}

// Steps from the dialog to the digests; every wait (dialogs, reading, the child) happens here.
JobAnswer verify_document_job(ipc::Host& host, const std::string& window, VerifyDocumentArgs args,
                              const vc::CancelFlag& cancel) {
  std::string path;
  if (args.path) {
    path = std::move(*args.path);
  } else {
    auto picked = pick_verify_file(host, window, document_dialog_request());
    if (!picked) return std::move(picked.error());
    if (!*picked) return DialogClosed{};
    path = std::move(**picked);
  }
  auto document = read_verify_input(path);
  if (!document) return std::move(document.error());

  std::optional<std::string> content_path = std::move(args.original_path);
  // The dialog appears only when the caller named no content file and the bytes just read are a
  // CMS signature file, so the document has to be read first.
  if (!content_path && dravik_qes_core::verify::is_cms_signature_file(*document)) {
    auto picked = pick_verify_file(host, window, content_dialog_request());
    if (!picked) return std::move(picked.error());
    content_path = std::move(*picked);  // closed: verified without its content
  }
  std::optional<std::string> content;
  if (content_path) {
    auto read = read_verify_input(*content_path);
    if (!read) return std::move(read.error());
    content = std::move(*read);
  }

  vc::ChildRunSettings settings;
  settings.program = verify_child_program();
  // The child gets views into `document` and `content`, so both strings must outlive the run.
  // Absent content is passed as nullopt, which stays distinct from a content file of zero bytes.
  auto run = vc::verify_child_run(*document, content ? std::optional<std::string_view>(*content) : std::nullopt,
                                  settings, cancel);
  Verified verified;
  verified.result = run ? std::move(*run) : failure_result(run.error());
  verified.sha256 = sha256_of(*document);
  if (content) verified.content = RecentContent{std::move(*content_path), sha256_of(*content)};
  verified.path = std::move(path);
  return JobAnswer(std::move(verified));
}

}  // namespace

asio::awaitable<std::expected<std::optional<std::string>, std::string>> verify_document(
    runtime::Runtime& rt, ipc::Host& host, std::string window, EypSessions& sessions, VerifyDocumentArgs args) {
  // Installed before anything else, so that a cancel reaches this call from its first dialog on.
  vc::CancelFlag cancel = vc::new_verify_cancel_token();
  // The job holds a plain pointer, so the host must live until the awaited job has finished.
  ipc::Host* shell = &host;
  auto job = [shell, window = std::move(window), args = std::move(args), cancel]() mutable {
    return verify_document_job(*shell, window, std::move(args), cancel);
  };
  auto outcome = co_await runtime::spawn_blocking(rt, std::move(job));
  if (!outcome) co_return std::unexpected(std::string(kDocumentJobFailedText));
  if (std::holds_alternative<DialogClosed>(*outcome)) co_return std::optional<std::string>();
  if (auto* failure = std::get_if<std::string>(&*outcome)) co_return std::unexpected(std::move(*failure));
  Verified& verified = std::get<Verified>(*outcome);
  // A cancelled run records nothing, whatever it produced.
  if (cancel->load()) co_return std::optional<std::string>();

  std::optional<std::string> token;
  if (verified.result.eyp) {
    // Registered before the run is recorded, so a failure here leaves no entry among the recent
    // verifications.
    token = register_eyp_session(sessions, verified.path, verified.sha256);
    // Without a token the package could not be opened later: the run is of no use to the page.
    if (!token) co_return std::unexpected(std::string(kDocumentJobFailedText));
  }
  std::optional<std::string> original_path;
  if (verified.content) original_path = verified.content->path;
  RecentVerifications::global().record(RecentVerification{verified.path, verified.sha256, verified.content});

  // Loaded once, so that the note and both online flags rest on the same state even if the file
  // changes meanwhile.
  const OnlineSettings settings = load_verify_online_settings();
  const std::optional<std::string> note = online_consent_note_text(settings);
  // The notes must be in place before verified_file_from moves the report and the package view out
  // of `verified.result`.
  online_consent_note(verified.result.report.signatures, note);
  if (verified.result.eyp) eyp_view_consent_note(verified.result.report.signatures, verified.result.eyp->json, note);
  const bool enabled = online_revocation_enabled(settings);
  VerifiedFile reply = verified_file_from(std::move(verified.result), verified.path, digest_hex(verified.sha256),
                                          std::move(original_path));
  reply.online_pending = online_pending_of(reply.report, enabled);
  // With no config file, queries count as enabled but the notice as not acknowledged, so a pending
  // report sets both flags.
  reply.online_notice = reply.online_pending && enabled && !online_notice_acknowledged(settings);
  reply.eyp_token = std::move(token);
  co_return std::optional<std::string>(serialize_verified_file(reply));
}

asio::awaitable<std::expected<std::string, std::string>> verify_file_sha256(runtime::Runtime& rt, std::string path) {
  auto job = [path = std::move(path)]() -> std::expected<std::string, std::string> {
    auto bytes = read_verify_input(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return dravik_qes_core::app_dirs::sha256_hex(std::string_view(*bytes));
  };
  // Two layers of failure: the outer one means the job gave no answer, the inner one carries the
  // reading error's own text to the caller.
  auto outcome = co_await runtime::spawn_blocking(rt, std::move(job));
  if (!outcome) co_return std::unexpected(std::string(kDigestJobFailedText));
  co_return std::move(*outcome);
}

}  // namespace dravik_zozo_derez::commands::verify
