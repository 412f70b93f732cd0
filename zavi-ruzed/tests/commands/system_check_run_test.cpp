#include "commands/system_check_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/step_id.h"
#include "run/state.h"
#include "commands/check_env_fixture.h"
#include "support/shell_rig.h"

namespace dravik_zozo_derez::commands {
namespace {

using sk::engine::CheckItemId;
using Value = dravik_qes_core::json::Value;

struct RunRig {
  dravik_test::ShellRig rig;
  std::shared_ptr<sk::run::SystemCheckState> state = rig.state.get<sk::run::SystemCheckState>();
  Gate gate;
  std::atomic<bool> throws{false};
  std::atomic<std::size_t> readers_with_card{0};

  RunRig() {
    std::uint64_t id = 1;
    for (const char* e : {"system-check-started", "system-check-result", "system-check-done"}) {
      rig.events.listen(kSystemCheckWindow, e, id++);
    }
  }
  CheckEnvFactory factory() {
    return [this] {
      auto env = std::make_unique<TestEnv>();
      env->gate = &gate;
      env->throws = throws;
      for (std::size_t i = 0; i < readers_with_card; ++i) env->readers.readers.push_back({"Okuyucu", true});
      return env;
    };
  }
  std::vector<Value> events(const std::string& name) const {
    std::vector<Value> out;
    for (auto& m : rig.host.messages(kSystemCheckWindow, "event")) {
      if (m["event"] == name) out.push_back(m["payload"]);
    }
    return out;
  }
};

std::vector<std::string> ids_text(const std::vector<CheckItemId>& ids) {
  std::vector<std::string> out;
  for (auto id : ids) out.emplace_back(sk::engine::check_item_json_name(id));
  return out;
}

const std::vector<std::string> kAllIds = {"internet",       "dravik_api",    "timestamp_revocation", "reader_service",
                                          "reader_token",   "driver_installed", "driver_arch",        "driver_loads",
                                          "cert_readable",  "cert_validity", "update"};

TEST(RerunIds, StepsThatDependOnTheRequestedOne) {
  const std::vector<std::pair<CheckItemId, std::vector<std::string>>> cases = {
      {CheckItemId::Internet, {"internet", "dravik_api", "timestamp_revocation", "update"}},
      {CheckItemId::ReaderService, {"reader_service", "reader_token"}},
      {CheckItemId::DriverInstalled, {"driver_installed", "driver_arch", "driver_loads", "cert_readable", "cert_validity"}},
      {CheckItemId::DriverLoads, {"driver_loads", "cert_readable", "cert_validity"}},
      {CheckItemId::DravikApi, {"dravik_api"}},
      {CheckItemId::TimestampRevocation, {"timestamp_revocation"}},
      {CheckItemId::ReaderToken, {"reader_token"}},
      {CheckItemId::CertValidity, {"cert_validity"}},
      {CheckItemId::Update, {"update"}},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(ids_text(rerun_ids(id)), want) << static_cast<int>(id);
}

TEST(ReadCheckItemId, ExactNameOrUnitObject) {
  EXPECT_EQ(read_check_item_id(Value("cert_validity")), CheckItemId::CertValidity);
  EXPECT_EQ(read_check_item_id(Value::parse(R"({"cert_validity": null})")), CheckItemId::CertValidity);
  const std::string expected =
      "expected one of `internet`, `dravik_api`, `timestamp_revocation`, `reader_service`, `reader_token`, "
      "`driver_installed`, `driver_arch`, `driver_loads`, `cert_readable`, `cert_validity`, `update`";
  const std::vector<std::pair<Value, std::string>> refused = {
      {Value("Internet"), "unknown variant `Internet`, " + expected},
      {Value("update "), "unknown variant `update `, " + expected},
      {Value(5), "invalid type: integer `5`, expected string or map"},
      {Value::parse(R"({"cert_validity": 1})"), "invalid type: integer `1`, expected unit variant"},
      {Value::parse(R"({"nope": null})"), "unknown variant `nope`, " + expected},
      {Value::parse(R"({})"), "invalid type: map, expected string or map"},
  };
  for (const auto& [value, text] : refused) {
    auto r = read_check_item_id(value);
    ASSERT_FALSE(r) << value.dump();
    EXPECT_EQ(r.error(), text) << value.dump();
  }
}

TEST(CheckTargets, UpdateAddressEndsWithSystemProcessorAndVersion) {
  dravik_test::ShellRig rig;
  rig.context.version = "1.2.3";
  const auto t = check_targets(*rig.app, sk::engine::TsaDirect{"https://tsa.example.com/"});
  EXPECT_TRUE(t.update_url.ends_with("/linux/x86_64/1.2.3")) << t.update_url;
  EXPECT_TRUE(t.update_url.starts_with("https://" + t.web_domain + "/indir/updates/")) << t.update_url;
  EXPECT_EQ(t.web_root, "https://" + t.web_domain + "/");
  EXPECT_TRUE(t.health_url.ends_with("/health"));
  EXPECT_EQ(t.port, 443);
  EXPECT_EQ(t.version, "1.2.3");
  EXPECT_FALSE(t.edition_flag);
  EXPECT_EQ(std::get<sk::engine::TsaDirect>(t.tsa).url, "https://tsa.example.com/");
}

TEST(SystemCheckRun, NumbersEventsAndTheStoredRun) {
  RunRig r;
  EXPECT_FALSE(sk::run::last_run_snapshot(*r.state));
  auto first = system_check_run_body(*r.rig.app, sk::engine::TsaNotApplicable{}, std::nullopt, r.factory());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->generation, 1u);
  EXPECT_EQ(first->rows.size(), 11u);
  auto started = r.events("system-check-started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["generation"], 1);
  EXPECT_EQ(started[0]["ids"].get<std::vector<std::string>>(), kAllIds);
  EXPECT_EQ(r.events("system-check-result").size(), 11u);
  auto done = r.events("system-check-done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0], check_rows_value(*first));
  ASSERT_TRUE(sk::run::last_run_snapshot(*r.state));
  EXPECT_FALSE(r.state->running.load());

  // Network down: the internet row fails and the three steps behind it are skipped.
  EXPECT_EQ(first->rows[0].status, sk::engine::StepStatus::Fail);
  EXPECT_EQ(first->rows[0].remedy->code, "INTERNET_YOK");
  const std::string web = check_targets(*r.rig.app, sk::engine::TsaNotApplicable{}).web_domain;
  EXPECT_EQ(first->rows[0].raw, web + " → dns");
  for (std::size_t i : {1u, 2u, 10u}) EXPECT_EQ(first->rows[i].status, sk::engine::StepStatus::Skipped) << i;

  r.rig.host.clear();
  auto second = system_check_run_body(*r.rig.app, sk::engine::TsaNotApplicable{}, std::nullopt, r.factory());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->generation, 2u);
  for (const char* e : {"system-check-started", "system-check-result", "system-check-done"}) {
    for (auto& p : r.events(e)) EXPECT_EQ(p["generation"], 2) << e;
  }
}

TEST(SystemCheckRun, RerunsKeepOtherRowsOrWiden) {
  RunRig r;
  // Before any run, a re-run is a run of all steps.
  auto before = system_check_run_body(*r.rig.app, sk::engine::TsaNotApplicable{}, CheckItemId::Update, r.factory());
  ASSERT_TRUE(before);
  EXPECT_EQ(r.events("system-check-started")[0]["ids"].get<std::vector<std::string>>(), kAllIds);

  r.rig.host.clear();
  auto service = system_check_run_body(*r.rig.app, sk::engine::TsaNotApplicable{}, CheckItemId::ReaderService, r.factory());
  ASSERT_TRUE(service);
  EXPECT_EQ(r.events("system-check-started")[0]["ids"].get<std::vector<std::string>>(),
            (std::vector<std::string>{"reader_service", "reader_token"}));
  for (const auto& row : service->rows) {
    const bool rerun = row.id == CheckItemId::ReaderService || row.id == CheckItemId::ReaderToken;
    EXPECT_EQ(row.from_previous_run.has_value(), !rerun) << static_cast<int>(row.id);
  }

  r.rig.host.clear();
  auto update = system_check_run_body(*r.rig.app, sk::engine::TsaNotApplicable{}, CheckItemId::Update, r.factory());
  ASSERT_TRUE(update);
  EXPECT_EQ(r.events("system-check-started")[0]["ids"].get<std::vector<std::string>>(),
            std::vector<std::string>{"update"});
  EXPECT_EQ(r.events("system-check-result").size(), 1u);

  // A card inserted since the stored run: a re-run of reader_token runs all eleven steps afresh.
  r.rig.host.clear();
  r.readers_with_card = 1;
  auto widened = system_check_run_body(*r.rig.app, sk::engine::TsaNotApplicable{}, CheckItemId::ReaderToken, r.factory());
  ASSERT_TRUE(widened);
  EXPECT_EQ(r.events("system-check-started")[0]["ids"].get<std::vector<std::string>>(),
            std::vector<std::string>{"reader_token"});
  ASSERT_EQ(widened->rows.size(), 11u);
  for (const auto& row : widened->rows) EXPECT_FALSE(row.from_previous_run) << static_cast<int>(row.id);
  EXPECT_EQ(widened->rows[4].detail, "1 okuyucu görünüyor, kart takılı.");
}

TEST(SystemCheckRun, OneRunAtATimeButTheQuickCheckGoesOn) {
  RunRig r;
  r.gate.hold = true;
  auto held = std::async(std::launch::async, [&] {
    return system_check_run_body(*r.rig.app, sk::engine::TsaNotApplicable{}, std::nullopt, r.factory());
  });
  ASSERT_TRUE(r.gate.wait_entered());
  const std::size_t events_before = r.rig.host.messages(kSystemCheckWindow, "event").size();

  auto refused = system_check_run_body(*r.rig.app, sk::engine::TsaNotApplicable{}, std::nullopt, r.factory());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Kontrol zaten sürüyor.");
  auto quick = system_check_quick_body(*r.rig.app, r.factory());
  ASSERT_EQ(quick.size(), 3u);
  EXPECT_EQ(quick[0].id, CheckItemId::DriverInstalled);
  EXPECT_EQ(quick[0].detail, "Bilgisayarınızda kart yazılımı bulunamadı.");
  EXPECT_EQ(quick[2].id, CheckItemId::DriverLoads);
  EXPECT_EQ(r.rig.host.messages(kSystemCheckWindow, "event").size(), events_before);
  EXPECT_EQ(r.state->generation.load(), 1u);

  r.gate.release();
  auto first = held.get();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->generation, 1u);
  r.gate.hold = false;
  auto next = system_check_run_body(*r.rig.app, sk::engine::TsaNotApplicable{}, std::nullopt, r.factory());
  ASSERT_TRUE(next);
  EXPECT_EQ(next->generation, 2u);
}

TEST(SystemCheckRun, AThrowingEnvironmentReleasesTheGuard) {
  RunRig r;
  r.throws = true;
  EXPECT_THROW(system_check_run_body(*r.rig.app, sk::engine::TsaNotApplicable{}, std::nullopt, r.factory()),
               std::runtime_error);
  EXPECT_FALSE(r.state->running.load());
  EXPECT_FALSE(sk::run::last_run_snapshot(*r.state));
  EXPECT_TRUE(r.events("system-check-done").empty());
  r.throws = false;
  auto next = system_check_run_body(*r.rig.app, sk::engine::TsaNotApplicable{}, std::nullopt, r.factory());
  ASSERT_TRUE(next);
  EXPECT_EQ(next->generation, 2u);
}

}  // namespace
}  // namespace dravik_zozo_derez::commands
