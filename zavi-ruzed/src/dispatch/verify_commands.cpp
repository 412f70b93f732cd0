/*
 * Answers the main window's calls for document and folder verification, e-Yazışma packages and the
 * online-check settings. Each handler first refuses a caller whose window label is not kMainLabel,
 * then reads its arguments and passes the work to the commands layer. Package, folder and picker
 * work goes through spawn_blocking and is awaited, while settings and cancels answer directly.
 * Results are unwrapped from the outside in: a job that did not finish, then the command's own
 * error text, then, where the command can have one, an empty result answered as null.
 */
#include "dispatch/verify_commands.h"


#include "commands/startup_files.h"
#include "commands/verify/eyp_package_entry.h"
#include "commands/verify/eyp_save_entry.h"
#include "commands/verify/eyp_sessions.h"
#include "commands/verify/eyp_ust_yazi.h"
#include "commands/verify/last_folder_run.h"
#include "commands/verify/verify_document.h"
#include "commands/verify/verify_folder.h"
#include "commands/verify_online/consent.h"
#include "commands/verify_online/folder_online.h"
#include "commands/verify_online/verify_document_online.h"
#include "json/strict.h"
#include "runtime/runtime.h"
#include "services/command_guard.h"
#include "services/dialogs.h"
#include "sign/opened_document.h"
#include "verify/bulk_entry_json.h"
#include "verify_child/cancel_slot.h"

namespace dravik_zozo_derez::dispatch {
namespace {

Answer verify_online_setting_get(Invocation& inv) {
  if (auto check = require_window(inv.webview.window_label, kMainLabel); !check) return fail_text(check.error());
  return Value(commands::verify_online_setting_get());
}

Answer verify_online_setting_set(Invocation& inv) {
  if (auto check = require_window(inv.webview.window_label, kMainLabel); !check) return fail_text(check.error());
  // The setter returns a text only on failure, so an empty result means success. An argument
  // without a value counts as false, which switches the setting off rather than refusing the call.
  if (auto failure = commands::verify_online_setting_set(inv.args.boolean("enabled").value_or(false))) {
    return fail_text(std::move(*failure));
  }
  return Value(nullptr);
}

Answer verify_online_acknowledge(Invocation& inv) {
  if (auto check = require_window(inv.webview.window_label, kMainLabel); !check) return fail_text(check.error());
  // As with the setting, a missing "query" is passed on as false and a returned text means
  // failure.
  if (auto failure = commands::verify_online_acknowledge(inv.args.boolean("query").value_or(false))) {
    return fail_text(std::move(*failure));
  }
  return Value(nullptr);
}

// Both cancels only set a flag: they answer at once, even while a run is under way.
Answer verify_cancel(Invocation& inv) {
  if (auto check = require_window(inv.webview.window_label, kMainLabel); !check) return fail_text(check.error());
  // Without a current flag there is nothing to set, and the call still answers null, so a page may
  // cancel at any moment.
  if (auto flag = verify_child::current_verify_cancel_token()) flag->exchange(true);
  return Value(nullptr);
}

Answer verify_online_cancel(Invocation& inv) {
  if (auto check = require_window(inv.webview.window_label, kMainLabel); !check) return fail_text(check.error());
  commands::cancel_online_run();
  return Value(nullptr);
}

// The package file is read, hashed and parsed again on the blocking pool; the save dialog is shown by the
// event-loop thread while the pool thread waits for the answer.
asio::awaitable<Answer> eyp_save_entry(Invocation& inv) {
  if (auto check = require_window(inv.webview.window_label, kMainLabel); !check) co_return fail_text(check.error());
  auto sessions = inv.app.state.get<commands::EypSessions>();
  if (!sessions) co_return fail_text(std::string(commands::verify::kEypSessionMissingText));
  ipc::Host* host = &inv.app.host;
  // The arguments are read here and captured by value, so the pool thread never touches the
  // Invocation. The host is captured as a bare pointer and must outlive the job. A missing token
  // or kind becomes empty text and a missing index becomes 0.
  auto job = [host, sessions, token = inv.args.text("token").value_or(""), kind = inv.args.text("kind").value_or(""),
              index = inv.args.unsigned_integer("index").value_or(0)] {
    // The run calls this with the file name it proposes, and the call blocks until the user
    // answers. It has to stay inside the pool job: on the event-loop thread it would wait for a
    // dialog that the same thread must show.
    commands::verify::EntrySaveDialog dialog = [host](const std::string& proposed) {
      ipc::FileDialogOptions options;
      options.title = std::string(commands::verify::kSaveDialogTitle);
      options.suggested_name = proposed;
      return app::save_file_answer_blocking(*host, std::string(kMainLabel), std::move(options));
    };
    return commands::verify::eyp_save_entry_run(*sessions, token, kind, index, dialog);
  };
  auto outcome = co_await runtime::spawn_blocking(inv.app.runtime, std::move(job));
  // Three layers are peeled in order, and each test makes the next dereference valid: the job
  // itself, the error text of the run, and the optional entry. An empty optional is no error and
  // answers null.
  if (!outcome) co_return fail_text(std::string(commands::verify::kSaveWriteFailedText));
  if (!*outcome) co_return fail_text(std::move(outcome->error()));
  if (!**outcome) co_return Value(nullptr);
  co_return commands::verify::saved_entry_json(***outcome);
}

asio::awaitable<Answer> eyp_ust_yazi(Invocation& inv) {
  if (auto check = require_window(inv.webview.window_label, kMainLabel); !check) co_return fail_text(check.error());
  auto sessions = inv.app.state.get<commands::EypSessions>();
  if (!sessions) co_return fail_text(std::string(commands::verify::kEypSessionMissingText));
  // Token and index are copied into the job with the same defaults as in eyp_save_entry: empty
  // text and 0.
  auto job = [sessions, token = inv.args.text("token").value_or(""),
              index = inv.args.unsigned_integer("index").value_or(0)] {
    return commands::verify::eyp_ust_yazi_run(*sessions, token, index);
  };
  auto outcome = co_await runtime::spawn_blocking(inv.app.runtime, std::move(job));
  // A job that ended abnormally: the preview failed.
  if (!outcome) co_return fail_text(std::string(commands::verify::kCoverProbeFailedText));
  // Unlike the save, this result has no empty case: past this test there is a view to write out.
  if (!*outcome) co_return fail_text(std::move(outcome->error()));
  co_return sign::open_pdf_view_json(**outcome);
}

// A reply written as JSON text by the command's own writer (member order fixed) becomes the answer value.
Answer json_answer(const std::string& text, std::string_view failure) {
  // The text is parsed back because the dispatcher takes a Value, not text. If it does not parse,
  // the page gets the caller's failure text and not the parser's error.
  auto value = dravik_qes_core::json::parse_strict(text);
  if (!value) return fail_text(std::string(failure));
  return std::move(*value);
}

asio::awaitable<Answer> verify_document(Invocation& inv) {
  if (auto check = require_window(inv.webview.window_label, kMainLabel); !check) co_return fail_text(check.error());
  auto sessions = inv.app.state.get<commands::EypSessions>();
  // A missing session store is reported as an invalid-arguments text naming the command, while the
  // package commands answer with kEypSessionMissingText.
  if (!sessions) co_return fail_text(invalid_args_text("sessions", inv.spec.name, "state not registered"));
  std::optional<std::string> path = inv.args.text("path");
  // The path goes through StartupFiles even when the page sent none, so resolve decides what an
  // absent path means. Without that state the argument is used as it came.
  if (auto files = inv.app.state.get<commands::StartupFiles>()) path = files->resolve(std::move(path));
  commands::verify::VerifyDocumentArgs args{std::move(path), inv.args.text("originalPath")};
  // The command receives the sessions by reference. The local `sessions` lives in the coroutine
  // frame and so outlasts the await.
  auto reply = co_await commands::verify::verify_document(inv.app.runtime, inv.app.host, inv.webview.window_label,
                                                          *sessions, std::move(args));
  if (!reply) co_return fail_text(std::move(reply.error()));
  // An empty reply is a valid outcome and must be caught before the text is dereferenced for
  // parsing.
  if (!*reply) co_return Value(nullptr);
  co_return json_answer(**reply, commands::verify::kDocumentJobFailedText);
}

asio::awaitable<Answer> verify_file_sha256(Invocation& inv) {
  if (auto check = require_window(inv.webview.window_label, kMainLabel); !check) co_return fail_text(check.error());
  // A missing path is passed on as empty text, so refusing it is left to the command.
  auto digest = co_await commands::verify::verify_file_sha256(inv.app.runtime, inv.args.text("path").value_or(""));
  if (!digest) co_return fail_text(std::move(digest.error()));
  co_return Value(std::move(*digest));
}

asio::awaitable<Answer> verify_document_online(Invocation& inv) {
  if (auto check = require_window(inv.webview.window_label, kMainLabel); !check) co_return fail_text(check.error());
  // The original path stays optional, so the command can tell an absent one from an empty one;
  // `path` loses that difference.
  auto reply = co_await commands::verify_document_online(inv.app.runtime, inv.args.text("path").value_or(""),
                                                         inv.args.text("originalPath"));
  if (!reply) co_return fail_text(std::move(reply.error()));
  co_return json_answer(*reply, commands::kOnlineVerifyFailedText);
}

// The folder reply as the page reads it.
Answer folder_answer(const dravik_qes_core::verify::FolderVerifyResult& result) {
  // Offline and online folder runs share this conversion, so the page reads one shape from both.
  // The serializer's text is parsed back into the Value that an answer needs.
  const std::string text = dravik_qes_core::verify::serialize_folder_result(result);
  auto value = dravik_qes_core::json::parse_strict(text);
  if (!value) return fail_text("verify: the folder reply did not read back as JSON");
  return std::move(*value);
}

// Two pool jobs run one after the other, first the picker and then the verification. `inv` is used
// again after the first await, so the dispatcher must keep the Invocation alive until the
// coroutine ends.
asio::awaitable<Answer> verify_folder(Invocation& inv) {
  if (auto check = require_window(inv.webview.window_label, kMainLabel); !check) co_return fail_text(check.error());
  // The flag is installed before the picker opens, so a cancel during the run reaches this folder.
  auto cancel = verify_child::new_verify_cancel_token();
  ipc::Host* host = &inv.app.host;
  auto pick = [host] { return commands::verify::pick_verify_folder(*host); };
  auto picked = co_await runtime::spawn_blocking(inv.app.runtime, std::move(pick));
  if (!picked) co_return fail_text(std::string(commands::verify::kFolderPickClosedText));
  // No folder was chosen: the page gets null, not an error, and no verification starts.
  if (!*picked) co_return Value(nullptr);
  // The job holds the flag installed above, not whichever is current later, so a newer run's flag
  // does not replace it.
  auto job = [folder = std::move(**picked), cancel] { return commands::verify::verify_folder_job(folder, cancel); };
  auto outcome = co_await runtime::spawn_blocking(inv.app.runtime, std::move(job));
  if (!outcome) co_return fail_text(std::string(commands::verify::kFolderJobFailedText));
  if (!*outcome) co_return fail_text(std::move(outcome->error()));
  co_return folder_answer(**outcome);
}

asio::awaitable<Answer> verify_folder_online(Invocation& inv) {
  if (auto check = require_window(inv.webview.window_label, kMainLabel); !check) co_return fail_text(check.error());
  // No picker opens here: the online check works on the folder run remembered earlier. With none
  // remembered the answer is null.
  auto last = commands::verify::last_folder_run();
  if (!last) co_return Value(nullptr);
  auto job = [last = std::move(*last)] { return commands::verify_folder_online_job(last); };
  auto outcome = co_await runtime::spawn_blocking(inv.app.runtime, std::move(job));
  if (!outcome) co_return fail_text(std::string(commands::kFolderOnlineFailedText));
  if (!*outcome) co_return fail_text(std::move(outcome->error()));
  co_return folder_answer(**outcome);
}

}  // namespace

// The strings are the command names a page calls, so changing one breaks its callers. Handlers
// that return an awaitable need register_async, and those that return an Answer directly need
// register_sync.
void register_verify_commands(Dispatcher& d) {
  d.register_async("eyp_save_entry", eyp_save_entry);
  d.register_async("eyp_ust_yazi", eyp_ust_yazi);
  d.register_sync("verify_online_setting_get", verify_online_setting_get);
  d.register_sync("verify_online_setting_set", verify_online_setting_set);
  d.register_sync("verify_online_acknowledge", verify_online_acknowledge);
  d.register_sync("verify_cancel", verify_cancel);
  d.register_sync("verify_online_cancel", verify_online_cancel);
  d.register_async("verify_document", verify_document);
  d.register_async("verify_file_sha256", verify_file_sha256);
  d.register_async("verify_document_online", verify_document_online);
  d.register_async("verify_folder", verify_folder);
  d.register_async("verify_folder_online", verify_folder_online);
}

}  // namespace dravik_zozo_derez::dispatch
