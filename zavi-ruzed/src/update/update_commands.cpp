/*
 * Connects the page's two update commands to the updater and turns its outcomes into JSON answers
 * or Turkish messages. Each command body copies the settings out of the context, runs the blocking
 * network work through spawn_blocking and awaits the outcome. Looking for an update reports
 * failures inside a normal answer with status "error", while installing reports them as a failed
 * call. An install makes its own check instead of relying on an earlier one, then downloads, hands
 * the package over and asks the program to exit.
 */
#include "update/update_commands.h"

#include "platform/os_words.h"
#include "logging/log.h"
#include "runtime/runtime.h"

namespace dravik_zozo_derez::update {
namespace {

using dravik_qes_core::json::Value;

// What the user reads of a failed request to the update server.
std::string_view cause_tr(std::string_view detail) {
  struct Row {
    std::string_view marker;
    std::string_view cause;
  };
  // The markers are matched as case-sensitive substrings of libcurl's and the updater's English
  // texts, so rewording an error in the updater silently loses its translation here.
  static constexpr Row kRows[] = {
      {"Could not resolve", "sunucu adı çözümlenemedi; internet bağlantınızı denetleyin"},
      {"Failed to connect", "sunucuya bağlanılamadı; internet bağlantınızı denetleyin"},
      {"Couldn't connect", "sunucuya bağlanılamadı; internet bağlantınızı denetleyin"},
      {"timed out", "sunucu zamanında yanıt vermedi"},
      {"Timeout", "sunucu zamanında yanıt vermedi"},
      {"SSL", "sunucuyla güvenli bağlantı kurulamadı"},
      {"certificate", "sunucuyla güvenli bağlantı kurulamadı"},
      {"answered with status", "sunucu beklenmeyen bir yanıt verdi"},
      {"not an https address", "güncelleme paketinin adresi güvenli (https) bir adres değil"},
      {"manifest is not valid", "sunucunun güncelleme bilgisi okunamadı"},
      {"manifest offers nothing", "bu sistem için bir güncelleme paketi sunulmuyor"},
      {"is not the signed version", "sunulan sürüm, paketin imzalandığı sürüm değil"},
      {"names no version", "paketin imzası bir sürüm belirtmiyor"},
      {"trusted comment signature", "paketin imzası doğrulanamadı"},
      {"another key", "paketin imzası doğrulanamadı"},
      {"signature is", "paketin imzası okunamadı"},
  };
  // The first matching row wins, so a narrow marker must stand above a broader one that could
  // occur in the same text.
  for (const Row& row : kRows) {
    if (detail.find(row.marker) != std::string_view::npos) return row.cause;
  }
  // Texts without a row, such as "the manifest is too large", send the user to the log, where
  // server_failure puts the full detail.
  return "ayrıntılar günlük dosyasında";
}

// Fills only the first pair of braces; a pattern without one comes back unchanged, and braces
// inside the detail are left as they are.
std::string braces(std::string_view pattern, std::string_view detail) {
  std::string out(pattern);
  auto pos = out.find("{}");
  if (pos != std::string::npos) out.replace(pos, 2, detail);
  return out;
}

// A failed request to the update server: the Turkish cause in the braces, the updater's text in the log.
std::string server_failure(std::string_view pattern, std::string_view detail) {
  namespace logging = dravik_qes_core::logging;
  // Asking first avoids building the field list when the level is off.
  if (logging::enabled(logging::Level::Warn, "update")) {
    logging::emit(logging::Level::Warn, "update", "update server request failed", {{"detail", std::string(detail)}});
  }
  return braces(pattern, cause_tr(detail));
}

constexpr std::string_view kNoUpdater = "Güncelleyici başlatılamadı ({}).";
constexpr std::string_view kServerUnreachable = "Güncelleme sunucusuna ulaşılamadı ({}).";
constexpr std::string_view kCheckFailed = "Güncelleme kontrolü başarısız ({}).";
constexpr std::string_view kUpToDate = "Zaten güncel sürümü kullanıyorsunuz.";
constexpr std::string_view kInstallFailed = "Güncelleme yüklenemedi ({}).";

Value error_result(std::string message) {
  Value v = Value::object();
  v["status"] = "error";
  v["message"] = std::move(message);
  return v;
}

asio::awaitable<dispatch::Answer> check_for_update_body(dispatch::Invocation& inv) {
  UpdaterConfig config = updater_config(inv.app.context);
  // The job owns its settings, so the blocking work needs nothing from this coroutine's locals.
  auto job = [config = std::move(config)] { return check_for_update_result(config); };
  auto outcome = co_await runtime::spawn_blocking(inv.app.runtime, std::move(job));
  // This outer failure is that of the blocking job itself; the updater's own errors already arrive
  // as an "error" object in the outcome.
  if (!outcome) co_return error_result(server_failure(kServerUnreachable, outcome.error().message));
  co_return std::move(*outcome);
}

asio::awaitable<dispatch::Answer> install_update_body(dispatch::Invocation& inv) {
  UpdaterConfig config = updater_config(inv.app.context);
  // Only a plain pointer goes into the job, so the application handle must outlive the whole
  // download.
  app::AppHandle* app = &inv.app;
  auto job = [config = std::move(config), app] {
    SystemPackageInstaller installer;
    return install_update_run(config, installer,
                              [app](const Value& payload) { app->events.emit(app->host, kProgressEvent, payload); });
  };
  auto outcome = co_await runtime::spawn_blocking(inv.app.runtime, std::move(job));
  if (!outcome) co_return dispatch::fail_text(braces(kInstallFailed, outcome.error().message));
  // Two layers can fail: the outer one is the job, the inner one holds the finished message from
  // install_update_run, passed on unchanged.
  if (!*outcome) co_return dispatch::fail_text(outcome->error());
  // Handed over: the program ends at once so that the installer can replace it;
  // the call stays unanswered, as the new version starts instead.
  inv.answer = false;
  inv.app.host.request_exit(0);
  co_return Value(nullptr);
}

}  // namespace

UpdaterConfig updater_config(const app::AppContext& context) {
  UpdaterConfig c;
  c.endpoint = context.updater.endpoint;
  c.pubkey = context.updater.pubkey;
  c.ca_file = context.updater.ca_file;
  c.current_version = std::string(context.version);
  // The platform words fill the endpoint's placeholders and, joined by a dash, form the key looked
  // up in the manifest's platforms, so both must match the server's spelling.
  c.target = std::string(dravik_platform::kOsWord);
  c.arch = std::string(dravik_platform::kArchWord);
  c.user_agent = std::string(context.package_name) + "/" + std::string(context.version);
  return c;
}

Value check_for_update_result(const UpdaterConfig& config) {
  auto updater = Updater::create(config);
  if (!updater) return error_result(braces(kNoUpdater, updater.error()));
  auto offer = updater->check();
  if (!offer) return error_result(server_failure(kServerUnreachable, offer.error()));
  Value v = Value::object();
  // The outer expected tells failure from success, the inner optional tells whether there is
  // anything newer; hence the double dereference below.
  if (!*offer) {
    v["status"] = "up_to_date";
    return v;
  }
  v["status"] = "available";
  v["version"] = (*offer)->version;
  // Missing notes and date are sent as null, so an "available" answer has the same keys each time.
  v["notes"] = (*offer)->notes ? Value(*(*offer)->notes) : Value(nullptr);
  v["date"] = (*offer)->date ? Value(*(*offer)->date) : Value(nullptr);
  return v;
}

std::expected<void, std::string> install_update_run(const UpdaterConfig& config, Installer& installer,
                                                    const std::function<void(const Value&)>& emit) {
  auto updater = Updater::create(config);
  if (!updater) return std::unexpected(braces(kNoUpdater, updater.error()));
  auto offer = updater->check();
  if (!offer) return std::unexpected(server_failure(kCheckFailed, offer.error()));
  // Having nothing to install counts as an error here, unlike in check_for_update_result, because
  // success makes the caller end the program.
  if (!*offer) return std::unexpected(std::string(kUpToDate));
  // The callback holds `emit` by reference, which is sound because the download runs to its end
  // within this call.
  auto package = updater->download(**offer, [&emit](std::uint64_t downloaded, std::optional<std::uint64_t> total) {
    Value p = Value::object();
    p["downloaded"] = downloaded;
    // Null tells the page that the server announced no length, so no percentage can be worked out.
    p["total"] = total ? Value(*total) : Value(nullptr);
    if (emit) emit(p);
  });
  if (!package) return std::unexpected(braces(kInstallFailed, package.error()));
  // Reached only with a package whose signature the download has verified; the offer goes along
  // with the path.
  auto handed = installer.hand_over(*package, **offer);
  if (!handed) return std::unexpected(braces(kInstallFailed, handed.error()));
  return {};
}

void register_update_commands(dispatch::Dispatcher& d) {
  d.register_async("check_for_update", check_for_update_body);
  d.register_async("install_update", install_update_body);
}

}  // namespace dravik_zozo_derez::update
