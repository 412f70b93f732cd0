/*
 * Connects the page's bulk commands to the functions in commands:: and bulk::. A body typically
 * fetches its state objects from the app's shared state, reads the arguments with empty defaults,
 * calls the command and turns the outcome into a JSON value or an error value. The asynchronous
 * bodies check the calling window before anything else, and work that can block goes to the
 * blocking pool. State links the commands: the list commands and bulk_sign share one
 * BulkListRegistry, bulk_cancel reaches a run through the BulkCancel that bulk_sign hands to it,
 * and bulk_reveal looks tokens up in the RevealTargets that bulk_sign also receives.
 */
#include "dispatch/bulk_commands.h"

#include "services/dialogs.h"
#include "auth/session_manager.h"
#include "bulk/list_session.h"
#include "bulk/reveal.h"
#include "util/utf8.h"
#include "services/command_guard.h"
#include "commands/bulk.h"
#include "commands/bulk_list.h"
#include "commands/bulk_pin_status.h"
#include "commands/bulk_scan.h"
#include "commands/bulk_sign.h"
#include "commands/verify/verify_child_program.h"
#include "json/strict.h"
#include "runtime/runtime.h"
#include "verify_child/bulk_scan_rows.h"
#include "worker/token_worker.h"

namespace dravik_zozo_derez::dispatch {
namespace {

// The argument error of a state object that is not registered: the body does not run.
Answer missing_state(const Invocation& inv, std::string_view key) {
  // Worded like a bad argument, with the state's key in the argument's place: bulk_cancel without
  // a registered BulkCancel names "cancel".
  return fail_text(invalid_args_text(key, inv.spec.name, "state not registered"));
}

// The scan is reached through scan_cancel_slot(), not through the app's state, so this body has no
// missing-state answer. The null says that the request was made, not that a scan was running.
Answer bulk_scan_cancel(Invocation&) {
  commands::bulk_scan_cancel(commands::scan_cancel_slot());
  return Value(nullptr);
}

// Acts on the same BulkCancel object that bulk_sign passes to the run and that quit_after_bulk_run
// uses. The page gets null whether or not a run was going.
Answer bulk_cancel(Invocation& inv) {
  auto cancel = inv.app.state.get<commands::BulkCancel>();
  if (!cancel) return missing_state(inv, "cancel");
  commands::bulk_cancel(*cancel);
  return Value(nullptr);
}

// A missing listId is passed on as empty text, and the answer is null in either case, so the page
// cannot tell from it whether the list was known.
Answer bulk_list_touch(Invocation& inv) {
  auto lists = inv.app.state.get<bulk::BulkListRegistry>();
  if (!lists) return missing_state(inv, "lists");
  commands::bulk_list_touch(*lists, inv.args.text("listId").value_or(""));
  return Value(nullptr);
}

// Works on the registry that bulk_list_open, bulk_list_reactivate and bulk_sign also use, so
// closing here concerns the same lists a run is given.
Answer bulk_list_close(Invocation& inv) {
  auto lists = inv.app.state.get<bulk::BulkListRegistry>();
  if (!lists) return missing_state(inv, "lists");
  commands::bulk_list_close(*lists, inv.args.text("listId").value_or(""));
  return Value(nullptr);
}

// The file manager's D-Bus call and the openers may take seconds to answer or fail, so the reveal runs on
// the blocking pool: the window keeps answering meanwhile.
asio::awaitable<Answer> bulk_reveal(Invocation& inv) {
  // The window check comes first, as for every command whose body is not built:
  // a page of another window learns nothing about this program's state.
  if (auto check = require_window(inv.webview.window_label, "main"); !check) co_return fail_text(check.error());
  // Held as a shared pointer and copied into the job below, so the targets stay alive while the
  // pool thread works on them.
  auto targets = inv.app.state.get<bulk::RevealTargets>();
  if (!targets) co_return missing_state(inv, "targets");
  // A shell registered with the shared state stands in for the desktop's (the command road's tests hold one).
  std::shared_ptr<bulk::RevealShell> own_shell = inv.app.state.get<bulk::RevealShell>();
  // What the pool job brings back. The path in unopened separates two kinds of failure: empty
  // means a plain error, filled means the item exists but could not be opened. The folder flag
  // matters just in the second case, where it picks the message.
  struct Shown {
    std::expected<void, std::string> result;
    std::string unopened;
    bool folder = false;
  };
  // The job owns copies of everything it uses and holds no reference to inv. The token is read
  // here, on the coroutine's side, before the work moves to another thread.
  auto job = [targets, own_shell, token = inv.args.text("token").value_or("")] {
    Shown shown;
    bulk::RevealShell& shell = own_shell ? *own_shell : bulk::desktop_reveal_shell();
    shown.result = bulk::bulk_reveal(*targets, token, shell, &shown.unopened);
    // The token is looked up a second time to learn what kind of item failed: an entry without a
    // parent_dir counts as a folder. If the entry is gone by now, folder stays false and the
    // report message is used.
    if (!shown.result && !shown.unopened.empty()) {
      auto entry = targets->find(token);
      shown.folder = entry && !entry->parent_dir;
    }
    return shown;
  };
  auto outcome = co_await runtime::spawn_blocking(inv.app.runtime, std::move(job));
  // An empty outcome means that the job itself gave no result, which is different from a reveal
  // that ran and failed; that error is inside Shown.
  if (!outcome) co_return fail_text(std::string(bulk::kRevealFailed));
  Shown& shown = *outcome;
  if (shown.result) co_return Value(nullptr);
  // The page must expect two error shapes: plain text here, and below an object with code,
  // message_tr and path.
  if (shown.unopened.empty()) co_return fail_text(shown.result.error());
  // The item is there but nothing on this desktop opens it: the page shows where it is.
  Value v = Value::object();
  // The code is the error text of bulk_reveal unchanged. For a folder that nothing opens,
  // message_tr is kRevealNoFolderApp and path is the folder; for other items it is
  // kRevealNoReportApp.
  v["code"] = shown.result.error();
  v["message_tr"] = std::string(shown.folder ? bulk::kRevealNoFolderApp : bulk::kRevealNoReportApp);
  // A file name on Linux can hold bytes that are not UTF-8, while a JSON string needs valid text.
  // The path sent is therefore for display and may differ from the real name.
  v["path"] = dravik_qes_core::util::utf8_lossy(shown.unopened);
  co_return std::unexpected(std::move(v));
}

asio::awaitable<Answer> bulk_pick_paths(Invocation& inv) {
  if (auto check = require_window(inv.webview.window_label, "main"); !check) co_return fail_text(check.error());
  // Required: the command layer refuses a call without it before this body runs, so a missing choice never
  // becomes a file dialog.
  const std::optional<bool> chosen = inv.args.boolean("directory");
  if (!chosen) co_return fail_text(invalid_args_text("directory", inv.spec.name, missing_key_reason(inv.spec.name, "directory")));
  const bool directory = *chosen;
  // The job takes a pointer to the host and its own copy of the window label, so it does not reach
  // into the call's Invocation from the pool thread.
  ipc::Host* host = &inv.app.host;
  std::string window = inv.webview.window_label;
  auto job = [host, window, directory] {
    ipc::FileDialogOptions options;
    options.multiple = true;
    options.directory = directory;
    options.title = directory ? "İmzalanacak belgelerin klasörünü seçin" : "İmzalanacak PDF belgelerini seçin";
    // Both spellings are listed because patterns can be case-sensitive. A folder choice gets no
    // filter, since the patterns describe files.
    if (!directory) options.filters.push_back(ipc::FileFilter{"PDF Belgesi", {"*.pdf", "*.PDF"}});
    return app::open_file_blocking(*host, window, std::move(options));
  };
  auto outcome = co_await runtime::spawn_blocking(inv.app.runtime, std::move(job));
  if (!outcome) co_return fail_text(std::string(commands::kPickClosedText));
  Value answer = Value::array();
  // There are two levels to test: the outer one says whether the job ran, the inner one whether
  // the dialog gave a selection. Without a selection the answer stays an empty array, so the page
  // sees success with no paths and not an error.
  if (*outcome) {
    for (auto& path : commands::bulk_picked_paths(**outcome)) answer.push_back(std::move(path));
  }
  co_return answer;
}

asio::awaitable<Answer> bulk_scan(Invocation& inv) {
  if (auto check = require_window(inv.webview.window_label, "main"); !check) co_return fail_text(check.error());
  // Every PDF is examined in a scan-mode verification child, never in this process: the same program the
  // verify commands start.
  bulk::BulkScanRows examine = [program = commands::verify::verify_child_program()](
                                   const std::vector<std::string>& paths, const bulk::ScanCancelFlag& cancel) {
    return verify_child::bulk_scan_rows(paths, cancel, bulk::BulkScanRegistry::global(), program);
  };
  // A missing list counts as an empty one; it is still passed to the scan.
  std::vector<std::string> paths = inv.args.texts("paths").value_or(std::vector<std::string>{});
  // Named before the await: g++ 12 copies a co_await operand's temporaries bytewise.
  auto scanning = commands::bulk_scan(inv.app.runtime, std::move(paths), std::move(examine));
  auto rows = co_await std::move(scanning);
  if (!rows) co_return fail_text(std::move(rows.error()));
  // The rows arrive as one JSON text. Parsing it here gives the page a structured value instead of
  // a string, and text that does not parse strictly is answered with the general scan failure.
  auto answer = dravik_qes_core::json::parse_strict(*rows);
  if (!answer) co_return fail_text(std::string(commands::kScanFailedText));
  co_return std::move(*answer);
}

// A missing path goes on as empty text, so the refusal of such a call is left to
// commands::bulk_preview.
asio::awaitable<Answer> bulk_preview(Invocation& inv) {
  if (auto check = require_window(inv.webview.window_label, "main"); !check) co_return fail_text(check.error());
  auto shown = co_await commands::bulk_preview(inv.app.runtime, inv.args.text("path").value_or(""));
  if (!shown) co_return fail_text(std::move(shown.error()));
  co_return Value(std::move(*shown));
}

asio::awaitable<Answer> bulk_list_open(Invocation& inv) {
  if (auto check = require_window(inv.webview.window_label, "main"); !check) co_return fail_text(check.error());
  // Both shared pointers live in this coroutine's frame, which keeps the session manager and the
  // registry valid for the references passed across the await.
  auto session = inv.app.state.get<auth::SessionManager>();
  if (!session) co_return missing_state(inv, "session");
  auto lists = inv.app.state.get<bulk::BulkListRegistry>();
  if (!lists) co_return missing_state(inv, "lists");
  auto opened = co_await commands::bulk_list_open(*session, *lists);
  if (!opened) co_return fail_text(std::move(opened.error()));
  co_return Value(std::move(*opened));
}

asio::awaitable<Answer> bulk_list_reactivate(Invocation& inv) {
  if (auto check = require_window(inv.webview.window_label, "main"); !check) co_return fail_text(check.error());
  auto session = inv.app.state.get<auth::SessionManager>();
  if (!session) co_return missing_state(inv, "session");
  auto lists = inv.app.state.get<bulk::BulkListRegistry>();
  if (!lists) co_return missing_state(inv, "lists");
  // Missing texts become empty ones, so the command cannot tell an absent method or code from an
  // empty one. Success carries no value, just null.
  auto done = co_await commands::bulk_list_reactivate(*session, *lists, inv.args.text("listId").value_or(""),
                                                      inv.args.text("method").value_or(""),
                                                      inv.args.text("code").value_or(""));
  if (!done) co_return fail_text(std::move(done.error()));
  co_return Value(nullptr);
}

asio::awaitable<Answer> bulk_pin_status(Invocation& inv) {
  if (auto check = require_window(inv.webview.window_label, "main"); !check) co_return fail_text(check.error());
  auto worker = inv.app.state.get<dravik_qes_core::worker::TokenWorker>();
  if (!worker) co_return missing_state(inv, "worker");
  // Kept optional, unlike most texts here: the command receives an absent thumbprint as absent and
  // an empty one as empty. In both cases the sender below stays default-built.
  std::optional<std::string> thumbprint = inv.args.text("certThumbprint");
  // Only a present thumbprint starts the worker thread.
  dravik_qes_core::worker::TokenSender sender;
  if (thumbprint && !thumbprint->empty()) sender = worker->sender();
  auto gate = co_await commands::bulk_pin_status(inv.app.runtime, sender, std::move(thumbprint));
  if (!gate) co_return fail_text(std::move(gate.error()));
  co_return Value(std::move(*gate));
}

asio::awaitable<Answer> bulk_sign(Invocation& inv) {
  // The window comes first: a page of another window learns nothing, not even whether a run is going.
  if (auto check = require_window(inv.webview.window_label, "main"); !check) co_return fail_text(check.error());
  // The whole request sits in one nested object under "args". It is read in full before any state
  // is fetched, so a malformed request is reported ahead of a missing state object.
  const Value* raw = inv.args.find("args");
  if (!raw) co_return fail_text(invalid_args_text("args", inv.spec.name, "missing"));
  auto args = bulk::read_bulk_sign_args(*raw);
  if (!args) co_return fail_text(invalid_args_text("args", inv.spec.name, args.error()));
  // The session and the worker may be null and are passed on as null pointers. The four state
  // objects after them are required, and the first one missing decides the error.
  auto session = inv.app.state.get<auth::SessionManager>();
  auto worker = inv.app.state.get<dravik_qes_core::worker::TokenWorker>();
  auto cancel = inv.app.state.get<commands::BulkCancel>();
  if (!cancel) co_return missing_state(inv, "cancel");
  auto running = inv.app.state.get<commands::BulkRunning>();
  if (!running) co_return missing_state(inv, "running");
  auto reveal = inv.app.state.get<bulk::RevealTargets>();
  if (!reveal) co_return missing_state(inv, "reveal");
  auto lists = inv.app.state.get<bulk::BulkListRegistry>();
  if (!lists) co_return missing_state(inv, "lists");
  // The services hold raw pointers. The shared pointers above own the objects and stay in this
  // frame until the awaited run ends, so the services must not be kept beyond it.
  commands::BulkSignServices services;
  services.rt = &inv.app.runtime;
  services.session = session.get();
  services.worker = worker.get();
  // The card session of the run starts the signing child the worker was configured with.
  if (worker) services.sealrunner = worker->sealrunner_program();
  services.cancel = cancel.get();
  services.running = running.get();
  services.reveal = reveal.get();
  services.lists = lists.get();
  services.state = &inv.app.state;
  services.window_label = inv.webview.window_label;
  services.api_origin = inv.app.context.server_origin;
  services.api_ca_file = inv.app.context.server_ca_file;
  auto result = co_await commands::bulk_sign(services, std::move(*args), inv.args.channel("channel"));
  if (!result) co_return fail_text(std::move(result.error()));
  co_return commands::bulk_sign_result_json(*result);
}

}  // namespace

void register_bulk_commands(Dispatcher& d) {
  d.register_sync("bulk_scan_cancel", bulk_scan_cancel);
  d.register_sync("bulk_cancel", bulk_cancel);
  d.register_sync("bulk_list_touch", bulk_list_touch);
  d.register_sync("bulk_list_close", bulk_list_close);
    // Asynchronous because the body awaits the blocking pool. The mode must agree with the command
    // table, or the registration throws.
    d.register_async("bulk_reveal", bulk_reveal);
  d.register_async("bulk_pick_paths", bulk_pick_paths);
  d.register_async("bulk_scan", bulk_scan);
  d.register_async("bulk_preview", bulk_preview);
  d.register_async("bulk_list_open", bulk_list_open);
  d.register_async("bulk_list_reactivate", bulk_list_reactivate);
  d.register_async("bulk_pin_status", bulk_pin_status);
  d.register_async("bulk_sign", bulk_sign);
}

}  // namespace dravik_zozo_derez::dispatch
