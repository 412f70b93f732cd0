/*
 * Answers the page's calls for signing a PDF, opening one, previewing the signature's appearance,
 * storing a logo and managing timestamp-service credentials. Handlers read their arguments from
 * the Invocation, hand the work to the sign, tsa or appearance code, and turn an error into
 * fail_text. The file dialogs are passed to the signing and opening flows as callbacks that wait
 * on the blocking pool, so the coroutine suspends instead of holding its thread. Shared services,
 * such as the session manager and the token worker, come from the app state.
 */
#include "dispatch/sign_commands.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "appearance/logo_store.h"
#include "auth/session_manager.h"
#include "runtime/runtime.h"
#include "services/dialogs.h"
#include "sign/open_pdf.h"
#include "commands/startup_files.h"
#include "sign/preview.h"
#include "sign/sign_flow.h"
#include "tsa/connection_test.h"
#include "tsa/presets.h"
#include "tsa/stored_credential.h"
#include "worker/token_worker.h"

namespace dravik_zozo_derez::dispatch {

// The returned callback keeps its own copy of the channel pointer, so it does not need the
// Invocation. It answers false when there is no channel, when the event is not strict JSON, or
// when the send reports failure.
sign::ProgressChannel progress_channel_of(Invocation& inv, const char* key) {
  ipc::ChannelPtr channel = inv.args.channel(key);
  return [channel](std::string_view event) {
    if (!channel) return false;
    auto parsed = dravik_qes_core::json::parse_strict(event);
    return parsed && channel->send(*parsed);
  };
}

// The callback captures the window label by value but only the addresses of the host and the
// runtime, so those two must outlive it.
sign::SaveDialog pdf_save_dialog(Invocation& inv) {
  ipc::Host* host = &inv.app.host;
  runtime::Runtime* rt = &inv.app.runtime;
  std::string window = inv.webview.window_label;
  // The parameters are taken by value so that they live in the coroutine frame across the
  // suspension. The captures live in the closure instead, so the callback object must stay alive
  // until its awaitable has finished.
  return [host, rt, window](std::string suggested, std::string folder) -> asio::awaitable<sign::SaveAnswer> {
    auto job = [host, window, suggested, folder] {
      ipc::FileDialogOptions options;
      options.title = "İmzalı belgeyi kaydet";
      options.suggested_name = suggested;
      options.start_folder = folder;
      options.filters.push_back(ipc::FileFilter{"PDF Belgesi", {"*.pdf"}});
      return app::save_file_answer_blocking(*host, window, std::move(options));
    };
    auto outcome = co_await runtime::spawn_blocking(*rt, std::move(job));
    // An empty outcome means the job itself produced nothing, and becomes a default SaveAnswer.
    // Whatever the dialog did answer is passed on unchanged.
    if (!outcome) co_return sign::SaveAnswer{};
    co_return std::move(*outcome);
  };
}

namespace {

// A missing request and one that does not decode are both refused as invalid arguments, before any
// service is looked up. Errors from the flow itself are passed on as their own text.
asio::awaitable<Answer> sign_pdf(Invocation& inv) {
  const Value* raw = inv.args.find("request");
  if (!raw) co_return fail_text(invalid_args_text("request", inv.spec.name, "missing"));
  auto request = sign::read_sign_pdf_request(*raw);
  if (!request) co_return fail_text(invalid_args_text("request", inv.spec.name, request.error()));

  sign::SignServices services;
  services.rt = &inv.app.runtime;
  services.session = inv.app.state.get<auth::SessionManager>().get();
  // The shared pointer stays in this coroutine's frame, so the worker lives at least until the
  // flow is done, while services holds just a plain pointer.
  auto worker = inv.app.state.get<dravik_qes_core::worker::TokenWorker>();
  services.worker = worker.get();
  services.api_origin = inv.app.context.server_origin;
  services.api_ca_file = inv.app.context.server_ca_file;
  services.progress = progress_channel_of(inv, "progress");
  services.save_dialog = pdf_save_dialog(inv);

  auto result = co_await sign::sign_pdf_flow(services, std::move(*request));
  if (!result) co_return fail_text(std::move(result.error()));
  co_return sign::sign_pdf_result_json(*result);
}

// Has three endings: an error text, null when the flow yields no document, and otherwise the view
// as JSON.
asio::awaitable<Answer> open_pdf(Invocation& inv) {
  std::optional<std::string> path = inv.args.text("path");
  // When the startup file store exists, it gets the requested path first and its result replaces
  // the argument. Without the store the argument goes to the flow as it came.
  if (auto files = inv.app.state.get<commands::StartupFiles>()) path = files->resolve(std::move(path));
  ipc::Host* host = &inv.app.host;
  runtime::Runtime* rt = &inv.app.runtime;
  std::string window = inv.webview.window_label;
  sign::OpenDialog dialog = [host, rt, window]() -> asio::awaitable<sign::OpenAnswer> {
    auto job = [host, window] {
      ipc::FileDialogOptions options;
      options.title = "İmzalanacak PDF belgesini seçin";
      options.filters.push_back(ipc::FileFilter{"PDF Belgesi", {"*.pdf", "*.PDF"}});
      return app::open_file_blocking(*host, window, std::move(options));
    };
    auto outcome = co_await runtime::spawn_blocking(*rt, std::move(job));
    // A job that gave no outcome is answered apart from a dialog that returned no file: the first
    // yields a default OpenAnswer, the second one built from an empty optional path.
    if (!outcome) co_return sign::OpenAnswer{};
    if (!*outcome || (*outcome)->empty()) co_return sign::OpenAnswer{std::optional<std::string>{}};
    co_return sign::OpenAnswer{(*outcome)->front()};
  };
  auto view = co_await sign::open_pdf_flow(inv.app.runtime, std::move(path), std::move(dialog));
  if (!view) co_return fail_text(std::move(view.error()));
  // The result has two layers: the outer one carries an error, the inner one is empty when there
  // is no document to show.
  if (!*view) co_return Value(nullptr);
  co_return sign::open_pdf_view_json(**view);
}

asio::awaitable<Answer> preview_appearance(Invocation& inv) {
  const Value* raw = inv.args.find("policy");
  if (!raw) co_return fail_text(invalid_args_text("policy", inv.spec.name, "missing"));
  auto policy = dravik_qes_core::appearance::decode_appearance_policy(*raw);
  if (!policy) co_return fail_text(invalid_args_text("policy", inv.spec.name, policy.error()));
  std::optional<sign::PreviewSigner> signer;
  // An absent signer and an explicit null both mean a preview without signer data. A signer that
  // is present but malformed is refused rather than ignored.
  if (const Value* s = inv.args.find("signer"); s && !s->is_null()) {
    auto read = sign::read_preview_signer(*s);
    if (!read) co_return fail_text(invalid_args_text("signer", inv.spec.name, read.error()));
    signer = std::move(*read);
  }
  // A size that was not given becomes NaN instead of some default, so the preview code receives a
  // value that cannot pass for a real measure.
  const double width = inv.args.number("widthPt").value_or(std::nan(""));
  const double height = inv.args.number("heightPt").value_or(std::nan(""));
  auto png = sign::preview_appearance_png(*policy, width, height, signer);
  if (!png) co_return fail_text(std::move(png.error()));
  co_return Value(std::move(*png));
}

// The program's credential store: the session manager's when there is one.
std::shared_ptr<auth::CredentialStore> credential_store(Invocation& inv) {
  if (auto session = inv.app.state.get<auth::SessionManager>()) {
    // This shares ownership of the session manager while pointing at the store inside it, so the
    // manager cannot go away while a caller still holds the store.
    return std::shared_ptr<auth::CredentialStore>(session, &session->store());
  }
  return std::make_shared<auth::KeyringStore>();
}

Answer tsa_presets(Invocation&) { return tsa::tsa_presets_json(tsa::tsa_presets()); }

// Missing arguments become empty strings here, so the save function is the one that judges them.
Answer tsa_set_custom_credential(Invocation& inv) {
  const std::string url = inv.args.text("url").value_or("");
  tsa::CredWire cred{inv.args.text("username").value_or(""), inv.args.text("password").value_or("")};
  // The result is an optional error text: a value means failure and an empty one means success,
  // the reverse of the expected results used elsewhere.
  auto failed = tsa::tsa_credential_save(*credential_store(inv), url, cred);
  // The overwrite stands between the save and the failure check so that it runs on both return
  // paths.
  std::fill(cred.password.begin(), cred.password.end(), '\0');
  if (failed) return fail_text(*failed);
  return Value(nullptr);
}

Answer tsa_clear_custom_credential(Invocation& inv) {
  // The temporary store pointer lives until the end of the full expression, which covers the call.
  auto failed = tsa::tsa_credential_clear(*credential_store(inv), inv.args.text("url").value_or(""));
  if (failed) return fail_text(*failed);
  return Value(nullptr);
}

// The page has already scaled the image to at most 256 pixels on its longer side.
Answer store_signature_logo(Invocation& inv) {
  auto ref = dravik_qes_core::appearance::store_signature_logo(inv.args.text("pngBase64").value_or(""));
  if (!ref) return fail_text(ref.error());
  return Value(*ref);
}

// The user name and password are passed on as optionals, so an absent value stays distinct from an
// empty one, unlike in the command that saves them. There is no fail_text path: the result,
// whatever it is, is answered as JSON.
asio::awaitable<Answer> tsa_test_connection(Invocation& inv) {
  // The typed password is only carried into the request, never kept or logged.
  auto result = co_await tsa::tsa_test_connection(inv.app.runtime, inv.args.text("url").value_or(""),
                                                  inv.args.text("username"), inv.args.text("password"));
  co_return tsa::tsa_test_result_json(result);
}

}  // namespace

// Handlers that return an awaitable go through register_async, those that return an Answer
// directly through register_sync. The strings are the names callers use, so renaming one breaks
// its callers.
void register_sign_commands(Dispatcher& d) {
  d.register_async("sign_pdf", sign_pdf);
  d.register_async("open_pdf", open_pdf);
  d.register_async("preview_appearance", preview_appearance);
  d.register_sync("tsa_presets", tsa_presets);
  d.register_sync("tsa_set_custom_credential", tsa_set_custom_credential);
  d.register_sync("tsa_clear_custom_credential", tsa_clear_custom_credential);
  d.register_sync("store_signature_logo", store_signature_logo);
  d.register_async("tsa_test_connection", tsa_test_connection);
}

}  // namespace dravik_zozo_derez::dispatch
