/*
 * Starts a pcscd process that serves one Unix socket in the test's folder. The constructor writes
 * the reader configuration, binds and listens on the socket itself, then forks and hands the
 * socket to the daemon. If the socket cannot be set up, no process is started and pid_ keeps its
 * initial value, which started() reports as false. The destructor ends the process and reaps it.
 */
#include "support/private_pcscd.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kit/held_port.h"
#include "kit/wait_until.h"
#include "support/scratch_home.h"

namespace dravik_zozo_derez::testsupport {
namespace fs = std::filesystem;

VpcdPorts::VpcdPorts() : first_(dravik_test::held_ports(2)) {}

PrivatePcscd::PrivatePcscd(const fs::path& dir, int vpcd_port) : socket_path_(dir / "pcscd.comm") {
  fs::path conf = dir / "reader.conf.d";
  fs::create_directories(conf);
  if (vpcd_port > 0) {
    write_text(conf / "vpcd", "FRIENDLYNAME \"Dravik Test PCD\"\nDEVICENAME /dev/null:" + std::to_string(vpcd_port) +
                                  "\nLIBPATH /usr/lib/pcsc/drivers/serial/libifdvpcd.so\nCHANNELID " +
                                  std::to_string(vpcd_port) + "\n");
  }
  // Listening before the fork lets a client connect at once: its connection waits in the backlog
  // until the daemon accepts it.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path_.c_str());
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) return;
  pid_ = dravik_test::fork_when_settled();
  if (pid_ == 0) {
    // Socket activation passes descriptors from 3 upwards. dup2 gives a copy without
    // close-on-exec, but dup2(3, 3) would leave the flag set, so that case clears it directly.
    if (fd == 3) {
      ::fcntl(3, F_SETFD, 0);
    } else {
      ::dup2(fd, 3);
    }
    ::setpgid(0, 0);
    // LISTEN_PID has to name the process that receives the socket, so it is set in the child; exec
    // keeps the pid.
    std::string listen_pid = std::to_string(::getpid());
    ::setenv("LISTEN_PID", listen_pid.c_str(), 1);
    ::setenv("LISTEN_FDS", "1", 1);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl("/usr/sbin/pcscd", "pcscd", "-f", "-c", conf.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fd);
}

PrivatePcscd::~PrivatePcscd() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  // Polls every 20 ms so that a daemon ignoring SIGTERM is killed after 10 seconds instead of
  // blocking the test for good.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace dravik_zozo_derez::testsupport
