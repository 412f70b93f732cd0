// Test-only loopback bridge: serves the embedded pages to a headless browser and
// carries command calls, answers, events and channel messages over HTTP through
// the same permission table, guard and dispatcher as the window shell.
//
//   dravik-test-bridge <init-script-out> [start-up file arguments...]
// Prints one JSON line with the port of each window label, then serves until
// its standard input closes.
//
// Beside the core it keeps what a test needs to drive and read a page: queued
// answers of the native dialogs (an empty queue is a cancelled dialog), a
// record of external opens in place of launching them (a recording xdg-open
// first in PATH), a log of command arguments with `pin` masked, and recorded
// answers for commands without a body (test_answers.h).
//   DRAVIK_TEST_DESKTOP_BIN / DRAVIK_TEST_SEALRUNNER: the card children of the
//   token worker; DRAVIK_TEST_SERVER_ORIGIN / DRAVIK_TEST_CA_FILE: the product server;
//   DRAVIK_TEST_REVOCATION_HOSTS: comma-separated certificate-authority host names whose online
//   revocation questions go to 127.0.0.1 (the test's own responder) instead of the public rules.
//   DRAVIK_TEST_CHECK_GATE=1: system-check runs go through a gate that POST /__test/check-gate
//   {"hold": true|false} closes and opens (check_gate.h); the state reports the runs waiting at it.
// The bulk list registry runs on a clock that a test moves forward (POST /__test/list-clock), so that
// the core itself finds a list idle or past its lifetime.
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iostream>
#include <functional>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <curl/curl.h>
#include <unistd.h>

#include <filesystem>

#include "app/permissions.h"
#include "app/startup_args.h"
#include "auth/client/http_auth_client.h"
#include "auth/keyring_store.h"
#include "auth/session_manager.h"
#include "bulk/list_registry.h"
#include "bulk/list_session.h"
#include "bulk/reveal.h"
#include "check_gate.h"
#include "child/child_program_locator.h"
#include "commands/bulk.h"
#include "commands/startup_files.h"
#include "commands/verify/eyp_sessions.h"
#include "commands/verify_online/consent.h"
#include "dispatch/invoke_handler.h"
#include "dispatch/quit_request.h"
#include "dispatch/register.h"
#include "ipc/bridge.h"
#include "ipc/channel.h"
#include "ipc/page_script.h"
#include "json/strict.h"
#include "json/write.h"
#include "kit/listening_thread.h"
#include "logging/log.h"
#include "manual/pending_pick.h"
#include "mobil/control.h"
#include "run/state.h"
#include "run/state.h"
#include "runtime/runtime.h"
#include "services/app_handle.h"
#include "services/app_ready.h"
#include "services/assets.h"
#include "services/command_guard.h"
#include "services/context.h"
#include "services/product_places.h"
#include "support/revocation_host.h"
#include "telemetry/telemetry.h"
#include "test_answers.h"
#include "verify_online/revocation_fetcher.h"
#include "worker/token_worker.h"

using namespace dravik_zozo_derez;
using dravik_qes_core::json::Value;

namespace {

const char* kLabels[] = {"main", "system-check", "splash", "intruder"};

// Page side of this transport: calls go out as POST /__ipc, everything the
// core sends comes back on the event stream /__ipc/events. Both carry a token
// of this page load, so that the bridge hands a label's messages to its newest
// page only. The stream marks the page once it is open: from then on nothing
// for the label can go anywhere else.
constexpr std::string_view kSendJs = R"JS((function () {
  var page = Math.random().toString(36).slice(2) + Math.random().toString(36).slice(2);
  var stream = new EventSource('/__ipc/events?page=' + page);
  stream.onopen = function () { window.__DRAVIK_TEST_STREAM_OPEN__ = true; };
  stream.onmessage = function (e) { if (window.__DRAVIK_IPC__) window.__DRAVIK_IPC__.__deliver(e.data); };
  return function (m) { fetch('/__ipc?page=' + page, { method: 'POST', body: m }); };
})())JS";

class LoopbackHost : public ipc::Host {
 public:
  void deliver(const std::string& label, std::string message) override {
    std::lock_guard lock(mutex_);
    queues_[label].push_back(std::move(message));
    changed_.notify_all();
  }
  void show_window(const std::string& label) override { record("show " + label); }
  void focus_window(const std::string& label) override { record("focus " + label); }
  void close_window(const std::string& label) override { record("close " + label); }
  bool request_exit(int code) override {
    record("exit " + std::to_string(code));
    return true;
  }
  void request_restart() override { record("restart"); }
  void post(std::function<void()> fn) override { fn(); }
  void open_file_dialog(const std::string&, ipc::FileDialogOptions options,
                        std::function<void(std::optional<std::vector<std::string>>)> done) override {
    const std::string kind = options.directory ? "folder" : "open";
    Value a = next_dialog_answer(kind, options.title);
    if (a.is_string()) return done(std::vector<std::string>{a.get<std::string>()});
    if (a.is_array()) {
      std::vector<std::string> paths;
      for (const auto& p : a)
        if (p.is_string()) paths.push_back(p.get<std::string>());
      return done(std::move(paths));
    }
    done(std::nullopt);
  }
  // The answer {"closed": true} drops the callback uncalled, as a dialog that went away without an answer.
  void save_file_dialog(const std::string&, ipc::FileDialogOptions options,
                        std::function<void(std::optional<std::string>)> done) override {
    if (!options.start_folder.empty()) record("save folder " + options.start_folder);
    Value a = next_dialog_answer("save", options.suggested_name);
    if (a.is_string()) return done(a.get<std::string>());
    if (a.is_object() && a.contains("closed") && a["closed"] == Value(true)) return;
    done(std::nullopt);
  }
  void message_dialog(const std::string&, ipc::MessageKind, std::string title, std::string,
                      std::function<void()> done) override {
    record("dialog message " + title);
    done();
  }
  void confirm_dialog(const std::string&, std::string title, std::string, dravik_zozo_derez::ipc::ConfirmLabels,
                      std::function<void(bool)> done) override {
    Value a = next_dialog_answer("confirm", title);
    done(a.is_boolean() && a.get<bool>());
  }

  // Also lets a held dialog go, as cancelled.
  void clear_dialog_answers() {
    std::lock_guard lock(mutex_);
    dialog_answers_.clear();
    ++dialog_generation_;
    dialog_cv_.notify_all();
  }

  // Queues the answer of the next dialog of a kind ("open", "save", "folder", "confirm"). The answer
  // {"hold": true} keeps that dialog open until the answer after it is queued.
  void queue_dialog_answer(const std::string& kind, Value answer) {
    std::lock_guard lock(mutex_);
    dialog_answers_[kind].push_back(std::move(answer));
    dialog_cv_.notify_all();
  }

  // A page load of `label` made itself known (by a call or its event stream).
  // The window shell has one page per label: the load seen first most recently
  // owns the label's messages. A closed page's stream may live on until a write
  // fails; were it to take messages meanwhile, they would be lost. A late call
  // from an older load does not take the label back.
  void claim(const std::string& label, const std::string& page) {
    std::lock_guard lock(mutex_);
    auto [seen, fresh] = first_seen_.try_emplace(page, 0);
    if (fresh) seen->second = ++loads_;
    auto& owner = owners_[label];
    if (seen->second > owner.order) {
      owner = {page, seen->second};
      changed_.notify_all();
    }
  }

  // For the event stream of `page`: waits up to one second for the next
  // message of its label. `ended` is set when the stream is to close: the
  // bridge stops or a newer load owns the label.
  std::optional<std::string> next(const std::string& label, const std::string& page, bool& ended) {
    std::unique_lock lock(mutex_);
    auto& q = queues_[label];
    auto gone = [&] { return stopping_ || owners_[label].page != page; };
    changed_.wait_for(lock, std::chrono::seconds(1), [&] { return !q.empty() || gone(); });
    ended = gone();
    if (ended || q.empty()) return std::nullopt;
    std::string m = std::move(q.front());
    q.pop_front();
    return m;
  }

  // Run-time windows are records here: a built window stays until a test closes it, which runs its
  // destruction handler as the shell would (the system-check window's "system-check-closed").
  bool has_window(const std::string& label) override {
    std::lock_guard lock(mutex_);
    return windows_.contains(label);
  }
  bool build_window(const ipc::WindowBuild& spec) override {
    std::lock_guard lock(mutex_);
    if (windows_.contains(spec.label)) return false;
    windows_[spec.label] = nullptr;
    requests_.push_back("open " + spec.label);
    return true;
  }
  void bring_forward(const std::string& label) override { record("bring forward " + label); }
  bool on_window_destroyed(const std::string& label, std::function<void()> handler) override {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return false;
    it->second = std::move(handler);
    return true;
  }
  // False when no such window is open.
  bool destroy_window(const std::string& label) {
    std::function<void()> handler;
    {
      std::lock_guard lock(mutex_);
      auto it = windows_.find(label);
      if (it == windows_.end()) return false;
      handler = std::move(it->second);
      windows_.erase(it);
      requests_.push_back("destroyed " + label);
    }
    if (handler) handler();
    return true;
  }
  void forget_windows() {
    std::lock_guard lock(mutex_);
    windows_.clear();
  }

  Value requests() {
    std::lock_guard lock(mutex_);
    Value list = Value::array();
    for (const auto& r : requests_) list.push_back(r);
    return list;
  }

  void stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }

 private:
  void record(std::string r) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(r));
  }
  // Every dialog shown is recorded; its answer is the queue's next one, none when empty.
  Value next_dialog_answer(const std::string& kind, const std::string& what) {
    std::unique_lock lock(mutex_);
    requests_.push_back("dialog " + kind + " " + what);
    auto& q = dialog_answers_[kind];
    if (!q.empty() && is_hold(q.front())) {
      q.pop_front();
      requests_.push_back("held " + kind);
      const std::uint64_t generation = dialog_generation_;
      dialog_cv_.wait(lock, [&] { return dialog_generation_ != generation || !q.empty(); });
      if (dialog_generation_ != generation) return Value(nullptr);
    }
    if (q.empty()) return Value(nullptr);
    Value a = std::move(q.front());
    q.pop_front();
    return a;
  }
  static bool is_hold(const Value& a) { return a.is_object() && a.contains("hold") && a["hold"] == Value(true); }
  std::map<std::string, std::deque<Value>> dialog_answers_;
  std::condition_variable dialog_cv_;
  std::uint64_t dialog_generation_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  struct Owner {
    std::string page;
    std::uint64_t order = 0;
  };
  std::map<std::string, std::deque<std::string>> queues_;
  std::map<std::string, Owner> owners_;
  std::map<std::string, std::uint64_t> first_seen_;
  std::uint64_t loads_ = 0;
  std::vector<std::string> requests_;
  std::map<std::string, std::function<void()>> windows_;
  bool stopping_ = false;
};

std::string json_text(const Value& v) { return dravik_qes_core::json::dump_compact(v).value_or("null"); }

// The system's clocks plus a lead that only grows until a reset: both the wall and the monotonic reading move
// together, as they do when time really passes.
class MovableListClock final : public bulk::ListClock {
 public:
  bulk::ClockStamp now() const override {
    bulk::ClockStamp s = bulk::system_list_clock()->now();
    const std::uint64_t lead = lead_secs_.load();
    s.wall += static_cast<std::int64_t>(lead) * 10'000'000;
    s.mono_secs += lead;
    return s;
  }
  std::uint64_t advance(std::uint64_t secs) { return lead_secs_ += secs; }
  void reset() { lead_secs_ = 0; }

 private:
  std::atomic<std::uint64_t> lead_secs_{0};
};

namespace fs = std::filesystem;

// External opens go to a recording xdg-open (and gio) first in PATH: the link or folder is written to a file
// that the state endpoint reads back, and nothing starts. While the file "no-method" is in the folder
// (POST /__test/external {"noMethod": true}), both end as they do on a desktop where nothing can open it.
fs::path install_external_recorder() {
  fs::path dir = fs::temp_directory_path() / ("dravik-bridge-open-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path log = dir / "opened.txt";
  for (const char* name : {"xdg-open", "gio"}) {
    {
      std::ofstream script(dir / name, std::ios::trunc);
      script << "#!/bin/sh\nif [ -e \"" << (dir / "no-method").string() << "\" ]; then echo \"" << name
             << ": no method available for opening '$*'\" >&2; exit 3; fi\nprintf '%s\\n' \"$1\" >> \"" << log.string()
             << "\"\n";
    }
    fs::permissions(dir / name, fs::perms::owner_all);
  }
  const char* path = std::getenv("PATH");
  ::setenv("PATH", (dir.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
  return dir;
}

Value external_opens(const fs::path& dir) {
  Value list = Value::array();
  std::ifstream in(dir / "opened.txt");
  std::string line;
  while (std::getline(in, line)) list.push_back(line);
  return list;
}

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// The shared state objects of the windowed start-up, in its order; the card children
// and the product server come from the test's environment when it names them.
void manage_state(app::StateRegistry& state, const app::AppContext& context, runtime::Runtime& rt,
                  std::shared_ptr<const bulk::ListClock> list_clock) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  auto client = auth::client::HttpAuthClient::create(
      rt, auth::client::ServerEndpoint{context.server_origin, context.server_ca_file});
  if (client) {
    state.manage("SessionManager", std::make_shared<auth::SessionManager>(rt.executor(), std::move(*client),
                                                                          std::make_shared<auth::KeyringStore>()));
  }
  auto config = dravik_qes_core::worker::default_token_worker_config();
  if (auto bin = env_text("DRAVIK_TEST_DESKTOP_BIN")) config.desktop_program = dravik_qes_core::child::fixed_program(*bin);
  if (auto bin = env_text("DRAVIK_TEST_SEALRUNNER")) config.sealrunner_program = dravik_qes_core::child::fixed_program(*bin);
  state.manage("TokenWorker", std::make_shared<dravik_qes_core::worker::TokenWorker>(std::move(config)));
  state.manage("MobilSignControl", std::make_shared<mobil::MobilSignControl>());
  state.manage("BulkCancel", std::make_shared<commands::BulkCancel>());
  state.manage("BulkRunning", std::make_shared<commands::BulkRunning>());
  state.manage("BulkListRegistry", std::make_shared<bulk::BulkListRegistry>(std::move(list_clock)));
  state.manage("RevealTargets", std::make_shared<bulk::RevealTargets>());
  state.manage("TelemetryState", std::make_shared<telemetry::TelemetryState>());
  auto system_check = std::make_shared<dravik_sistem_kontrol::run::SystemCheckState>();
  system_check->places = app::product_places();
  state.manage("SystemCheckState", system_check);
  state.manage("EypSessions", std::make_shared<commands::EypSessions>());
  state.manage("PendingManualPick", std::make_shared<dravik_sistem_kontrol::manual::PendingManualPick>());
  if (auto hosts = env_text("DRAVIK_TEST_REVOCATION_HOSTS")) {
    std::vector<std::string> names;
    for (std::size_t start = 0; start <= hosts->size();) {
      const std::size_t end = std::min(hosts->find(',', start), hosts->size());
      if (end > start) names.push_back(hosts->substr(start, end - start));
      start = end + 1;
    }
    commands::set_parent_revocation_fetcher(std::make_shared<verify_online::ParentRevocationFetcher>(
        dravik_zozo_derez::testsupport::loopback_fetch_policy(std::move(names))));
  }
}

// Plays a recorded answer: channel messages and events first, then the answer after its delay.
asio::awaitable<void> play_answer(dravik_test_bridge::RecordedAnswer a, ipc::Call call, ipc::Host* host,
                                  ipc::EventHub* events) {
  if (auto id = dravik_test_bridge::channel_of(call.args)) {
    auto channel = std::make_shared<ipc::Channel>(host, call.webview.webview_label, *id);
    for (const auto& m : a.channel) channel->send(m);
    channel->close();
  }
  for (const auto& [event, payload] : a.events) events->emit(*host, event, payload);
  if (a.delay.count() > 0) {
    asio::steady_timer timer(co_await asio::this_coro::executor, a.delay);
    co_await timer.async_wait(asio::use_awaitable);
  }
  if (a.ok) {
    call.responder.resolve(a.value);
  } else {
    call.responder.reject(a.value);
  }
}

}  // namespace

// The core starts its own program for its child modes (module probe, certificate list, token
// flags, PC/SC status, verification); started as the bridge, those runs go on as the real program.
void forward_child_modes(char** argv) {
  auto set = [](const char* name) { return env_text(name).has_value(); };
  const bool child = (argv[1] != nullptr && std::string_view(argv[1]) == "--probe") || set("DRAVIK_LIST_CERTS_MODULE") ||
                     set("DRAVIK_TOKEN_FLAGS_MODULE") || env_text("DRAVIK_PCSC_STATUS") == "1" || env_text("DRAVIK_VERIFY_CHILD") == "1";
  if (!child) return;
  if (auto program = env_text("DRAVIK_TEST_DESKTOP_BIN")) {
    argv[0] = program->data();
    ::execv(program->c_str(), argv);
  }
  std::cerr << "dravik-test-bridge: a child mode needs DRAVIK_TEST_DESKTOP_BIN\n";
  std::exit(2);
}

int main(int argc, char** argv) {
  forward_child_modes(argv);
  if (argc < 2) {
    std::cerr << "usage: dravik-test-bridge <init-script-out> [start-up file arguments...]\n";
    return 2;
  }
  // A test that checks what reaches the core's log asks for the logger (with HOME in a temp folder).
  if (const char* v = std::getenv("DRAVIK_TEST_LOGGING"); v != nullptr && std::string_view(v) == "1") {
    dravik_qes_core::logging::init_logging();
  }
  const std::string key = "bridge-key-0123456789";
  {
    std::ofstream out(argv[1], std::ios::trunc);
    out << ipc::page_script(key, kSendJs);
  }

  const fs::path recorder_dir = install_external_recorder();
  LoopbackHost host;
  runtime::Runtime rt(2);
  app::StateRegistry state;
  auto ready = std::make_shared<app::AppReadyFlag>();
  state.manage("AppReadyFlag", ready);
  auto system_check = std::make_shared<dravik_sistem_kontrol::run::SystemCheckState>();
  system_check->places = app::product_places();
  state.manage("SystemCheckState", system_check);
  ipc::EventHub events;
  app::AppContext context = app::build_context();
  auto list_clock = std::make_shared<MovableListClock>();
  manage_state(state, context, rt, list_clock);
  // The arguments after the script's path are read as the program reads its own command line.
  std::vector<std::string> startup_args{argv[0]};
  startup_args.insert(startup_args.end(), argv + 2, argv + argc);
  state.manage("StartupFiles", std::make_shared<commands::StartupFiles>(app::startup_file_args(startup_args)));
  dravik_test_bridge::RecordedAnswers answers;
  dravik_test_bridge::CallLog calls;
  // Nothing leaves the machine: the update server is a closed loopback port, or a suite's own loopback server
  // with its certificate and signing key.
  context.updater.endpoint = "https://127.0.0.1:1/{{target}}/{{arch}}/{{current_version}}";
  if (const char* endpoint = std::getenv("DRAVIK_TEST_UPDATE_ENDPOINT"); endpoint != nullptr && *endpoint != '\0') {
    context.updater.endpoint = endpoint;
    if (const char* key = std::getenv("DRAVIK_TEST_UPDATE_PUBKEY")) context.updater.pubkey = key;
    if (const char* ca = std::getenv("DRAVIK_TEST_UPDATE_CA")) context.updater.ca_file = ca;
  }
  app::AppHandle app{host, state, events, context, rt};
  auto check_gate = std::make_shared<dravik_test_bridge::CheckGate>();
  if (const char* v = std::getenv("DRAVIK_TEST_CHECK_GATE"); v != nullptr && std::string_view(v) == "1") {
    auto source = std::make_shared<commands::CheckEnvSource>();
    source->make = dravik_test_bridge::gated_check_env_factory(app, check_gate);
    state.manage("CheckEnvSource", source);
  }
  dispatch::Dispatcher dispatcher(app);
  dispatch::register_all_commands(dispatcher);
  std::mutex bridge_mutex;  // the window shell delivers calls one at a time
  ipc::Bridge bridge(host, key, events, app::acl_allows, [&](ipc::Call call) {
    return command_guard(std::move(call), [&](ipc::Call c) {
      calls.add(c.command, c.args);
      if (auto a = answers.take(c.command)) {
        rt.spawn(play_answer(std::move(*a), std::move(c), &host, &events));
        return true;
      }
      return dispatcher.invoke_handler(std::move(c));
    });
  });

  std::vector<std::unique_ptr<httplib::Server>> servers;
  std::vector<std::thread> threads;
  Value ports = Value::object();
  for (const std::string label : kLabels) {
    auto server = std::make_unique<httplib::Server>();
    // One request per connection. The server closes a kept-alive connection after five idle seconds, and Node's
    // fetch reuses one until a little before that, by its own timer; beside heavy load that timer runs late, the
    // request goes out on a connection the server has just closed and fails ("other side closed") with nothing
    // wrong in the page or the core. A fresh connection per request leaves no such race.
    server->set_keep_alive_max_count(1);
    server->Post("/__ipc", [&, label](const httplib::Request& req, httplib::Response& res) {
      // Only the program's own pages: a request from another origin is refused by the table.
      std::string origin = req.get_header_value("Origin");
      std::string host_header = req.get_header_value("Host");
      bool own = origin.empty() || origin == "http://" + host_header;
      std::string text = req.body;
      host.claim(label, req.get_param_value("page"));
      {
        std::lock_guard lock(bridge_mutex);
        bridge.on_message(label, label, own, text);
      }
      res.status = 204;
    });
    server->Get("/__ipc/events", [&, label](const httplib::Request& req, httplib::Response& res) {
      const std::string page = req.get_param_value("page");
      // Claimed before the headers go out: once the page sees its stream open, it owns the label.
      host.claim(label, page);
      res.set_header("Cache-Control", "no-store");
      res.set_chunked_content_provider("text/event-stream", [&, label, page](size_t, httplib::DataSink& sink) {
        bool ended = false;
        auto m = host.next(label, page, ended);
        if (ended) {
          sink.done();
          return true;
        }
        if (m) {
          std::string frame = "data: " + *m + "\n\n";
          return sink.write(frame.data(), frame.size());
        }
        std::string ping = ": ping\n\n";
        return sink.write(ping.data(), ping.size());
      });
    });
    server->Get("/__test/state", [&](const httplib::Request&, httplib::Response& res) {
      Value v = Value::object();
      v["requests"] = host.requests();
      v["ready"] = ready->ready.load();
      v["calls"] = calls.list();
      v["external"] = external_opens(recorder_dir);
      v["check_waiting"] = check_gate->waiting();
      res.set_content(json_text(v), "application/json");
    });
    server->Post("/__test/emit", [&](const httplib::Request& req, httplib::Response& res) {
      auto v = dravik_qes_core::json::parse_strict(req.body);
      if (!v) {
        res.status = 400;
        return;
      }
      Value out = Value::object();
      out["delivered"] = events.emit(host, (*v)["event"].get<std::string>(), (*v)["payload"]);
      res.set_content(json_text(out), "application/json");
    });
    // {"kind": "open" | "save" | "folder" | "confirm", "answer": path, [paths], true, null or {"hold": true}}.
    server->Post("/__test/dialog", [&](const httplib::Request& req, httplib::Response& res) {
      auto v = dravik_qes_core::json::parse_strict(req.body);
      if (!v || !v->is_object() || !(*v)["kind"].is_string()) {
        res.status = 400;
        return;
      }
      host.queue_dialog_answer((*v)["kind"].get<std::string>(), (*v)["answer"]);
      res.status = 204;
    });
    server->Post("/__test/answer", [&](const httplib::Request& req, httplib::Response& res) {
      auto v = dravik_qes_core::json::parse_strict(req.body);
      if (!v || !v->is_object() || !(*v)["command"].is_string()) {
        res.status = 400;
        return;
      }
      if (auto refused = answers.record(*v, dispatcher.has_body((*v)["command"].get<std::string>()))) {
        res.status = 409;
        res.set_content(*refused, "text/plain");
        return;
      }
      res.status = 204;
    });
    server->Post("/__test/external", [&](const httplib::Request& req, httplib::Response& res) {
      auto v = dravik_qes_core::json::parse_strict(req.body);
      if (!v || !v->is_object() || !v->contains("noMethod") || !(*v)["noMethod"].is_boolean()) {
        res.status = 400;
        return;
      }
      std::error_code ignored;
      if ((*v)["noMethod"].get<bool>()) {
        std::ofstream(recorder_dir / "no-method").put('\n');
      } else {
        fs::remove(recorder_dir / "no-method", ignored);
      }
      res.status = 204;
    });
    server->Post("/__test/reset", [&](const httplib::Request&, httplib::Response& res) {
      answers.clear();
      calls.clear();
      host.clear_dialog_answers();
      host.forget_windows();
      list_clock->reset();
      res.status = 204;
    });
    server->Post("/__test/check-gate", [&](const httplib::Request& req, httplib::Response& res) {
      auto v = dravik_qes_core::json::parse_strict(req.body);
      if (!v || !v->is_object() || !v->contains("hold") || !(*v)["hold"].is_boolean()) {
        res.status = 400;
        return;
      }
      check_gate->hold((*v)["hold"].get<bool>());
      res.status = 204;
    });
    // {"advanceSeconds": n}: the list registry's clock moves n seconds ahead; answers {"leadSeconds": total}.
    server->Post("/__test/list-clock", [&](const httplib::Request& req, httplib::Response& res) {
      auto v = dravik_qes_core::json::parse_strict(req.body);
      if (!v || !v->is_object() || !v->contains("advanceSeconds") || !(*v)["advanceSeconds"].is_number_unsigned()) {
        res.status = 400;
        return;
      }
      Value out = Value::object();
      out["leadSeconds"] = list_clock->advance((*v)["advanceSeconds"].get<std::uint64_t>());
      res.set_content(json_text(out), "application/json");
    });
    // {"label": "system-check"}: the window goes as if the user closed it; 404 when none is open.
    server->Post("/__test/close-window", [&](const httplib::Request& req, httplib::Response& res) {
      auto v = dravik_qes_core::json::parse_strict(req.body);
      if (!v || !v->is_object() || !v->contains("label") || !(*v)["label"].is_string()) {
        res.status = 400;
        return;
      }
      res.status = host.destroy_window((*v)["label"].get<std::string>()) ? 204 : 404;
    });
    // {"label": "main"}: the window's close button, as the window shell hands it to the core; answers
    // {"kept": bool}, whether the window stays for the program to answer the request itself.
    server->Post("/__test/close-request", [&](const httplib::Request& req, httplib::Response& res) {
      auto v = dravik_qes_core::json::parse_strict(req.body);
      if (!v || !v->is_object() || !v->contains("label") || !(*v)["label"].is_string()) {
        res.status = 400;
        return;
      }
      Value out = Value::object();
      out["kept"] = app::close_requested(app, (*v)["label"].get<std::string>());
      res.set_content(json_text(out), "application/json");
    });
    // Channel messages in a chosen order, then the end marker, as the core writes them.
    server->Post("/__test/channel", [&](const httplib::Request& req, httplib::Response& res) {
      auto v = dravik_qes_core::json::parse_strict(req.body);
      if (!v) {
        res.status = 400;
        return;
      }
      const std::string target = (*v)["label"].get<std::string>();
      for (const auto& index : (*v)["order"]) {
        Value m = Value::object();
        m["kind"] = "channel";
        m["id"] = (*v)["id"];
        m["index"] = index;
        m["message"] = Value::object({{"n", index}});
        host.deliver(target, json_text(m));
      }
      Value end = Value::object();
      end["kind"] = "channel";
      end["id"] = (*v)["id"];
      end["end"] = (*v)["end"];
      host.deliver(target, json_text(end));
      res.status = 204;
    });
    server->Get(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
      std::string path = req.target.empty() ? req.path : req.target;
      auto q = path.find_first_of("?#");
      if (q != std::string::npos) path.resize(q);
      app::PageResponse page = app::serve_page(app::embedded_pages(), context.csp, path);
      res.status = page.status;
      for (const auto& [name, value] : page.headers) res.set_header(name, value);
      res.set_content(page.body, page.content_type);
    });
    int port = server->bind_to_any_port("127.0.0.1");
    if (port <= 0) {
      std::cerr << "dravik-test-bridge: cannot listen on 127.0.0.1\n";
      return 1;
    }
    ports[label] = port;
    httplib::Server* raw = server.get();
    threads.push_back(dravik_test::listening_thread(*raw));
    servers.push_back(std::move(server));
  }
  std::cout << json_text(ports) << std::endl;

  // Serve until the test closes our standard input.
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  check_gate->hold(false);
  host.stop();
  for (auto& s : servers) s->stop();
  for (auto& t : threads) t.join();
  std::error_code ignored;
  fs::remove_all(recorder_dir, ignored);
  // Like the program, the bridge never tears its runtime down: a command still
  // running on the blocking pool (a system check, a card listing) holds the
  // event hub and the app's state, which returning from main would destroy
  // under it. The process ends here with its output flushed.
  std::cout.flush();
  std::fflush(nullptr);
  std::_Exit(0);
}
