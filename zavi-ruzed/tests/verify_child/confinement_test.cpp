// The filters and limits of the verification child, shown by a probe that is started through the same
// command and spawn path and installs the same filter stages: no sockets, no new processes, no paths once
// its inputs are in, the address-space limit in force, and death with its parent.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "platform/pipe_io.h"
#include "platform/process.h"
#include "verify_child/run_limits.h"

namespace {
namespace fs = std::filesystem;
namespace vc = dravik_zozo_derez::verify_child;
using Clock = std::chrono::steady_clock;

std::string probe() { return std::string(DRAVIK_BINARY_DIR) + "/zavi-ruzed/zavi-ruzed-confine-probe"; }

// Reads one line from the probe; the probe's own actions bound the wait.
std::string line_of(int fd) {
  auto r = dravik_platform::read_line_until(fd, 4096, Clock::now() + std::chrono::minutes(2));
  return r.bytes;
}

// Every line the probe printed, keyed by action.
std::map<std::string, std::string> run_probe(const std::vector<std::string>& actions, std::uint64_t limit) {
  auto command = vc::verify_child_command(probe(), limit);
  command.args(actions);
  auto child = dravik_platform::spawn(command);
  EXPECT_TRUE(child);
  std::map<std::string, std::string> out;
  if (!child) return out;
  (void)child->take_stdin();
  for (;;) {
    auto r = dravik_platform::read_line_until(child->stdout_fd(), 4096, Clock::now() + std::chrono::minutes(2));
    if (r.end != dravik_platform::LineRead::End::LineFeed) break;
    const auto space = r.bytes.rfind(' ');
    out[r.bytes.substr(0, space)] = r.bytes.substr(space + 1);
  }
  child->reap_within(std::chrono::minutes(2));
  return out;
}

std::string proc_line(pid_t pid, const std::string& file, const std::string& prefix) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(prefix)) return line;
  }
  return {};
}

const std::string kPerm = "errno=" + std::to_string(EPERM);
const std::string kAccess = "errno=" + std::to_string(EACCES);

TEST(Confinement, NoSocketNoProcessAndNoPathOnceInputsAreIn) {
  // A listener on loopback that the probe tries to reach.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  const std::string port = std::to_string(ntohs(addr.sin_port));

  std::string tmpl = (fs::temp_directory_path() / "confine-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = tmpl;
  const std::string before = (dir / "before").string();
  const std::string after = (dir / "after").string();

  const auto out = run_probe({"inet:" + port + "#free", "creat:" + before, "stage1", "inet:" + port, "inet6", "unix",
                              "fork", "spawn", "exec", "thread", "open:/etc/passwd#before", "stage2", "open:/etc/passwd",
                              "creat:" + after, "thread#after"},
                             vc::verify_child_memory_limit("", 0));
  // Without the filter the same calls work: the refusals below come from the filter alone.
  EXPECT_EQ(out.at("inet:" + port + "#free"), "ok");
  EXPECT_EQ(out.at("creat:" + before), "ok");
  EXPECT_EQ(out.at("stage1"), "ok");
  EXPECT_EQ(out.at("inet:" + port), kPerm);
  EXPECT_EQ(out.at("inet6"), kPerm);
  EXPECT_EQ(out.at("unix"), kPerm);
  EXPECT_EQ(out.at("fork"), kPerm);
  EXPECT_EQ(out.at("spawn"), kPerm);
  EXPECT_EQ(out.at("exec"), kPerm);
  EXPECT_EQ(out.at("thread"), "ok");  // threads are still allowed, after both stages too
  EXPECT_EQ(out.at("thread#after"), "ok");
  EXPECT_EQ(out.at("open:/etc/passwd#before"), "ok");
  EXPECT_EQ(out.at("stage2"), "ok");
  EXPECT_EQ(out.at("open:/etc/passwd"), kAccess);
  EXPECT_EQ(out.at("creat:" + after), kAccess);
  EXPECT_FALSE(fs::exists(after));

  // Only the connection made before the filter ever reached the listener.
  int accepted = 0;
  for (int fd; (fd = ::accept(listener, nullptr, nullptr)) >= 0; ::close(fd)) ++accepted;
  EXPECT_EQ(accepted, 1);
  ::close(listener);
  fs::remove_all(dir);
}

TEST(Confinement, TheLimitsShowInProcAndAnAllocationPastThemFails) {
  constexpr std::uint64_t kInput = 5 * 1048576;
  const std::uint64_t limit = vc::verify_child_memory_limit("%PDF", kInput);
  ASSERT_EQ(limit, 1073741824ULL + 4 * kInput);
  auto command = vc::verify_child_command(probe(), limit);
  command.args({"stage1", "stage2", "wait"});
  auto child = dravik_platform::spawn(command);
  ASSERT_TRUE(child);
  EXPECT_EQ(line_of(child->stdout_fd()), "stage1 ok");
  EXPECT_EQ(line_of(child->stdout_fd()), "stage2 ok");
  EXPECT_EQ(line_of(child->stdout_fd()), "wait ok");
  const pid_t pid = child->pid();
  EXPECT_NE(proc_line(pid, "status", "Seccomp:").find('2'), std::string::npos);
  EXPECT_NE(proc_line(pid, "status", "Seccomp_filters:").find('2'), std::string::npos)
      << proc_line(pid, "status", "Seccomp_filters:");
  const std::string as = proc_line(pid, "limits", "Max address space");
  EXPECT_NE(as.find(" " + std::to_string(limit) + " "), std::string::npos) << as;
  const std::string core = proc_line(pid, "limits", "Max core file size");
  EXPECT_NE(core.find(" 0 "), std::string::npos) << core;
  (void)child->take_stdin();
  child->reap_within(std::chrono::minutes(2));

  const auto out = run_probe({"alloc:" + std::to_string(limit), "alloc:" + std::to_string(64 * 1048576)}, limit);
  EXPECT_EQ(out.at("alloc:" + std::to_string(limit)), "errno=" + std::to_string(ENOMEM));
  EXPECT_EQ(out.at("alloc:" + std::to_string(64 * 1048576)), "ok");
}

TEST(Confinement, AChildDiesWithItsParent) {
  auto command = vc::verify_child_command(probe(), std::nullopt);
  command.args({"spawn-self"});
  auto parent = dravik_platform::spawn(command);
  ASSERT_TRUE(parent);
  const std::string line = line_of(parent->stdout_fd());
  ASSERT_TRUE(line.starts_with("child ")) << line;
  const pid_t grandchild = std::stoi(line.substr(6));
  ASSERT_EQ(::kill(grandchild, 0), 0);
  ::kill(parent->pid(), SIGKILL);  // the parent alone, not its group
  parent->reap_within(std::chrono::minutes(2));
  // Gone, or a zombie waiting for whoever adopted it: either way it runs no more.
  const auto give_up = Clock::now() + std::chrono::minutes(2);
  auto running = [&] {
    const std::string state = proc_line(grandchild, "status", "State:");
    return !state.empty() && state.find('Z') == std::string::npos && state.find('X') == std::string::npos;
  };
  while (running() && Clock::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(running());
}

}  // namespace
