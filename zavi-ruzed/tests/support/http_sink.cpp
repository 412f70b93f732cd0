/*
 * Runs a small blocking HTTP server on a background thread. The constructor binds and listens
 * before it starts the thread, so a client can connect as soon as the object exists. The thread
 * takes connections one at a time, parses a single request from each, sends the fixed reply and
 * appends the request to a list guarded by a mutex. Test threads read copies of that list, either
 * at once or after waiting on the condition variable that each recorded request signals.
 */
#include "support/http_sink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace dravik_zozo_derez::testsupport {

HttpSink::HttpSink(int status, std::vector<std::string> reply_headers)
    : status_(status), reply_headers_(std::move(reply_headers)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname reads back below.
  addr.sin_port = 0;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0) {
    throw std::runtime_error("http sink: cannot listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, because serve() uses the listening descriptor straight away.
  thread_ = std::thread([this] { serve(); });
}

HttpSink::~HttpSink() {
  stop_ = true;
  // The join comes before the close, since the thread may still be polling or accepting on
  // listen_fd_.
  thread_.join();
  ::close(listen_fd_);
}

void HttpSink::serve() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 50 ms timeout bounds how long a set stop_ goes unnoticed while no client connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    handle(fd);
    ::close(fd);
  }
}

void HttpSink::handle(int fd) {
  // One request per connection, read within a deadline.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string data;
  std::size_t header_end = std::string::npos;
  std::size_t content_length = 0;
  HttpRequest req;
  while (std::chrono::steady_clock::now() < deadline && !stop_) {
    // Complete once the blank line and the announced body are in: with header_end 100 and
    // Content-Length 20, at 124 bytes. Without a Content-Length the body counts as empty.
    if (header_end != std::string::npos && data.size() >= header_end + 4 + content_length) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[8192];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    if (header_end == std::string::npos && (header_end = data.find("\r\n\r\n")) != std::string::npos) {
      std::string head = data.substr(0, header_end);
      std::size_t line_end = head.find("\r\n");
      std::string request_line = head.substr(0, line_end);
      auto sp1 = request_line.find(' ');
      auto sp2 = request_line.find(' ', sp1 + 1);
      req.method = request_line.substr(0, sp1);
      req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
      // A head with the request line alone has no line break, so pos starts at its end and the
      // header loop is skipped.
      std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
      while (pos < head.size()) {
        std::size_t e = head.find("\r\n", pos);
        if (e == std::string::npos) e = head.size();
        std::string line = head.substr(pos, e - pos);
        auto colon = line.find(':');
        if (colon != std::string::npos) {
          std::string name = line.substr(0, colon);
          for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          std::string value = line.substr(colon + 1);
          while (!value.empty() && value.front() == ' ') value.erase(0, 1);
          // A repeated header keeps its last value.
          req.headers[name] = value;
        }
        pos = e + 2;
      }
      if (auto it = req.headers.find("content-length"); it != req.headers.end()) {
        content_length = std::strtoul(it->second.c_str(), nullptr, 10);
      }
    }
  }
  // Without a complete head there is no reply and no record. A body cut short by the deadline or a
  // closed connection is still answered and recorded as far as it came.
  if (header_end == std::string::npos) return;
  req.body = data.substr(header_end + 4, content_length);
  std::string reply = "HTTP/1.1 " + std::to_string(status_) + " X\r\nContent-Length: 2\r\nConnection: close\r\n";
  for (const auto& h : reply_headers_) reply += h + "\r\n";
  reply += "\r\n{}";
  (void)!::write(fd, reply.data(), reply.size());
  {
    std::lock_guard lock(mutex_);
    // Recorded after the reply is written, so requests() can lag behind a client that already has
    // its answer; wait_for() covers that gap.
    requests_.push_back(std::move(req));
  }
  arrived_.notify_all();
}

std::vector<HttpRequest> HttpSink::wait_for(std::size_t count, std::chrono::milliseconds deadline) {
  std::unique_lock lock(mutex_);
  // The count runs from the sink's construction, as nothing removes requests. On a timeout the
  // caller gets the shorter list.
  arrived_.wait_for(lock, deadline, [&] { return requests_.size() >= count; });
  return requests_;
}

std::vector<HttpRequest> HttpSink::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace dravik_zozo_derez::testsupport
