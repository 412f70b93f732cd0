/*
 * Wires the program's command handling together for tests without a real window. A sent message
 * passes through the bridge, then the command guard, then the dispatcher's registered handler.
 */
#include "support/shell_rig.h"

#include "app/permissions.h"
#include "dispatch/register.h"
#include "json/write.h"
#include "run/state.h"
#include "services/command_guard.h"

namespace dravik_test {

using namespace dravik_zozo_derez;

ShellRig::ShellRig() : context(app::build_context()) {
  // Tests never leave the machine: the update server is a closed loopback port.
  context.updater.endpoint = "https://127.0.0.1:1/{{target}}/{{arch}}/{{current_version}}";
  state.manage("AppReadyFlag", ready);
  state.manage("SystemCheckState", std::make_shared<dravik_sistem_kontrol::run::SystemCheckState>());
  app = std::make_unique<app::AppHandle>(app::AppHandle{host, state, events, context, runtime});
  // The dispatcher is built on the app handle, so that comes first; the bridge callback reaches
  // the dispatcher through this rig, which must therefore stay alive and in place.
  dispatcher = std::make_unique<dispatch::Dispatcher>(*app);
  dispatch::register_all_commands(*dispatcher);
  bridge = std::make_unique<ipc::Bridge>(host, kRigKey, events, app::acl_allows, [this](ipc::Call call) {
    return command_guard(std::move(call), [this](ipc::Call c) { return dispatcher->invoke_handler(std::move(c)); });
  });
}

ShellRig::~ShellRig() = default;

std::uint64_t ShellRig::send(const std::string& window, const std::string& command, const std::string& args,
                             const std::string& webview, bool own_origin, const std::string& key) {
  const std::uint64_t id = next_id++;
  dravik_qes_core::json::Value header = dravik_qes_core::json::Value::object();
  header["key"] = key;
  header["cmd"] = command;
  header["id"] = id;
  // The message is a one-line JSON header, a newline, then args unparsed, so malformed arguments
  // can be sent too.
  std::string text = *dravik_qes_core::json::dump_compact(header) + "\n" + args;
  // An empty webview name falls back to the window's.
  bridge->on_message(window, webview.empty() ? window : webview, own_origin, text);
  return id;
}

}  // namespace dravik_test
