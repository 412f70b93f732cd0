#include "dispatch/sign_commands.h"

#include "app/dialogs.h"
#include "auth/session_manager.h"
#include "runtime/runtime.h"
#include "sign/sign_flow.h"
#include "worker/token_worker.h"

namespace dravik_zozo_derez::dispatch {
namespace {

asio::awaitable<Answer> sign_pdf(Invocation& inv) {
  const Value* raw = inv.args.find("request");
  if (!raw) co_return fail_text("invalid args `request` for command `sign_pdf`: missing");
  auto request = sign::read_sign_pdf_request(*raw);
  if (!request) co_return fail_text(request.error());

  ipc::ChannelPtr channel = inv.args.channel("progress");
  sign::SignServices services;
  services.rt = &inv.app.runtime;
  services.session = inv.app.state.get<auth::SessionManager>().get();
  auto worker = inv.app.state.get<dravik_qes_core::worker::TokenWorker>();
  services.worker = worker.get();
  services.api_origin = inv.app.context.server_origin;
  services.api_ca_file = inv.app.context.server_ca_file;
  services.progress = [channel](std::string_view event) {
    if (!channel) return false;
    auto parsed = dravik_qes_core::json::parse_strict(event);
    return parsed && channel->send(*parsed);
  };
  ipc::Host* host = &inv.app.host;
  runtime::Runtime* rt = &inv.app.runtime;
  std::string window = inv.webview.window_label;
  services.save_dialog = [host, rt, window](std::string suggested) -> asio::awaitable<sign::SaveAnswer> {
    auto job = [host, window, suggested] {
      ipc::FileDialogOptions options;
      options.suggested_name = suggested;
      options.filters.push_back(ipc::FileFilter{"PDF Belgesi", {"*.pdf"}});
      return app::save_file_blocking(*host, window, std::move(options));
    };
    auto outcome = co_await runtime::spawn_blocking(*rt, std::move(job));
    if (!outcome) co_return sign::SaveAnswer{};
    co_return sign::SaveAnswer{std::move(*outcome)};
  };

  auto result = co_await sign::sign_pdf_flow(services, std::move(*request));
  if (!result) co_return fail_text(std::move(result.error()));
  co_return sign::sign_pdf_result_json(*result);
}

}  // namespace

void register_sign_commands(Dispatcher& d) { d.register_async("sign_pdf", sign_pdf); }

}  // namespace dravik_zozo_derez::dispatch
