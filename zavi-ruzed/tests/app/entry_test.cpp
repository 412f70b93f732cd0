/*
 * Checks how the program picks its run mode from arguments and environment, then starts the built
 * desktop binary in the child modes and judges it from outside. The table test calls
 * select_entry_mode in this process, with a map standing in for the environment. The ChildProcess
 * tests go through run(), which gives the binary a scratch home, and then look at the exit code,
 * both output streams, the audit log and which folders appeared. The PC/SC tests choose the daemon
 * by socket path: none at all, or a private pcscd with and without a reader.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/entry.h"
#include "json/strict.h"
#include "kit/wait_until.h"
#include "support/private_pcscd.h"
#include "support/run_process.h"
#include "support/scratch_home.h"

namespace {
using dravik_zozo_derez::testsupport::PrivatePcscd;
using dravik_zozo_derez::testsupport::VpcdPorts;

namespace fs = std::filesystem;
using namespace dravik_zozo_derez::app;
using namespace dravik_zozo_derez::testsupport;

// The lambda keeps its own copy of the map, so the reader outlives the temporary map it was built
// from. A name missing from the map gives nullopt, while a name set to "" gives an empty string;
// the table below uses both.
EnvReader env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(SelectEntryMode, FixedOrderOfTests) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    EntryMode mode;
  };
  // --probe counts only directly after the program name and in lower case. An empty module path
  // counts as unset, so the choice moves on to the next variable. The two flags must be exactly
  // "1": "true", "01", "1 " and " 1" select nothing. Rows that set two triggers fix which of them
  // wins.
  const std::vector<Case> cases = {
      {{"p", "--probe", "/usr/lib/x.so", "akis"}, {{"DRAVIK_LIST_CERTS_MODULE", "/m.so"}}, EntryMode::Probe},
      {{"p", "--probe"}, {}, EntryMode::Probe},
      {{"p", "x", "--probe"}, {}, EntryMode::Windowed},
      {{"p", "--PROBE"}, {}, EntryMode::Windowed},
      {{"p"}, {{"DRAVIK_LIST_CERTS_MODULE", "/m.so"}, {"DRAVIK_TOKEN_FLAGS_MODULE", "/t.so"}}, EntryMode::ListCerts},
      {{"p"}, {{"DRAVIK_LIST_CERTS_MODULE", ""}, {"DRAVIK_TOKEN_FLAGS_MODULE", "/t.so"}}, EntryMode::TokenFlags},
      {{"p"}, {{"DRAVIK_TOKEN_FLAGS_MODULE", ""}, {"DRAVIK_PCSC_STATUS", "1"}}, EntryMode::PcscStatus},
      {{"p"}, {{"DRAVIK_PCSC_STATUS", "1"}, {"DRAVIK_VERIFY_CHILD", "1"}}, EntryMode::PcscStatus},
      {{"p"}, {{"DRAVIK_PCSC_STATUS", "true"}, {"DRAVIK_VERIFY_CHILD", "1"}}, EntryMode::VerifyChild},
      {{"p"}, {{"DRAVIK_PCSC_STATUS", "1 "}}, EntryMode::Windowed},
      {{"p"}, {{"DRAVIK_PCSC_STATUS", "0"}, {"DRAVIK_VERIFY_CHILD", "01"}}, EntryMode::Windowed},
      {{"p"}, {{"DRAVIK_VERIFY_CHILD", " 1"}}, EntryMode::Windowed},
      {{}, {}, EntryMode::Windowed},
  };
  for (const Case& c : cases) {
    EntrySelection s = select_entry_mode(c.args, env_of(c.env));
    // The size check keeps the message from reading args[1] in rows that have only a program name,
    // or no arguments at all.
    EXPECT_EQ(s.mode, c.mode) << (c.args.size() > 1 ? c.args[1] : "") << " / " << c.env.size();
  }
  // The probe arguments begin after the flag, so four arguments here leave two; with nothing after
  // the flag the list is empty.
  EXPECT_EQ(select_entry_mode({"p", "--probe", "/a.so", "v"}, env_of({})).probe_args,
            (std::vector<std::string>{"/a.so", "v"}));
  EXPECT_TRUE(select_entry_mode({"p", "--probe"}, env_of({})).probe_args.empty());
  EXPECT_EQ(select_entry_mode({"p"}, env_of({{"DRAVIK_TOKEN_FLAGS_MODULE", "/t.so"}})).module_path, "/t.so");
}

class ChildProcess : public ::testing::Test {
 protected:
  ScratchHome home;
  // The binary's path becomes argv[0] and args follow it.
  ProcessResult run(const std::map<std::string, std::string>& env, std::vector<std::string> args = {}) {
    std::vector<std::string> argv = {desktop_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::map<std::string, std::string> with_home = env;
    // Set after the copy, so HOME is the scratch home even if a caller passes one of its own.
    with_home["HOME"] = home.path().string();
    return run_process(argv,
                       environment_with(with_home, {"DRAVIK_LIST_CERTS_MODULE", "DRAVIK_TOKEN_FLAGS_MODULE",
                                                    "DRAVIK_PCSC_STATUS", "DRAVIK_VERIFY_CHILD",
                                                    "DRAVIK_MODULE_TRIAL_TOKEN"}));
  }
  // Reads the log as one JSON value per line. A line the strict parser refuses is skipped, so the
  // size counts parsed records only. A last line without a newline is still read: nl becomes the
  // text size and pos then steps past it, which ends the loop.
  std::vector<dravik_qes_core::json::Value> audit_records() {
    std::vector<dravik_qes_core::json::Value> records;
    std::string text = read_text(home.data_dir() / "audit.log");
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t nl = text.find('\n', pos);
      if (nl == std::string::npos) nl = text.size();
      auto v = dravik_qes_core::json::parse_strict(text.substr(pos, nl - pos));
      if (v) records.push_back(*v);
      pos = nl + 1;
    }
    return records;
  }
};

TEST_F(ChildProcess, RefusedModuleExitsSixWithOneAuditRecord) {
  for (const char* var : {"DRAVIK_LIST_CERTS_MODULE", "DRAVIK_TOKEN_FLAGS_MODULE"}) {
    // Both passes share one home; without this the second pass would find the first one's record
    // too and the count of one would fail.
    fs::remove_all(home.data_dir());
    ProcessResult r = run({{var, "relative.so"}, {"DRAVIK_TOKEN_FLAGS_SLOT", "1"}});
    ASSERT_EQ(r.exit_code, std::optional<int>(6)) << var << " " << r.err;
    EXPECT_EQ(r.err, "child module path rejected: not_absolute\n") << var;
    EXPECT_EQ(r.out, "") << var;
    auto records = audit_records();
    ASSERT_EQ(records.size(), 1u) << var;
    EXPECT_EQ(records[0]["action"], "child_module_rejected");
    EXPECT_EQ(records[0]["success"], false);
    EXPECT_EQ(records[0]["error"], "child_module_rejected:not_absolute");
    // The record gives the reason for the refusal but has no file field.
    EXPECT_FALSE(records[0].contains("file"));
    EXPECT_FALSE(fs::exists(home.log_dir())) << var;  // a child mode creates no log folder
  }
}

TEST_F(ChildProcess, VerifyChildWithoutItsFramesEndsWithCodeTwoSilently) {
  ProcessResult verify = run({{"DRAVIK_VERIFY_CHILD", "1"}});
  EXPECT_EQ(verify.exit_code, std::optional<int>(2));
  // A failed child run writes nothing anywhere: no frame, no standard error, no log.
  EXPECT_EQ(verify.out, "");
  EXPECT_EQ(verify.err, "");
  EXPECT_FALSE(fs::exists(home.log_dir()));
}


// Nothing creates the socket path, so the child finds no daemon. That is an answer and not a
// failure: exit code 0, and a JSON object between the two markers with context no_service.
TEST_F(ChildProcess, PcscStatusWithTheServiceStopped) {
  ProcessResult r = run({{"DRAVIK_PCSC_STATUS", "1"}, {"PCSCLITE_CSOCK_NAME", (home.path() / "no-daemon.comm").string()}});
  EXPECT_EQ(r.exit_code, std::optional<int>(0)) << r.err;
  EXPECT_EQ(r.out, "<<DRAVIK_PCSC_BEGIN>>{\"context\":\"no_service\",\"error\":null,\"readers\":[]}<<DRAVIK_PCSC_END>>\n");
  EXPECT_FALSE(fs::exists(home.log_dir()));
  EXPECT_FALSE(fs::exists(home.data_dir()));
}

TEST_F(ChildProcess, PcscStatusWithTheServiceRunning) {
  if (!fs::exists("/usr/sbin/pcscd")) GTEST_SKIP() << "pcscd is not installed";
  {
    PrivatePcscd daemon(home.path(), 0);
    ASSERT_TRUE(daemon.started());
    ProcessResult r = run({{"DRAVIK_PCSC_STATUS", "1"}, {"PCSCLITE_CSOCK_NAME", daemon.socket_path().string()}});
    EXPECT_EQ(r.exit_code, std::optional<int>(0)) << r.err;
    EXPECT_EQ(r.out, "<<DRAVIK_PCSC_BEGIN>>{\"context\":\"ok\",\"error\":null,\"readers\":[]}<<DRAVIK_PCSC_END>>\n");
  }
  // The reader appears once the daemon has loaded its driver, which a loaded machine may take its time over.
  const VpcdPorts ports;
  // The second daemon gets a directory of its own, apart from the first one's in the home folder.
  fs::path dir2 = home.path() / "second";
  fs::create_directories(dir2);
  PrivatePcscd daemon(dir2, ports.first());
  ASSERT_TRUE(daemon.started());
  ProcessResult r;
  // Each attempt runs a whole child and leaves its result in r. If the reader never shows up, the
  // checks below judge the last answer and print it.
  dravik_test::wait_until(
      [&] {
        r = run({{"DRAVIK_PCSC_STATUS", "1"}, {"PCSCLITE_CSOCK_NAME", daemon.socket_path().string()}});
        return r.out.find("Dravik Test PCD") != std::string::npos;
      },
      dravik_test::kLongWait, std::chrono::milliseconds(200));
  EXPECT_EQ(r.exit_code, std::optional<int>(0)) << r.err;
  // The comparison stops inside the reader's name, so whatever follows "Dravik Test PCD" may vary.
  EXPECT_TRUE(r.out.starts_with("<<DRAVIK_PCSC_BEGIN>>{\"context\":\"ok\",\"error\":null,\"readers\":[{\"name\":\"Dravik Test PCD"))
      << r.out;
  EXPECT_NE(r.out.find("\"card_present\":false"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("]}<<DRAVIK_PCSC_END>>\n")) << r.out;
  EXPECT_FALSE(fs::exists(home.log_dir()));
}

}  // namespace
