// The dispatcher: argument reading and its texts, synchronous and asynchronous
// runs, the commands it answers itself, and unknown names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "dispatch/invoke_handler.h"
#include "ipc/wipe.h"
#include "support/shell_rig.h"

using namespace dravik_zozo_derez;
using dravik_qes_core::json::Value;

namespace {

// Sends through the whole bridge and waits for the answer with that id. A missing answer is
// recorded with EXPECT, since ASSERT works only in functions returning void, and a null Value is
// returned so that the caller never dereferences an empty optional.
Value answer_of(dravik_test::ShellRig& rig, const std::string& window, const std::string& cmd,
                const std::string& args = "{}") {
  auto id = rig.send(window, cmd, args);
  auto a = rig.host.wait_answer(id);
  EXPECT_TRUE(a) << cmd;
  return a ? *a : Value();
}

// A temporary HOME with an audit log of `n` sign records.
struct TempHome {
  // Declare it before the rig: HOME is then already switched when the rig is built, and the folder
  // outlives the rig. HOME belongs to the whole process, so the switch affects everything that
  // runs meanwhile.
  explicit TempHome(int n) {
    // The process id keeps test processes running side by side out of each other's folder.
    dir = std::filesystem::temp_directory_path() / ("dravik-dispatch-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / ".dravik-qes");
    // The stream is local to the constructor, so the records are flushed and the file closed
    // before a test reads it.
    std::ofstream log(dir / ".dravik-qes" / "audit.log");
    for (int i = 0; i < n; ++i) {
      char ts[32];
      // One record a minute, so file order and time order agree: i = 61 gives 01:01 and f61.pdf, i
      // = 119 gives 01:59 and f119.pdf.
      std::snprintf(ts, sizeof ts, "2026-01-01T%02d:%02d:00Z", i / 60, i % 60);
      log << R"({"ts":")" << ts << R"(","action":"sign_pdf","success":true,"file":"f)" << i
          << R"(.pdf","pades_level":"B-T"})" << "\n";
    }
    // Copied into a string because the following setenv may invalidate the pointer getenv gave.
    // The optional keeps an unset HOME apart from an empty one.
    old = std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
    ::setenv("HOME", dir.c_str(), 1);
  }
  ~TempHome() {
    if (old) ::setenv("HOME", old->c_str(), 1);
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  std::optional<std::string> old;
};

}  // namespace

// Empty arguments lack both request and progress for sign_pdf; the answer names request, so only
// the first missing key is reported.
TEST(Dispatcher, MissingRequiredKeyNamesKeyAndCommand) {
  dravik_test::ShellRig rig;
  Value a = answer_of(rig, "main", "sign_pdf", "{}");
  EXPECT_EQ(a["ok"], false);
  EXPECT_EQ(a["value"], "invalid args `request` for command `sign_pdf`: command sign_pdf missing required key request");
  a = answer_of(rig, "main", "template_get", "{}");
  EXPECT_EQ(a["value"], "invalid args `id` for command `template_get`: command template_get missing required key id");
  // Arguments that are not an object count as missing keys.
  a = answer_of(rig, "main", "template_get", "[1,2]");
  EXPECT_EQ(a["value"], "invalid args `id` for command `template_get`: command template_get missing required key id");
}

// Each row fixes the exact text, which pages may see. The rows also show an order: with an empty
// request and a bad progress, progress is blamed, so its shape is checked before the request's
// fields are read. For u32 the largest value is 4294967295, hence 4294967296 is refused as a value
// out of range, while 1.5 is refused as a wrong type. An array given as a request is read by
// position, so in [1] the element 1 is refused and not the array.
TEST(Dispatcher, WrongShapesAreRefusedBeforeTheBodyRuns) {
  dravik_test::ShellRig rig;
  struct Case {
    const char* cmd;
    const char* args;
    const char* text;
  } cases[] = {
      {"log_client_error", R"({"message":5})",
       "invalid args `message` for command `log_client_error`: invalid type: integer `5`, expected a string"},
      {"log_client_error", R"({"message":"x","line":-1})",
       "invalid args `line` for command `log_client_error`: invalid value: integer `-1`, expected u32"},
      {"log_client_error", R"({"message":"x","col":4294967296})",
       "invalid args `col` for command `log_client_error`: invalid value: integer `4294967296`, expected u32"},
      {"log_client_error", R"({"message":"x","line":1.5})",
       "invalid args `line` for command `log_client_error`: invalid type: floating point `1.5`, expected u32"},
      {"telemetry_set_consent", R"({"consent":"yes"})",
       "invalid args `consent` for command `telemetry_set_consent`: invalid type: string, expected a boolean"},
      {"auth_login", R"({"email":"a","password":null,"rememberDevice":true})",
       "invalid args `password` for command `auth_login`: invalid type: null, expected a string"},
      {"sign_pdf", R"({"request":{},"progress":"nope"})",
       "invalid args `progress` for command `sign_pdf`: invalid value: string, expected a string starting with "
       "`__CHANNEL__:`"},
      {"template_get", R"({"id":"a","id":"b"})",
       "invalid args `id` for command `template_get`: json: duplicate key \"id\""},
      // The request readers' own reasons come wrapped as every other argument's.
      {"sign_pdf", R"({"request":{},"progress":"__CHANNEL__:1"})", "invalid args `request` for command `sign_pdf`: missing field `pdf_path`"},
      {"sign_pdf", R"({"request":"x","progress":"__CHANNEL__:1"})",
       "invalid args `request` for command `sign_pdf`: invalid type: string, expected struct SignPdfRequest"},
      {"sign_pdf_mobil", R"({"request":{},"progress":"__CHANNEL__:1"})",
       "invalid args `request` for command `sign_pdf_mobil`: missing field `pdf_path`"},
      {"sign_pdf_mobil", R"({"request":[1],"progress":"__CHANNEL__:1"})",
       "invalid args `request` for command `sign_pdf_mobil`: invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    Value a = answer_of(rig, "main", c.cmd, c.args);
    EXPECT_EQ(a["ok"], false) << c.cmd;
    EXPECT_EQ(a["value"], c.text) << c.args;
  }
}

// The call goes straight to the dispatcher, past the permission table and the guard. It is refused
// while its first key is being read, because a bytes payload has no keys to look up.
TEST(Dispatcher, BytesPayloadIsRefusedWithItsOwnText) {
  dravik_test::ShellRig rig;
  ipc::Call call{"template_get", ipc::ArgsBytes{{1, 2, 3}}, ipc::WebviewRef{"main", "main", &rig.host},
                 ipc::Responder(&rig.host, "main", 99, "template_get")};
  EXPECT_TRUE(rig.dispatcher->invoke_handler(std::move(call)));
  auto a = rig.host.wait_answer(99);
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)["value"],
            "invalid args `id` for command `template_get`: command template_get expected a value for key id but the "
            "IPC call used a bytes payload");
}

// False means the dispatcher did not take the call and has posted nothing, so the caller still
// owes the answer. The test holds its own copy of the responder because the call is moved into the
// handler.
TEST(Dispatcher, UnknownNameIsLeftToTheShell) {
  dravik_test::ShellRig rig;
  ipc::Responder responder(&rig.host, "main", 5, "no_such_command");
  ipc::Call call{"no_such_command", ipc::ArgsText("{}"), ipc::WebviewRef{"main", "main", &rig.host}, responder};
  EXPECT_FALSE(rig.dispatcher->invoke_handler(std::move(call)));
  EXPECT_FALSE(responder.answered());
  EXPECT_TRUE(rig.host.deliveries().empty());
}

// A name in the table without a registered body is still taken, unlike an unknown name: the
// handler returns true and the answer carries the command's name.
TEST(Dispatcher, CommandsWithoutABodyAnswerThatTheyAreNotAvailable) {
  dravik_test::ShellRig rig;
  // A dispatcher with no bodies registered: every command of the table is one without a body.
  dispatch::Dispatcher bare(*rig.app);
  // Each question uses its own id, since the host keeps the earlier answer and the wait picks by
  // id.
  auto ask = [&](std::uint64_t id, const std::string& args) {
    ipc::Call call{"verify_online_setting_get", ipc::ArgsText(args), ipc::WebviewRef{"main", "main", &rig.host},
                   ipc::Responder(&rig.host, "main", id, "verify_online_setting_get")};
    EXPECT_TRUE(bare.invoke_handler(std::move(call)));
    auto a = rig.host.wait_answer(id);
    EXPECT_TRUE(a);
    return a ? *a : Value();
  };
  EXPECT_FALSE(bare.has_body("verify_online_setting_get"));
  Value a = ask(501, "{}");
  EXPECT_EQ(a["value"], "Bu işlem bu sürümde henüz kullanılamıyor (verify_online_setting_get).");
  // A command without argument keys never looks at its arguments.
  a = ask(502, "{broken");
  EXPECT_EQ(a["value"], "Bu işlem bu sürümde henüz kullanılamıyor (verify_online_setting_get).");
  // A body window check still runs first.
  ipc::Call call{"bulk_reveal", ipc::ArgsText(R"({"token":"t"})"), ipc::WebviewRef{"system-check", "system-check", &rig.host},
                 ipc::Responder(&rig.host, "system-check", 77, "bulk_reveal")};
  // This call goes to the rig's dispatcher, which has the bodies. Since it does not pass the
  // guard, the refusal comes from the dispatcher's side, a second line behind the guard.
  rig.dispatcher->invoke_handler(std::move(call));
  auto r = rig.host.wait_answer(77);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["value"], "Bu işlem bu pencereden yapılamaz.");
}

// force_show and app_ready have the same effect, and the second call repeats all three requests
// although the flag is already set. The order show, focus, close is part of the comparison: the
// splash goes only after main has been shown. The requests are read as soon as the answer arrives,
// so they must have been made by then.
TEST(Dispatcher, AppReadyShowsMainAndClosesSplash) {
  dravik_test::ShellRig rig;
  EXPECT_FALSE(rig.ready->ready.load());
  Value a = answer_of(rig, "main", "force_show");
  EXPECT_EQ(a["ok"], true);
  EXPECT_TRUE(a["value"].is_null());
  EXPECT_TRUE(rig.ready->ready.load());
  EXPECT_EQ(rig.host.requests(), (std::vector<std::string>{"show main", "focus main", "close splash"}));
  rig.host.clear();
  a = answer_of(rig, "main", "app_ready");
  EXPECT_TRUE(a["value"].is_null());
  EXPECT_EQ(rig.host.requests(), (std::vector<std::string>{"show main", "focus main", "close splash"}));
}

TEST(Dispatcher, AppVersion) {
  dravik_test::ShellRig rig;
  // The literal has to follow the application's version when that is raised.
  EXPECT_EQ(answer_of(rig, "main", "app_version")["value"], "0.3.13");
}

// exit_app answers null and asks the host to exit with code 0. restart_app sends no answer, so the
// test waits 300 ms for silence and then looks for the request.
TEST(Dispatcher, ExitAndRestart) {
  dravik_test::ShellRig rig;
  Value a = answer_of(rig, "main", "exit_app");
  EXPECT_TRUE(a["value"].is_null());
  EXPECT_EQ(rig.host.requests(), std::vector<std::string>{"exit 0"});
  rig.host.clear();
  auto id = rig.send("main", "restart_app");
  EXPECT_FALSE(rig.host.wait_answer(id, std::chrono::milliseconds(300)));
  EXPECT_EQ(rig.host.requests(), std::vector<std::string>{"restart"});
}

// With 120 records on disk the limits become visible: 500 is cut to 100, 0 gives an empty list and
// not the default, and a missing or null limit gives 20. Fewer than 101 records could not show the
// cut.
TEST(Dispatcher, RecentActivityLimit) {
  TempHome home(120);
  dravik_test::ShellRig rig;
  EXPECT_EQ(answer_of(rig, "main", "profile_recent_activity", R"({"limit":500})")["value"].size(), 100u);
  EXPECT_EQ(answer_of(rig, "main", "profile_recent_activity", R"({"limit":0})")["value"].size(), 0u);
  EXPECT_EQ(answer_of(rig, "main", "profile_recent_activity", R"({})")["value"].size(), 20u);
  EXPECT_EQ(answer_of(rig, "main", "profile_recent_activity", R"({"limit":null})")["value"].size(), 20u);
  Value first = answer_of(rig, "main", "profile_recent_activity", R"({"limit":1})")["value"][0];
  EXPECT_EQ(first["file"], "f119.pdf");  // newest first
}

// Handed directly to the dispatcher, because through rig.send the permission table would refuse
// first with its own text and this check would not be reached.
TEST(Dispatcher, TrustRootsListChecksItsWindow) {
  dravik_test::ShellRig rig;
  ipc::Call call{"trust_roots_list", ipc::ArgsText("{}"), ipc::WebviewRef{"system-check", "system-check", &rig.host},
                 ipc::Responder(&rig.host, "system-check", 31, "trust_roots_list")};
  rig.dispatcher->invoke_handler(std::move(call));
  auto a = rig.host.wait_answer(31);
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)["value"], "Bu işlem bu pencereden yapılamaz.");
}

// The empty arguments end each call at the missing request key, so no signing starts. An answer
// found for each of the 20 ids together with a total of 20 responses means that no call was
// answered twice.
TEST(Dispatcher, AsyncCallsRunConcurrentlyAndEachIsAnsweredOnce) {
  dravik_test::ShellRig rig;
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 20; ++i) ids.push_back(rig.send("main", "sign_pdf", "{}"));
  for (auto id : ids) ASSERT_TRUE(rig.host.wait_answer(id)) << id;
  EXPECT_EQ(rig.host.messages("main", "response").size(), ids.size());
}

// sign_pdf is marked Run::Async in the table, so registering it as synchronous throws, as does a
// name the table lacks. A mismatch thus shows up at registration and not at the first call.
TEST(Dispatcher, RegistrationMustMatchTheTable) {
  dravik_test::ShellRig rig;
  EXPECT_THROW(rig.dispatcher->register_sync("sign_pdf", [](dispatch::Invocation&) { return dispatch::Answer(); }),
               std::logic_error);
  EXPECT_THROW(rig.dispatcher->register_sync("nope_nope_nope", [](dispatch::Invocation&) { return dispatch::Answer(); }),
               std::logic_error);
}

// The text is too long for the string's inline storage, so it lives on the heap. The unchanged
// data pointer shows that wipe neither frees nor replaces the buffer. The loop runs to the
// capacity, not the size, because the string is empty by then and old bytes could remain behind
// its end.
TEST(Wipe, ZeroesTheWholeBuffer) {
  std::string secret = "1234-pin-that-is-long-enough-to-live-on-the-heap";
  const char* data = secret.data();
  const std::size_t cap = secret.capacity();
  ipc::wipe(secret);
  EXPECT_TRUE(secret.empty());
  EXPECT_EQ(secret.data(), data);
  for (std::size_t i = 0; i < cap; ++i) EXPECT_EQ(data[i], '\0') << i;

  Value v = Value::parse(R"({"request":{"pin":"123456-and-more-characters-here","n":1},"list":["x-long-enough-for-heap-storage"]})");
  // get_ref yields the string held inside the value and not a copy, so the pointer taken from it
  // watches the value's own buffer.
  std::string* pin = &v["request"]["pin"].get_ref<std::string&>();
  const char* pin_data = pin->data();
  const std::size_t pin_len = pin->size();
  std::string copy(pin_data, pin_len);
  // The value's strings are zeroed in place before the value is released.
  ipc::wipe(*pin);
  // Must come before the wipe of the whole value: that releases the string, and pin_data would
  // then dangle.
  for (std::size_t i = 0; i < pin_len; ++i) EXPECT_EQ(pin_data[i], '\0');
  ipc::wipe(v);
  EXPECT_TRUE(v.is_null());
}

// Both kinds of body must turn an exception into an answer and a report. The answer names the
// command but not the exception's text, so internal details stay out of the page. The hook is
// shared by the whole process and is set before the rig starts.
TEST(Dispatcher, ABodyThatThrowsIsAnsweredAndReported) {
  std::atomic<int> panics{0};
  runtime::Runtime::set_panic_hook([&](std::string_view) { ++panics; });
  dravik_test::ShellRig rig;
  // The return type is spelled out because a body that only throws would be deduced as void.
  rig.dispatcher->register_sync("person_list", [](dispatch::Invocation&) -> dispatch::Answer {
    throw std::runtime_error("broken body");
  });
  // The co_return is never reached but makes the lambda a coroutine. Without it the exception
  // would leave the call itself instead of the running task, and the asynchronous path would go
  // untested.
  rig.dispatcher->register_async("org_list", [](dispatch::Invocation&) -> asio::awaitable<dispatch::Answer> {
    throw std::runtime_error("broken task");
    co_return Value(nullptr);
  });
  EXPECT_EQ(answer_of(rig, "main", "person_list")["value"], "ipc: command person_list failed internally");
  EXPECT_EQ(answer_of(rig, "main", "org_list")["value"], "ipc: command org_list failed internally");
  // The hook captures panics by reference, so it has to be removed before this function ends. One
  // report for each body makes 2.
  runtime::Runtime::set_panic_hook(nullptr);
  EXPECT_EQ(panics.load(), 2);
}
