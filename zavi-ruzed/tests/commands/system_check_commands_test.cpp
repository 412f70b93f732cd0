// The system-check commands through the command road: the window, runs, refusals and the window's own commands.
#include "commands/system_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <tuple>
#include <string>
#include <vector>

#include "app/permissions.h"
#include "child/child_program_locator.h"
#include "pkcs11/autoload.h"
#include "worker/token_worker.h"
#include "worker/token_worker_loop.h"
#include "services/command_guard.h"
#include "commands/check_env_fixture.h"
#include "commands/system_check_run.h"
#include "remedy/init_view.h"
#include "run/state.h"
#include "support/card_rig.h"
#include "support/run_process.h"
#include "support/shell_rig.h"

namespace dravik_zozo_derez::commands {
namespace {

using Value = dravik_qes_core::json::Value;
constexpr const char* kNotApplicable = R"({"tsa":{"kind":"notApplicable"}})";
constexpr const char* kWrongWindow = "Bu işlem bu pencereden yapılamaz.";

struct Rig {
  dravik_test::ShellRig rig;
  std::shared_ptr<sk::run::SystemCheckState> state = rig.state.get<sk::run::SystemCheckState>();
  Gate gate;
  std::atomic<bool> throws{false};

  Rig() {
    std::uint64_t id = 1;
    for (const char* e : {"system-check-started", "system-check-result", "system-check-done"}) {
      rig.events.listen(kSystemCheckWindow, e, id++);
    }
    rig.events.listen("main", "system-check-closed", id++);
    auto source = std::make_shared<CheckEnvSource>();
    source->make = [this]() -> std::unique_ptr<sk::real::CheckEnv> {
      auto env = std::make_unique<TestEnv>();
      env->gate = &gate;
      env->throws = throws;
      return env;
    };
    rig.state.manage("CheckEnvSource", source);
  }

  // {"ok": bool, "value": ...} of one call through the whole road.
  Value call(const std::string& window, const std::string& command, const std::string& args = "{}") {
    auto answer = rig.host.wait_answer(rig.send(window, command, args), std::chrono::seconds(120));
    EXPECT_TRUE(answer) << command;
    return answer ? *answer : Value();
  }
  std::vector<Value> events(const std::string& label, const std::string& name) const {
    std::vector<Value> out;
    for (auto& m : rig.host.messages(label, "event")) {
      if (m["event"] == name) out.push_back(m["payload"]);
    }
    return out;
  }
};

TEST(SystemCheckWindow, HeightFromTheWorkArea) {
  struct Case {
    std::optional<ipc::MonitorWorkArea> monitor;
    double height;
  };
  const Case cases[] = {
      {ipc::MonitorWorkArea{1040, 1.0}, 780},       {ipc::MonitorWorkArea{1040, 1.5}, 1040 / 1.5 - 60},
      {ipc::MonitorWorkArea{1400, 2.0}, 640},       {ipc::MonitorWorkArea{900, 2.0}, 420},
      {std::nullopt, 780},                          {ipc::MonitorWorkArea{1040, 0}, 780},
      {ipc::MonitorWorkArea{1040, -1}, 780},        {ipc::MonitorWorkArea{800, 1.0}, 740},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(system_check_window_height(c.monitor), c.height)
        << (c.monitor ? std::to_string(c.monitor->height_px) + "@" + std::to_string(c.monitor->scale) : "none");
  }
  EXPECT_NEAR(system_check_window_height(ipc::MonitorWorkArea{1040, 1.5}), 633.333, 0.001);
}

TEST(SystemCheckWindow, OpensOnceBringsForwardAndReportsDestructionOnce) {
  Rig r;
  dravik_test::FakeHost& host = r.rig.host;
  host.monitor = ipc::MonitorWorkArea{1400, 2.0};
  Value a = r.call("main", "open_system_check_window", R"({"firstRun":true})");
  EXPECT_EQ(a["ok"], true) << a.dump();
  EXPECT_TRUE(a["value"].is_null());
  auto w = host.window(kSystemCheckWindow);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->spec.page, "system-check.html");
  EXPECT_EQ(w->spec.title, "Sistem Kontrolü");
  EXPECT_DOUBLE_EQ(w->spec.width, 720);
  EXPECT_DOUBLE_EQ(w->spec.height, 640);
  EXPECT_EQ(w->spec.min_width, 480);
  EXPECT_EQ(w->spec.min_height, 420);
  EXPECT_TRUE(w->spec.resizable && w->spec.centered && w->spec.focused);
  EXPECT_TRUE(r.state->first_run.load());

  // A second call only brings the window forward and keeps the first flag.
  host.minimise(kSystemCheckWindow);
  host.hide(kSystemCheckWindow);
  a = r.call("main", "open_system_check_window", R"({"firstRun":false})");
  EXPECT_EQ(a["ok"], true);
  EXPECT_EQ(host.builds(), 1u);
  w = host.window(kSystemCheckWindow);
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->minimised);
  EXPECT_TRUE(w->visible);
  EXPECT_TRUE(r.state->first_run.load());
  const Value init = r.call(kSystemCheckWindow, "system_check_init");
  EXPECT_EQ(init["value"]["firstRun"], true);
  // Minimising and hiding sent nothing.
  EXPECT_TRUE(r.events("main", "system-check-closed").empty());

  host.destroy(kSystemCheckWindow);
  host.destroy(kSystemCheckWindow);
  const auto closed = r.events("main", "system-check-closed");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_TRUE(closed[0].is_null());

  // Reopened after the close: a new window, the new flag, a new handler.
  a = r.call("main", "open_system_check_window", R"({"firstRun":false})");
  EXPECT_EQ(a["ok"], true);
  EXPECT_EQ(host.builds(), 2u);
  EXPECT_FALSE(r.state->first_run.load());
  EXPECT_EQ(r.call(kSystemCheckWindow, "system_check_init")["value"]["firstRun"], false);
  host.destroy(kSystemCheckWindow);
  EXPECT_EQ(r.events("main", "system-check-closed").size(), 2u);
}

TEST(SystemCheckWindow, OverlappingOpensGiveOneWindow) {
  Rig r;
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(r.rig.send("main", "open_system_check_window", R"({"firstRun":true})"));
  for (auto id : ids) {
    auto a = r.rig.host.wait_answer(id, std::chrono::seconds(120));
    ASSERT_TRUE(a);
    EXPECT_EQ((*a)["ok"], true) << a->dump();
  }
  EXPECT_EQ(r.rig.host.builds(), 1u);
}

TEST(SystemCheckWindow, AFailedBuildAnswersItsTextAndKeepsTheFlag) {
  Rig r;
  r.rig.host.builds_fail = true;
  const Value a = r.call("main", "open_system_check_window", R"({"firstRun":true})");
  EXPECT_EQ(a["ok"], false);
  EXPECT_EQ(a["value"], "Sistem Kontrolü penceresi açılamadı.");
  EXPECT_FALSE(r.rig.host.window(kSystemCheckWindow));
  EXPECT_TRUE(r.state->first_run.load());
}

TEST(SystemCheckWindow, CloseDestroysTheWindowAndKeepsTheState) {
  Rig r;
  ASSERT_EQ(r.call("main", "open_system_check_window", R"({"firstRun":true})")["ok"], true);
  ASSERT_EQ(r.call(kSystemCheckWindow, "system_check_run", kNotApplicable)["ok"], true);
  const Value a = r.call(kSystemCheckWindow, "system_check_close");
  EXPECT_EQ(a["ok"], true);
  EXPECT_TRUE(a["value"].is_null());
  EXPECT_FALSE(r.rig.host.window(kSystemCheckWindow));
  EXPECT_EQ(r.events("main", "system-check-closed").size(), 1u);
  EXPECT_TRUE(sk::run::last_run_snapshot(*r.state));
  EXPECT_EQ(r.state->generation.load(), 1u);
  EXPECT_TRUE(r.state->first_run.load());
}

TEST(SystemCheckArgs, WrongValuesNameTheKeyAndStartNothing) {
  Rig r;
  struct Case {
    const char* command;
    const char* args;
    const char* start;  // the beginning of the answer
  };
  const Case cases[] = {
      {"open_system_check_window", R"({"firstRun":"true"})",
       "invalid args `firstRun` for command `open_system_check_window`: invalid type: string"},
      {"open_system_check_window", R"({"firstRun":1})",
       "invalid args `firstRun` for command `open_system_check_window`: invalid type: integer `1`"},
      {"open_system_check_window", R"({})",
       "invalid args `firstRun` for command `open_system_check_window`: command open_system_check_window missing "
       "required key firstRun"},
      {"system_check_rerun", R"({"id":"Internet","tsa":{"kind":"notApplicable"}})",
       "invalid args `id` for command `system_check_rerun`: unknown variant `Internet`"},
      {"system_check_rerun", R"({"id":{"update":null,"internet":null},"tsa":{"kind":"notApplicable"}})",
       "invalid args `id` for command `system_check_rerun`: invalid type: map"},
      {"system_check_rerun", R"({"id":{"update":1},"tsa":{"kind":"notApplicable"}})",
       "invalid args `id` for command `system_check_rerun`: invalid type: integer `1`, expected unit variant"},
      {"system_check_rerun", R"({"id":5})", "invalid args `id` for command `system_check_rerun`: invalid type: integer"},
      {"system_check_rerun", R"({"id":"nope","tsa":7})", "invalid args `id` for command `system_check_rerun`"},
      {"system_check_rerun", R"({"tsa":{"kind":"notApplicable"}})",
       "invalid args `id` for command `system_check_rerun`: command system_check_rerun missing required key id"},
      {"system_check_rerun", R"({"id":"update","tsa":{"kind":"sometimes"}})",
       "invalid args `tsa` for command `system_check_rerun`: unknown variant `sometimes`"},
      {"system_check_run", R"({})", "invalid args `tsa` for command `system_check_run`"},
  };
  for (const Case& c : cases) {
    const std::string window = std::string(c.command) == "open_system_check_window" ? "main" : kSystemCheckWindow;
    const Value a = r.call(window, c.command, c.args);
    EXPECT_EQ(a["ok"], false) << c.args;
    ASSERT_TRUE(a["value"].is_string()) << a.dump();
    EXPECT_TRUE(a["value"].get<std::string>().starts_with(c.start)) << a["value"].get<std::string>();
  }
  EXPECT_EQ(r.rig.host.builds(), 0u);
  EXPECT_EQ(r.state->generation.load(), 0u);
  EXPECT_TRUE(r.rig.host.messages(kSystemCheckWindow, "event").empty());
}

// Sends one call through a bridge of its own, past the permission table, so the guard or the body decides.
std::uint64_t send_via(ipc::Bridge& bridge, std::uint64_t id, const std::string& window, const std::string& command,
                       const std::string& args) {
  std::string text = R"({"key":")" + std::string(dravik_test::kRigKey) + R"(","cmd":")" + command + R"(","id":)" +
                     std::to_string(id) + "}\n" + args;
  bridge.on_message(window, window, true, text);
  return id;
}

TEST(SystemCheckRefusals, EveryCommandFromTheWrongWindowByGuardAndByBody) {
  Rig r;
  auto allow_all = [](std::string_view, std::string_view, bool) { return true; };
  ipc::Bridge guarded(r.rig.host, dravik_test::kRigKey, r.rig.events, allow_all, [&r](ipc::Call call) {
    return command_guard(std::move(call), [&r](ipc::Call c) { return r.rig.dispatcher->invoke_handler(std::move(c)); });
  });
  ipc::Bridge unguarded(r.rig.host, dravik_test::kRigKey, r.rig.events, allow_all,
                        [&r](ipc::Call c) { return r.rig.dispatcher->invoke_handler(std::move(c)); });
  struct Case {
    const char* command;
    const char* wrong_window;
    const char* args;
  };
  const Case cases[] = {
      {"open_system_check_window", kSystemCheckWindow, R"({"firstRun":true})"},
      {"system_check_quick", kSystemCheckWindow, "{}"},
      {"system_check_run", "main", kNotApplicable},
      {"system_check_rerun", "main", R"({"id":"update","tsa":{"kind":"notApplicable"}})"},
      {"system_check_init", "main", "{}"},
      {"system_check_report_text", "main", "{}"},
      {"system_check_eshs_options", "main", "{}"},
      {"system_check_close", "main", "{}"},
      {"pick_pkcs11_module", "main", "{}"},
      {"set_manual_module_path", "main", "{}"},
  };
  std::uint64_t id = 1000;
  for (const Case& c : cases) {
    for (ipc::Bridge* bridge : {&guarded, &unguarded}) {
      auto a = r.rig.host.wait_answer(send_via(*bridge, ++id, c.wrong_window, c.command, c.args),
                                      std::chrono::seconds(120));
      ASSERT_TRUE(a) << c.command;
      EXPECT_EQ((*a)["ok"], false) << c.command;
      EXPECT_EQ((*a)["value"], kWrongWindow) << c.command << (bridge == &guarded ? " (guard)" : " (body)");
    }
  }
  EXPECT_EQ(r.rig.host.builds(), 0u);
  EXPECT_EQ(r.state->generation.load(), 0u);
  const auto requests = r.rig.host.requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "close main"), 0) << "the body closed a window";
}

TEST(SystemCheckRuns, TheAnswerCarriesTheGenerationOfItsEvents) {
  Rig r;
  const Value a = r.call(kSystemCheckWindow, "system_check_run", kNotApplicable);
  ASSERT_EQ(a["ok"], true) << a.dump();
  EXPECT_EQ(a["value"]["generation"], 1);
  EXPECT_EQ(a["value"]["rows"].size(), 11u);
  const auto started = r.events(kSystemCheckWindow, "system-check-started");
  const auto results = r.events(kSystemCheckWindow, "system-check-result");
  const auto done = r.events(kSystemCheckWindow, "system-check-done");
  ASSERT_EQ(started.size(), 1u);
  ASSERT_EQ(results.size(), 11u);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(started[0]["generation"], 1);
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i]["generation"], 1);
    EXPECT_EQ(results[i]["view"], a["value"]["rows"][i]) << i;
  }
  EXPECT_EQ(done[0], a["value"]);

  // A re-run of one step, in either form of its id, announces that step only.
  for (const char* id : {R"("update")", R"({"update":null})"}) {
    r.rig.host.clear();
    const Value b = r.call(kSystemCheckWindow, "system_check_rerun",
                           std::string(R"({"id":)") + id + R"(,"tsa":{"kind":"notApplicable"}})");
    ASSERT_EQ(b["ok"], true) << b.dump();
    const auto s = r.events(kSystemCheckWindow, "system-check-started");
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0]["ids"], Value::parse(R"(["update"])")) << id;
    EXPECT_EQ(s[0]["generation"], b["value"]["generation"]);
    EXPECT_EQ(r.events(kSystemCheckWindow, "system-check-done")[0], b["value"]);
  }
}

TEST(SystemCheckRuns, OneRunAtATimeWhileTheQuickCheckAndTheReportGoOn) {
  Rig r;
  EXPECT_EQ(r.call(kSystemCheckWindow, "system_check_report_text")["value"], "Önce sistem kontrolünü çalıştırın.");
  ASSERT_EQ(r.call(kSystemCheckWindow, "system_check_run", kNotApplicable)["ok"], true);
  const std::string report = *sk::run::last_run_report_text(*r.state);
  EXPECT_EQ(r.call(kSystemCheckWindow, "system_check_report_text")["value"], report);

  r.gate.hold = true;
  const std::uint64_t held = r.rig.send(kSystemCheckWindow, "system_check_run", kNotApplicable);
  ASSERT_TRUE(r.gate.wait_entered());
  const std::size_t events_before = r.rig.host.messages(kSystemCheckWindow, "event").size();

  const Value second = r.call(kSystemCheckWindow, "system_check_run", kNotApplicable);
  EXPECT_EQ(second["ok"], false);
  EXPECT_EQ(second["value"], "Kontrol zaten sürüyor.");
  const Value quick = r.call("main", "system_check_quick");
  ASSERT_EQ(quick["ok"], true) << quick.dump();
  ASSERT_EQ(quick["value"].size(), 3u);
  EXPECT_EQ(quick["value"][0]["id"], "driver_installed");
  EXPECT_EQ(quick["value"][1]["id"], "driver_arch");
  EXPECT_EQ(quick["value"][2]["id"], "driver_loads");
  EXPECT_EQ(r.rig.host.messages(kSystemCheckWindow, "event").size(), events_before);
  EXPECT_EQ(r.state->generation.load(), 2u);
  // The report is still the last finished run's.
  EXPECT_EQ(r.call(kSystemCheckWindow, "system_check_report_text")["value"], report);

  // The window closes while the run is held: the run still finishes.
  ASSERT_EQ(r.call("main", "open_system_check_window", R"({"firstRun":false})")["ok"], true);
  r.rig.host.destroy(kSystemCheckWindow);
  r.gate.release();
  auto a = r.rig.host.wait_answer(held, std::chrono::seconds(120));
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)["ok"], true) << a->dump();
  EXPECT_EQ((*a)["value"]["generation"], 2);
  EXPECT_FALSE(r.state->running.load());
}

TEST(SystemCheckRuns, TheQuickCheckOverSoftHsmAnswersDuringAHeldRun) {
  if (!std::filesystem::exists("/usr/lib/softhsm/libsofthsm2.so")) GTEST_SKIP() << "SoftHSM2 is not installed";
  testsupport::CardRig card;  // HOME and SOFTHSM2_CONF point at its token while it lives
  card.add_cert("imza", "/C=TR/CN=Deneme ESHS", "/C=TR/CN=Imza Sahibi", "keyUsage=critical,nonRepudiation", "a1");
  card.approve(card.softhsm());
  Rig r;
  // The program's one token worker, starting the built program for its listing children.
  r.rig.state.manage("TokenWorker", std::make_shared<dravik_qes_core::worker::TokenWorker>(
                                        dravik_qes_core::worker::TokenWorkerConfig{
                                            [] { return dravik_qes_core::pkcs11::module_autoload_candidates(); },
                                            dravik_qes_core::child::fixed_program(testsupport::desktop_binary()),
                                            dravik_qes_core::child::sealrunner_locator()}));
  std::atomic<bool> real{false};
  auto source = r.rig.state.get<CheckEnvSource>();
  auto stand_in = source->make;
  source->make = [&r, &real, stand_in]() -> std::unique_ptr<sk::real::CheckEnv> {
    if (real) return real_check_env_factory(*r.rig.app)();
    return stand_in();
  };

  r.gate.hold = true;
  const std::uint64_t held = r.rig.send(kSystemCheckWindow, "system_check_run", kNotApplicable);
  ASSERT_TRUE(r.gate.wait_entered());
  real = true;
  const std::size_t events_before = r.rig.host.messages(kSystemCheckWindow, "event").size();
  const Value quick = r.call("main", "system_check_quick");
  ASSERT_EQ(quick["ok"], true) << quick.dump();
  ASSERT_EQ(quick["value"].size(), 3u) << quick.dump();
  const std::vector<std::pair<std::string, std::string>> want = {
      {"driver_installed", "1 kart yazılımı bulundu: elle seçilen kart yazılımı."},
      {"driver_arch", ""},
      {"driver_loads", "1/1 kart yazılımı çalışıyor."},
  };
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(quick["value"][i]["id"], want[i].first);
    EXPECT_EQ(quick["value"][i]["status"], "pass") << quick["value"][i].dump();
    if (!want[i].second.empty()) { EXPECT_EQ(quick["value"][i]["detail"], want[i].second); }
  }
  EXPECT_EQ(quick["value"][1]["raw"],
            "bilgisayar: 64-bit Linux; rosetta kurulu: hayır; elle seçilen kart yazılımı (.so): [x86_64] doğrudan");
  EXPECT_EQ(r.rig.host.messages(kSystemCheckWindow, "event").size(), events_before);
  EXPECT_EQ(r.state->generation.load(), 1u);
  EXPECT_FALSE(sk::run::last_run_snapshot(*r.state));

  r.gate.release();
  auto a = r.rig.host.wait_answer(held, std::chrono::seconds(120));
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)["ok"], true) << a->dump();
  EXPECT_EQ((*a)["value"]["generation"], 1);
}

TEST(SystemCheckRuns, AThrowingRunAnswersTheJobText) {
  Rig r;
  r.throws = true;
  for (const auto& [window, command, args] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {kSystemCheckWindow, "system_check_run", kNotApplicable},
           {kSystemCheckWindow, "system_check_rerun", R"({"id":"reader_service","tsa":{"kind":"notApplicable"}})"}}) {
    const Value a = r.call(window, command, args);
    EXPECT_EQ(a["ok"], false) << command;
    EXPECT_EQ(a["value"], "Sistem kontrolü tamamlanamadı. Yeniden deneyin.") << command;
  }
  EXPECT_FALSE(r.state->running.load());
  r.throws = false;
  EXPECT_EQ(r.call(kSystemCheckWindow, "system_check_run", kNotApplicable)["ok"], true);
}

TEST(SystemCheckWindowCommands, InitAndCatalogueFromTheWindow) {
  Rig r;
  const Value init = r.call(kSystemCheckWindow, "system_check_init");
  ASSERT_EQ(init["ok"], true) << init.dump();
  EXPECT_EQ(init["value"], sk::remedy::system_check_init_view(false, r.state->places));
  EXPECT_EQ(init["value"]["rows"].size(), 11u);
  const Value eshs = r.call(kSystemCheckWindow, "system_check_eshs_options");
  ASSERT_EQ(eshs["ok"], true) << eshs.dump();
  ASSERT_EQ(eshs["value"].size(), 8u);
  EXPECT_EQ(eshs["value"][7]["id"], "other");
  EXPECT_TRUE(eshs["value"][7]["url"].is_null());
  for (std::size_t i = 0; i < 7; ++i) {
    const std::string url = eshs["value"][i]["url"].get<std::string>();
    EXPECT_TRUE(url.ends_with("/yardim/surucu/" + eshs["value"][i]["id"].get<std::string>())) << url;
  }
}

}  // namespace
}  // namespace dravik_zozo_derez::commands
