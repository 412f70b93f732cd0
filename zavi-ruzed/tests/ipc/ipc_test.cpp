// The page bridge's pieces: the key encoding, channels, events and subscriptions.
#include <gtest/gtest.h>

#include "ipc/channel.h"
#include "ipc/events.h"
#include "ipc/page_script.h"
#include "ipc/z85.h"
#include "json/strict.h"
#include "support/run_process.h"
#include "support/shell_rig.h"

using namespace dravik_zozo_derez;
using dravik_qes_core::json::Value;

// Checks the bridge from its smallest parts up to a whole page. The encoding, channel and event
// tests call those parts directly or with a fake host that records deliveries per window and kind.
// The bridge tests send messages through a full rig and wait for the answer before looking at
// shared state. The last tests build the script injected into a page and run it in node, where two
// separate contexts stand for two loads.
TEST(Z85, MatchesTheReferenceVector) {
  // Four bytes become five base-85 digits, highest first. 0x864FD26F is 2253378159, whose digits
  // 43, 14, 21, 21 and 24 spell "Hello".
  const std::uint8_t bytes[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(ipc::z85_encode(bytes), "HelloWorld");
  auto back = ipc::z85_decode("HelloWorld");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, std::vector<std::uint8_t>(std::begin(bytes), std::end(bytes)));
  // Encoding takes whole groups of four bytes and decoding whole groups of five characters. Three
  // bytes or four characters are refused, not padded.
  const std::uint8_t odd[] = {1, 2, 3};
  EXPECT_FALSE(ipc::z85_encode(odd));
  EXPECT_FALSE(ipc::z85_decode("Hell"));
  // The percent sign is digit 82, so its first two places alone add up to 4330809500, which no
  // longer fits in 32 bits.
  EXPECT_FALSE(ipc::z85_decode("%%%%%"));   // above 2^32 - 1
  EXPECT_FALSE(ipc::z85_decode("Hel\"o"));  // outside the alphabet
}

TEST(Z85, SixteenBytesGiveTwentyCharacters) {
  std::uint8_t key[16];
  // The steps of 17 run from 0 to 255, so the round trip covers both ends of the byte range.
  for (int i = 0; i < 16; ++i) key[i] = static_cast<std::uint8_t>(i * 17);
  auto text = ipc::z85_encode(key);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->size(), 20u);
  EXPECT_EQ(ipc::z85_decode(*text), std::vector<std::uint8_t>(std::begin(key), std::end(key)));
}

TEST(Channel, NumbersMessagesAndEndsWithTheNextIndex) {
  dravik_test::FakeHost host;
  {
    auto ch = std::make_shared<ipc::Channel>(&host, "main", 42);
    EXPECT_TRUE(ch->send(Value("a")));
    EXPECT_TRUE(ch->send(Value::object({{"type", "step_started"}, {"step", "saving"}})));
  }
  auto msgs = host.messages("main", "channel");
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[0]["id"], 42);
  EXPECT_EQ(msgs[0]["index"], 0);
  EXPECT_EQ(msgs[0]["message"], "a");
  EXPECT_EQ(msgs[1]["index"], 1);
  EXPECT_EQ(msgs[1]["message"]["step"], "saving");
  // The end message carries the index the next message would have had. After indexes 0 and 1 that
  // is 2, so a receiver can tell how many messages to expect.
  EXPECT_EQ(msgs[2]["end"], 2);
}

TEST(Channel, ReferenceForm) {
  EXPECT_EQ(ipc::parse_channel_ref("__CHANNEL__:17"), 17u);
  EXPECT_FALSE(ipc::parse_channel_ref("__CHANNEL__:"));
  EXPECT_FALSE(ipc::parse_channel_ref("__CHANNEL__:1a"));
  EXPECT_FALSE(ipc::parse_channel_ref("__channel__:1"));
  // A number too large for the id type is refused. Wrapping it round would address some other
  // channel.
  EXPECT_FALSE(ipc::parse_channel_ref("__CHANNEL__:99999999999999999999999"));
}

TEST(Events, GoOnlyToWebviewsThatListen) {
  dravik_test::FakeHost host;
  ipc::EventHub hub;
  hub.listen("main", "system-check-closed", 3);
  hub.listen("system-check", "system-check-done", 4);
  // emit returns how many webviews got the event. Only system-check listens to this name, so the
  // count is 1 although two windows are subscribed to something.
  EXPECT_EQ(hub.emit(host, "system-check-done", Value::object({{"generation", 1}})), 1u);
  EXPECT_TRUE(hub.emit_to(host, "main", "system-check-closed", Value(nullptr)));
  EXPECT_FALSE(hub.emit_to(host, "main", "system-check-done", Value(nullptr)));
  auto sc = host.messages("system-check", "event");
  ASSERT_EQ(sc.size(), 1u);
  EXPECT_EQ(sc[0]["event"], "system-check-done");
  EXPECT_EQ(sc[0]["payload"]["generation"], 1);
  // Still one message: the refused emit_to above delivered nothing to main.
  EXPECT_EQ(host.messages("main", "event").size(), 1u);
  hub.unlisten("main", "system-check-closed", 3);
  EXPECT_FALSE(hub.emit_to(host, "main", "system-check-closed", Value(nullptr)));
  // forget takes only the window's label and drops its subscription without needing the event name
  // or handler number.
  hub.forget("system-check");
  EXPECT_EQ(hub.emit(host, "system-check-done", Value(nullptr)), 0u);
}

TEST(Bridge, SubscriptionsFollowThePermissionTable) {
  dravik_test::ShellRig rig;
  auto id = rig.send("system-check", "plugin:event|listen", R"({"event":"system-check-done","handler":9})");
  auto a = rig.host.wait_answer(id);
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)["ok"], true);
  // The hub is read only after the answer has arrived, because the answer shows that the
  // subscription was handled.
  EXPECT_TRUE(rig.events.listening("system-check", "system-check-done"));
  id = rig.send("splash", "plugin:event|listen", R"({"event":"x","handler":1})");
  a = rig.host.wait_answer(id);
  EXPECT_EQ((*a)["value"], "Command plugin:event|listen not allowed by ACL");
  id = rig.send("main", "plugin:event|emit", R"({"event":"x"})");
  a = rig.host.wait_answer(id);
  EXPECT_EQ((*a)["value"], "Command plugin:event|emit not allowed by ACL");
  id = rig.send("system-check", "plugin:event|unlisten", R"({"event":"system-check-done","handler":9})");
  ASSERT_TRUE(rig.host.wait_answer(id));
  EXPECT_FALSE(rig.events.listening("system-check", "system-check-done"));
}

TEST(Bridge, MalformedMessagesAreDropped) {
  dravik_test::ShellRig rig;
  // The four texts fail in different ways: no line break between header and arguments, a key that
  // is not a string, a header that is not an object, and a header that names its key twice.
  for (std::string text : {std::string("no newline"), std::string("{\"key\":1}\n{}"), std::string("[]\n{}"),
                           std::string("{\"key\":\"k\",\"key\":\"k\",\"cmd\":\"app_version\",\"id\":1}\n{}")}) {
    rig.bridge->on_message("main", "main", true, text);
    // The message is taken by reference and left empty even when it is dropped, so the caller
    // keeps no copy of the key it held.
    EXPECT_TRUE(text.empty());
  }
  EXPECT_TRUE(rig.host.deliveries().empty());
}

TEST(PageScript, CarriesTheKeyAndTheSender) {
  std::string s = ipc::page_script("abc[]{}xyz0123456789", ipc::kWebkitSendJs);
  EXPECT_NE(s.find("'abc[]{}xyz0123456789'"), std::string::npos);
  EXPECT_NE(s.find("window.webkit.messageHandlers.dravik"), std::string::npos);
  EXPECT_NE(s.find("__CHANNEL__:"), std::string::npos);
  // A leftover placeholder would mean that the page sends the wrong key with its calls.
  EXPECT_EQ(s.find("__KEY__"), std::string::npos);
}

// Two loads of one window's page in node: the first load's call is still open when the second starts, and the
// core's late answer to it reaches the second load (as after a reload). It must settle nothing there; the
// second load's own answer settles its call.
TEST(PageScript, AnAnswerForAnEarlierLoadSettlesNoCallOfTheNextLoad) {
  // The sender is replaced by a function that pushes into the context's own array, so the harness
  // can read the ids each load has sent.
  const std::string script = ipc::page_script("k", "function (m) { sent.push(m); }");
  const std::string harness = R"JS(
const vm = require('vm');
const script = process.argv[1];
function load() {
  const ctx = vm.createContext({ window: { crypto: globalThis.crypto }, sent: [], Map, JSON, Promise, Math, Uint32Array, Object, String, setTimeout });
  vm.runInContext(script, ctx);
  return ctx;
}
const idOf = (ctx, i) => JSON.parse(ctx.sent[i].split('\n')[0]).id;
const answer = (ctx, id, value) => ctx.window.__DRAVIK_IPC__.__deliver(JSON.stringify({ kind: 'response', id, ok: true, value }));
(async () => {
  const first = load();
  first.window.__DRAVIK_IPC__.invoke('list_tokens', {});
  const second = load();
  const settled = [];
  second.window.__DRAVIK_IPC__.invoke('session_status', {}).then((v) => settled.push(v));
  answer(second, idOf(first, 0), 'stale');
  await new Promise((r) => setTimeout(r, 0));
  const afterStale = settled.length;
  answer(second, idOf(second, 0), 'own');
  await new Promise((r) => setTimeout(r, 0));
  const firsts = new Set();
  for (let i = 0; i < 200; i++) { const c = load(); c.window.__DRAVIK_IPC__.invoke('x', {}); firsts.add(idOf(c, 0)); }
  const ids = [...firsts];
  console.log(JSON.stringify({ afterStale, settled, distinct: ids.length, exact: ids.every((n) => Number.isSafeInteger(n) && n > 0) }));
})();
)JS";
  // With -e, node puts the first extra argument at process.argv[1], which is where the harness
  // looks for the page script.
  auto r = testsupport::run_process({"/usr/bin/env", "node", "-e", harness, script}, testsupport::environment_with({}));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto v = dravik_qes_core::json::parse_strict(r.out);
  ASSERT_TRUE(v) << r.out;
  EXPECT_EQ((*v)["afterStale"], Value(0)) << r.out;
  EXPECT_EQ((*v)["settled"], Value::array({Value("own")})) << r.out;
  // Each of 200 fresh loads makes one call, and no two of those first ids may match. Ids that
  // restarted at a fixed number would collapse to one entry in the set.
  EXPECT_EQ((*v)["distinct"], Value(200)) << r.out;
  EXPECT_EQ((*v)["exact"], Value(true)) << r.out;
}
