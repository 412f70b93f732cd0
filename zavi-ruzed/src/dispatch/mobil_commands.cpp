/*
 * Serves the main window's mobile-signature commands: the options query, the signing run and its
 * cancel. The query and the run get a factory that builds the API client when it is called, from
 * the server settings and the registered session. The run and the cancel meet in one
 * MobilSignControl from the shared state, whose cancel flag is how a separate call reaches a
 * signing that is under way.
 */
#include "dispatch/mobil_commands.h"

#include "auth/session_manager.h"
#include "dispatch/sign_commands.h"
#include "mobil/client/client.h"
#include "mobil/options.h"
#include "mobil/sign_mobil.h"
#include "runtime/runtime.h"
#include "services/command_guard.h"
#include "sign/failure_texts.h"
#include "sign/mobil_request.h"

namespace dravik_zozo_derez::dispatch {
namespace {

// The API client of one command call, over the registered session manager.
mobil::MobilApiFactory api_factory(Invocation& inv, auth::SessionManager* session) {
  // The factory copies the settings but keeps plain pointers to the runtime and the session. The
  // calling body holds the session's shared pointer across its await, and the factory must not
  // outlive that.
  runtime::Runtime* rt = &inv.app.runtime;
  mobil::MobilClientSettings settings;
  settings.origin = inv.app.context.server_origin;
  settings.ca_file = inv.app.context.server_ca_file;
  return [rt, session, settings]() -> std::expected<std::shared_ptr<mobil::MobilZozoApi>, mobil::MobilZozoError> {
    // A missing session shows up when the factory is called, not when it is made, and is reported
    // as a network error.
    if (!session) return std::unexpected(mobil::mobile_network_error());
    auto client = mobil::mobile_client_new(*rt, mobil::session_token_source(*session), settings);
    if (!client) return std::unexpected(client.error());
    return std::make_shared<mobil::MobilClientApi>(std::move(*client));
  };
}

constexpr std::string_view kMainWindow = "main";

asio::awaitable<Answer> mobil_zozo_secenekleri(Invocation& inv) {
  if (auto check = require_window(inv.webview.window_label, kMainWindow); !check) co_return fail_text(check.error());
  auto session = inv.app.state.get<auth::SessionManager>();
  const bool enabled = mobil::mobile_signing_enabled();
  // A null session is passed on as it is, and the enabled flag is read once for the whole query.
  co_return co_await mobil::mobil_zozo_secenekleri(enabled, session.get(), api_factory(inv, session.get()));
}

Answer mobil_zozo_vazgec(Invocation& inv) {
  if (auto check = require_window(inv.webview.window_label, kMainWindow); !check) return fail_text(check.error());
  // Sets the flag in the control object that sign_pdf_mobil gives to its run. Without a registered
  // control nothing is set, and the page still gets null.
  if (auto control = inv.app.state.get<mobil::MobilSignControl>()) control->cancel->exchange(true);
  return Value(nullptr);
}

asio::awaitable<Answer> sign_pdf_mobil(Invocation& inv) {
  if (auto check = require_window(inv.webview.window_label, kMainWindow); !check) co_return fail_text(check.error());
  // The request is parsed before the state is fetched, so a malformed one gets the argument error
  // whether or not anyone is logged in.
  const Value* raw = inv.args.find("request");
  if (!raw) co_return fail_text(invalid_args_text("request", inv.spec.name, "missing"));
  auto request = sign::read_sign_pdf_mobil_request(*raw);
  if (!request) co_return fail_text(invalid_args_text("request", inv.spec.name, request.error()));
  auto session = inv.app.state.get<auth::SessionManager>();
  auto control = inv.app.state.get<mobil::MobilSignControl>();
  if (!control) co_return fail_text("Bu işlem bu sürümde henüz kullanılamıyor (sign_pdf_mobil).");

  mobil::MobilSignServices s;
  s.finish.rt = &inv.app.runtime;
  s.finish.session = session.get();
  s.finish.api_origin = inv.app.context.server_origin;
  s.finish.api_ca_file = inv.app.context.server_ca_file;
  s.finish.save_dialog = pdf_save_dialog(inv);
  s.progress = progress_channel_of(inv, "progress");
  // Passed as a shared pointer, so the cancel flag outlives the run even if both calls overlap.
  s.control = control;
  // A function and not a fixed value, so the setting can be read again at the time the run asks.
  s.enabled = [] { return mobil::mobile_signing_enabled(); };
  s.make_api = api_factory(inv, session.get());
  // Keys are set just when a session manager is registered; the check below turns their absence
  // into the login message before the signing starts.
  if (session) s.keys = mobil::session_key_source(*session);
  // The program registers no clock of its own: the steady one. A test registers a virtual clock.
  auto clock = inv.app.state.get<mobil::WaitClock>();
  s.clock = clock ? clock : mobil::steady_wait_clock();
  if (!s.keys) co_return fail_text(sign::login_required_message(false).value_or(""));

  auto result = co_await mobil::sign_pdf_mobil(s, std::move(*request));
  if (!result) co_return fail_text(std::move(result.error()));
  co_return sign::sign_pdf_result_json(*result);
}

}  // namespace

void register_mobil_commands(Dispatcher& d) {
  d.register_async("mobil_zozo_secenekleri", mobil_zozo_secenekleri);
  d.register_sync("mobil_zozo_vazgec", mobil_zozo_vazgec);
  d.register_async("sign_pdf_mobil", sign_pdf_mobil);
}

}  // namespace dravik_zozo_derez::dispatch
