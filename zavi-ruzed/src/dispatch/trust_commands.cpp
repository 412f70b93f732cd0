/*
 * Manages the user's trusted root certificates from the main window: listing, removing,
 * previewing, adding and approving them. Each command first checks the calling window. The two
 * preview commands take bytes from a chosen file or a download and answer with details for
 * display. Adding and approving go through the same stages: check the input, ask the user in a
 * host dialog, and store once the answer is yes. File reads, downloads, dialogs and those stores
 * run on the blocking pool, so results arrive in layers that are opened from the outside in.
 */
#include "dispatch/trust_commands.h"

#include <future>

#include "commands/trust_root_add.h"
#include "commands/trust_root_preview.h"
#include "commands/trust_roots.h"
#include "services/command_guard.h"
#include "services/dialogs.h"
#include "text/white_space.h"
#include "trust_store/root_info.h"
#include "url/probe_policy.h"

namespace dravik_zozo_derez::dispatch {
namespace {

namespace ts = trust_store;

constexpr std::string_view kPickerClosedText = "Dosya seçme penceresi beklenmedik şekilde kapandı";
constexpr std::string_view kNotLocalFileText = "Seçilen öğe yerel bir dosya değil.";
constexpr std::string_view kDownloadEndedText = "İndirme görevi beklenmedik şekilde sonlandı.";

// Expects the inner result, after the caller has already dealt with a job that was lost.
template <class T>
Answer preview_answer(const std::expected<T, std::string>& preview) {
  if (!preview) return fail_text(preview.error());
  return ts::trust_root_preview_json(*preview);
}

Answer trust_roots_list(Invocation& inv) {
  if (auto check = require_window(inv.webview.window_label, kMainLabel); !check) return fail_text(check.error());
  return ts::trust_roots_reply_json(commands::trust_roots_list_build());
}

Answer trust_root_remove(Invocation& inv) {
  if (auto check = require_window(inv.webview.window_label, kMainLabel); !check) return fail_text(check.error());
  // A returned text means the removal failed; an empty optional is the success case and answers
  // null.
  if (auto failure = commands::trust_root_remove(inv.args.text("fileName").value_or(""))) {
    return fail_text(std::move(*failure));
  }
  return Value(nullptr);
}

asio::awaitable<Answer> trust_root_preview_file(Invocation& inv) {
  if (auto check = require_window(inv.webview.window_label, kMainLabel); !check) co_return fail_text(check.error());
  ipc::Host* host = &inv.app.host;
  std::string window = inv.webview.window_label;
  // The return type has two optional layers and spawn_blocking adds another: a lost job, a dialog
  // that ended without answering, and a dialog that was closed without a choice.
  auto pick = [host, window]() -> std::optional<std::optional<std::vector<std::string>>> {
    ipc::FileDialogOptions options;
    options.title = "Kök sertifika seç";
    options.filters.push_back(ipc::FileFilter{"Sertifika", {"*.crt", "*.pem", "*.der", "*.cer"}});
    options.place = ipc::kPlaceRoots;
    try {
      return app::open_file_blocking(*host, window, std::move(options));
    } catch (const std::future_error&) {
      return std::nullopt;  // the dialog ended without answering
    }
  };
  auto outcome = co_await runtime::spawn_blocking(inv.app.runtime, std::move(pick));
  if (!outcome || !*outcome) co_return fail_text(std::string(kPickerClosedText));
  // Refers into outcome, which stays in the coroutine frame, so the reference is still good after
  // the next suspension.
  const auto& chosen = **outcome;
  if (!chosen || chosen->empty()) co_return Value(nullptr);
  const std::string& entry = chosen->front();
  if (entry.empty() || entry.front() != '/') co_return fail_text(std::string(kNotLocalFileText));
  // Reading and parsing share one job, so neither runs on the coroutine's thread. The read error
  // is wrapped in the preview's type because both returns of the lambda must have the same type.
  auto read = [path = std::filesystem::path(entry)] {
    auto bytes = commands::read_candidate_file(path);
    if (!bytes) return std::expected<ts::TrustRootPreview, std::string>(std::unexpected(bytes.error()));
    return commands::build_root_preview(*bytes);
  };
  auto preview = co_await runtime::spawn_blocking(inv.app.runtime, std::move(read));
  if (!preview) co_return fail_text(std::string(commands::kFileUnreadableText));
  co_return preview_answer(*preview);
}

// Adds the window check and the real download fence; the checks on the address are in
// trust_root_preview_url_through, which does not look at the window itself.
asio::awaitable<Answer> trust_root_preview_url(Invocation& inv) {
  if (auto check = require_window(inv.webview.window_label, kMainLabel); !check) co_return fail_text(check.error());
  co_return co_await trust_root_preview_url_through(inv.app.runtime, inv.args.text("url").value_or(""),
                                                    commands::real_download_fence());
}

// Asks the user on the event-loop thread while this task waits on the pool.
asio::awaitable<std::expected<bool, std::string>> confirm_root(Invocation& inv, std::span<const std::uint8_t> der) {
  ipc::Host* host = &inv.app.host;
  // The text for the dialog is made here, while the certificate bytes are certainly valid. The job
  // carries the finished text and not the span, which does not own its bytes.
  auto ask = [host, window = inv.webview.window_label, body = commands::root_confirm_text(der)] {
    return app::confirm_blocking(*host, window, std::string(commands::kConfirmTitle), body,
                                 ipc::ConfirmLabels{std::string(commands::kConfirmYes), std::string(commands::kConfirmNo)});
  };
  auto outcome = co_await runtime::spawn_blocking(inv.app.runtime, std::move(ask));
  // A dialog that ended without an answer is an error and is not counted as a no; the callers
  // answer a real no with null.
  if (!outcome || !*outcome) co_return std::unexpected(std::string(commands::kConfirmClosedText));
  co_return **outcome;
}

// The input is checked before the user is asked, so the dialog is not shown for data that the
// check refuses.
asio::awaitable<Answer> trust_root_add(Invocation& inv) {
  if (auto check = require_window(inv.webview.window_label, kMainLabel); !check) co_return fail_text(check.error());
  auto root = commands::trust_root_add_check(inv.args.text("derB64").value_or(""));
  if (!root) co_return fail_text(root.error());
  // The span points into root, so root has to stay untouched until this wait is over; it is moved
  // into the store job only afterwards.
  auto confirmed = co_await confirm_root(inv, root->der);
  if (!confirmed) co_return fail_text(confirmed.error());
  if (!*confirmed) co_return Value(nullptr);
  auto store = [root = std::move(*root)] { return commands::trust_root_add_store(root); };
  auto stored = co_await runtime::spawn_blocking(inv.app.runtime, std::move(store));
  // This text covers a store job that gave no result; a failure the job reports itself is passed
  // on by the next line.
  if (!stored) co_return fail_text("Sertifika kaydedilemedi. Disk iznini kontrol edin.");
  if (!*stored) co_return fail_text(stored->error());
  co_return ts::trust_root_info_json(**stored);
}

// Follows the same stages as trust_root_add, but starts from the name of a file and not from
// certificate data sent by the page.
asio::awaitable<Answer> trust_root_approve(Invocation& inv) {
  if (auto check = require_window(inv.webview.window_label, kMainLabel); !check) co_return fail_text(check.error());
  auto root = commands::trust_root_approve_check(inv.args.text("fileName").value_or(""));
  if (!root) co_return fail_text(root.error());
  auto confirmed = co_await confirm_root(inv, root->der);
  if (!confirmed) co_return fail_text(confirmed.error());
  if (!*confirmed) co_return Value(nullptr);
  // The checked root is moved into the job, so what gets stored is the same object whose bytes
  // were shown for confirmation.
  auto store = [root = std::move(*root)] { return commands::trust_root_approve_store(root); };
  auto stored = co_await runtime::spawn_blocking(inv.app.runtime, std::move(store));
  if (!stored) co_return fail_text("Onay kaydedilemedi. Disk iznini kontrol edin.");
  if (!*stored) co_return fail_text(stored->error());
  co_return ts::trust_root_info_json(**stored);
}

}  // namespace

// Takes its arguments by value because a coroutine may resume after the caller's own objects are
// gone. The fence is a parameter, so the caller chooses the download limits.
asio::awaitable<Answer> trust_root_preview_url_through(runtime::Runtime& rt, std::string url,
                                                       commands::DownloadFence fence) {
  const std::string trimmed(dravik_qes_core::text::trim_white_space(url));
  const auto refused = [] { return fail_text(std::string(commands::kPublicHttpsOnlyText)); };
  if (trimmed.size() < 8 || !trimmed.starts_with("https://")) co_return refused();
  auto target = dravik_qes_core::url::probe_url_check(trimmed);
  // The check on the parsed address also pins the port: one that names port 8443 gets the same
  // refusal as a malformed one.
  if (!target || target->port != 443) co_return refused();
  // The job downloads the address returned by the check and not the typed text, so what was
  // checked is what is fetched.
  auto job = [u = std::move(target->url), fence = std::move(fence)] {
    return commands::trust_root_download_job(u, fence);
  };
  auto outcome = co_await runtime::spawn_blocking(rt, std::move(job));
  if (!outcome) co_return fail_text(std::string(kDownloadEndedText));
  if (!*outcome) co_return fail_text(outcome->error());
  // Download errors have been answered by now; the preview is built from the bytes after the job
  // has ended, and its own error goes through preview_answer.
  co_return preview_answer(commands::build_root_preview(**outcome));
}

// The list and remove commands answer directly and are sync; the others wait for a dialog, a file
// or the network and are async.
void register_trust_commands(Dispatcher& d) {
  d.register_sync("trust_roots_list", trust_roots_list);
  d.register_sync("trust_root_remove", trust_root_remove);
  d.register_async("trust_root_preview_file", trust_root_preview_file);
  d.register_async("trust_root_preview_url", trust_root_preview_url);
  d.register_async("trust_root_add", trust_root_add);
  d.register_async("trust_root_approve", trust_root_approve);
}

}  // namespace dravik_zozo_derez::dispatch
