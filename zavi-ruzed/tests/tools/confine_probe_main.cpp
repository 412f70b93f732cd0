// Stands in for the verification child in the confinement tests: installs the same filters and tries what a
// hostile document might make the child do. Built without sanitizers so that an address-space limit can
// apply. Each argument is one action; each action prints one line "<action> ok" or "<action> errno=N".
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/confine/confine.h"
#include "platform/process.h"

extern char** environ;

namespace {

void say(const std::string& action, int err) {
  const std::string line = err == 0 ? action + " ok\n" : action + " errno=" + std::to_string(err) + "\n";
  (void)::write(STDOUT_FILENO, line.data(), line.size());
}

int socket_errno(int family, int port) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  if (family == AF_INET && port > 0) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    const int err = rc == 0 ? 0 : errno;
    ::close(fd);
    return err;
  }
  ::close(fd);
  return 0;
}

// Blocks until the test closes our standard input.
void wait_for_eof() {
  char c;
  while (::read(STDIN_FILENO, &c, 1) > 0 || errno == EINTR) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string action = argv[i];
    const auto colon = action.find(':');
    const std::string verb = action.substr(0, std::min(colon, action.find('#')));
    // Anything after "#" only tells two lines of the same action apart.
    std::string value = colon == std::string::npos ? std::string() : action.substr(colon + 1);
    value = value.substr(0, value.find('#'));
    if (verb == "stage1") {
      auto r = dravik_platform::confine::refuse_processes_and_sockets();
      say(action, r ? 0 : r.error());
    } else if (verb == "stage2") {
      auto r = dravik_platform::confine::refuse_paths();
      say(action, r ? 0 : r.error());
    } else if (verb == "inet") {
      say(action, socket_errno(AF_INET, value.empty() ? 0 : std::atoi(value.c_str())));
    } else if (verb == "inet6") {
      say(action, socket_errno(AF_INET6, 0));
    } else if (verb == "unix") {
      say(action, socket_errno(AF_UNIX, 0));
    } else if (verb == "fork") {
      const pid_t pid = ::fork();
      if (pid == 0) ::_exit(0);
      say(action, pid < 0 ? errno : 0);
    } else if (verb == "spawn") {
      pid_t pid = -1;
      char* args[] = {const_cast<char*>("/bin/true"), nullptr};
      say(action, ::posix_spawn(&pid, "/bin/true", nullptr, nullptr, args, environ));
    } else if (verb == "exec") {
      char* args[] = {const_cast<char*>("/bin/true"), nullptr};
      ::execve("/bin/true", args, environ);
      say(action, errno);
    } else if (verb == "thread") {
      bool ran = false;
      try {
        std::thread([&ran] { ran = true; }).join();
      } catch (const std::system_error& e) {
        say(action, e.code().value());
        continue;
      }
      say(action, ran ? 0 : -1);
    } else if (verb == "open") {
      const int fd = ::open(value.c_str(), O_RDONLY | O_CLOEXEC);
      say(action, fd < 0 ? errno : 0);
      if (fd >= 0) ::close(fd);
    } else if (verb == "creat") {
      const int fd = ::open(value.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      say(action, fd < 0 ? errno : 0);
      if (fd >= 0) ::close(fd);
    } else if (verb == "alloc") {
      // Touches every page, so the memory is really there.
      const std::size_t bytes = std::strtoull(value.c_str(), nullptr, 10);
      void* p = std::malloc(bytes);
      if (p == nullptr) {
        say(action, ENOMEM);
        continue;
      }
      std::memset(p, 1, bytes);
      say(action, static_cast<volatile char*>(p)[bytes / 2] == 1 ? 0 : -1);
      std::free(p);
    } else if (verb == "wait") {
      say(action, 0);
      wait_for_eof();
    } else if (verb == "spawn-self") {
      // Starts a copy of this probe under the same limits, which waits; prints its pid, then waits too.
      dravik_platform::ChildCommand command(argv[0]);
      command.arg("wait").stdin_mode(dravik_platform::Stdio::Pipe).stdout_mode(dravik_platform::Stdio::Null)
          .stderr_mode(dravik_platform::Stdio::Null);
      dravik_platform::ChildLimits limits;
      limits.no_core_dump = true;
      limits.die_with_parent = true;
      command.limits(limits);
      auto child = dravik_platform::spawn(command);
      if (!child) {
        say(action, child.error().os_error);
        continue;
      }
      const std::string line = "child " + std::to_string(child->pid()) + "\n";
      (void)::write(STDOUT_FILENO, line.data(), line.size());
      wait_for_eof();
    } else {
      say(action, EINVAL);
    }
  }
  return 0;
}
