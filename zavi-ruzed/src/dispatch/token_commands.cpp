/*
 * Reports the state of the card reader and token, lists and shows certificates, and lets the user
 * choose a PKCS#11 module by hand. The status and certificate commands start with a fresh probe on
 * the blocking pool and build their answer from its outcome. Choosing a module takes two calls
 * that share a PendingManualPick: the first stores the chosen path, the second tries the stored
 * one. The page therefore never sends a path for the trial, and the order of the two calls
 * matters.
 */
#include "dispatch/token_commands.h"

#include "services/dialogs.h"
#include "trust_store/legal_note_context.h"
#include "services/command_guard.h"
#include "commands/reader_watch_key.h"
#include "commands/token.h"
#include "manual/module_trial.h"
#include "manual/pending_pick.h"
#include "runtime/runtime.h"

namespace dravik_zozo_derez::dispatch {
namespace {

namespace pk = dravik_qes_core::pkcs11;
namespace mn = dravik_sistem_kontrol::manual;

constexpr const char* kDialogClosedText = "Dosya seçme penceresi beklenmedik şekilde kapandı";
constexpr const char* kPickUnreadableText = "Seçilen dosya okunamadı.";
constexpr const char* kListFailedText = "Sertifika listesi hazırlanamadı. Lütfen tekrar deneyin.";
constexpr const char* kTrialFailedText = "Kart yazılımı denetlenemedi. Yeniden deneyin.";

// Returns the job's outcome unopened, with a lost job still visible as an empty outer layer. The
// answer functions receive it in that form and decide what to tell the page.
asio::awaitable<commands::ProbeJob> run_probe(runtime::Runtime& rt) {
  auto job = [] { return pk::probe_module_in_child(); };
  auto outcome = co_await runtime::spawn_blocking(rt, std::move(job));
  co_return outcome;
}

Answer from_expected(std::expected<Value, std::string> r) {
  if (r) return std::move(*r);
  return fail_text(std::move(r.error()));
}

// Has no failure branch here, because the answer function turns the probe outcome, good or bad,
// into an Answer.
asio::awaitable<Answer> token_status(Invocation& inv) {
  auto probe = co_await run_probe(inv.app.runtime);
  co_return commands::token_status_answer(probe);
}

asio::awaitable<Answer> token_watch_key(Invocation& inv) {
  auto job = [] { return commands::reader_watch_key_job(); };
  auto outcome = co_await runtime::spawn_blocking(inv.app.runtime, std::move(job));
  co_return commands::token_watch_key_answer(outcome);
}

// Builds its answer directly after the probe and takes no trust context, so unlike
// list_certificates it needs no second job.
asio::awaitable<Answer> list_certificates_all(Invocation& inv) {
  auto probe = co_await run_probe(inv.app.runtime);
  co_return from_expected(commands::list_certificates_all_answer(probe));
}

// The chain checks read the trust folder and verify signatures: off the runtime's threads.
asio::awaitable<Answer> list_certificates(Invocation& inv) {
  auto probe = co_await run_probe(inv.app.runtime);
  // The probe is moved into the closure because the second job outlives this statement. The trust
  // context is passed as a function and not as a value, so it is not evaluated here on the
  // coroutine's thread.
  auto job = [probe = std::move(probe)] { return commands::list_certificates_answer(probe, trust_store::legal_note_trust_context); };
  auto outcome = co_await runtime::spawn_blocking(inv.app.runtime, std::move(job));
  if (!outcome) co_return fail_text(kListFailedText);
  co_return from_expected(std::move(*outcome));
}

// The thumbprint is looked up in a new probe and not in an earlier list, so the answer reflects
// what is connected now.
asio::awaitable<Answer> show_certificate(Invocation& inv) {
  std::string thumbprint = inv.args.text("thumbprint").value_or("");
  auto probe = co_await run_probe(inv.app.runtime);
  co_return from_expected(commands::show_certificate_answer(probe, thumbprint, commands::system_certificate_viewer()));
}

// A dialog answer given as a file URL becomes its path; anything else that is
// not an absolute path is unusable.
std::optional<std::filesystem::path> answer_path(const std::string& answer) {
  std::string text = answer;
  // Percent decoding applies to file URLs alone; in a plain path a percent sign is an ordinary
  // character and is kept.
  if (text.starts_with("file://")) {
    text = text.substr(7);
    if (!text.starts_with("/")) return std::nullopt;  // a host part is not a local file
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
      // An escape needs two characters after the sign. In "/a%20b" the digits 2 and 0 give 2 * 16
      // + 0 = 32, a space, while the sign in "/a%2" has too few characters after it and is copied
      // as it is.
      if (text[i] == '%' && i + 2 < text.size()) {
        auto hexv = [](char c) -> int {
          if (c >= '0' && c <= '9') return c - '0';
          if (c >= 'a' && c <= 'f') return c - 'a' + 10;
          if (c >= 'A' && c <= 'F') return c - 'A' + 10;
          return -1;
        };
        int hi = hexv(text[i + 1]), lo = hexv(text[i + 2]);
        // Two following characters that are not both hex digits make the whole answer unusable,
        // instead of being kept as text.
        if (hi < 0 || lo < 0) return std::nullopt;
        decoded.push_back(static_cast<char>(hi * 16 + lo));
        // Skips the two digits; the loop's own increment then steps past the percent sign.
        i += 2;
      } else {
        decoded.push_back(text[i]);
      }
    }
    text = std::move(decoded);
  }
  if (text.empty()) return std::nullopt;
  return std::filesystem::path(text);
}

// Answers null when nothing was chosen and the path as text when a file was; the trial itself is a
// separate command.
asio::awaitable<Answer> pick_pkcs11_module(Invocation& inv) {
  if (auto check = require_window(inv.webview.window_label, kSystemCheckLabel); !check) co_return fail_text(check.error());
  auto pick = inv.app.state.get<mn::PendingManualPick>();
  if (!pick) co_return fail_text(kDialogClosedText);
  // The earlier pick is dropped before the dialog opens, so a cancelled or failed dialog leaves no
  // old path for set_manual_module_path to try.
  pick->clear();
  ipc::Host* host = &inv.app.host;
  std::string window = inv.webview.window_label;
  auto job = [host, window] {
    ipc::FileDialogOptions options;
    options.title = "Kart yazılımını (PKCS#11) seçin";
    // The second pattern is needed for versioned libraries, whose names go on after the suffix, as
    // in "libx.so.1".
    options.filters.push_back(ipc::FileFilter{"Kart yazılımı (PKCS#11)", {"*.so", "*.so.*"}});
    options.place = ipc::kPlaceModules;
    return app::open_file_blocking(*host, window, std::move(options));
  };
  auto outcome = co_await runtime::spawn_blocking(inv.app.runtime, std::move(job));
  if (!outcome) co_return fail_text(kDialogClosedText);
  if (!*outcome || (*outcome)->empty()) co_return Value(nullptr);
  auto path = answer_path((*outcome)->front());
  if (!path) co_return fail_text(kPickUnreadableText);
  std::string text = mn::picked_path_text(*path);
  // The path itself is stored for the trial, while the page receives just its text form.
  pick->set(*path);
  co_return Value(text);
}

asio::awaitable<Answer> set_manual_module_path(Invocation& inv) {
  if (auto check = require_window(inv.webview.window_label, kSystemCheckLabel); !check) co_return fail_text(check.error());
  auto pick = inv.app.state.get<mn::PendingManualPick>();
  if (!pick) co_return fail_text(kTrialFailedText);
  // The closure holds a shared pointer, so the pick stays alive while the trial runs on the pool.
  auto job = [pick] { return mn::manual_module_trial(*pick); };
  auto outcome = co_await runtime::spawn_blocking(inv.app.runtime, std::move(job));
  if (!outcome) co_return fail_text(kTrialFailedText);
  // The outcome arrives as JSON text and is parsed again so that the page receives a structured
  // value and not a quoted string.
  co_return Value::parse(mn::manual_module_outcome_json(*outcome));
}

}  // namespace

void register_token_commands(Dispatcher& d) {
  d.register_async("token_status", token_status);
  d.register_async("token_watch_key", token_watch_key);
  d.register_async("list_certificates", list_certificates);
  d.register_async("list_certificates_all", list_certificates_all);
  d.register_async("show_certificate", show_certificate);
  d.register_async("pick_pkcs11_module", pick_pkcs11_module);
  d.register_async("set_manual_module_path", set_manual_module_path);
}

}  // namespace dravik_zozo_derez::dispatch
