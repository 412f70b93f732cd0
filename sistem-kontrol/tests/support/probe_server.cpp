/*
 * Runs a small HTTP or HTTPS server inside the test process. One thread accepts connections and
 * starts a worker for each, which reads one request head, logs it, may hold it back, and then
 * writes the scripted reply and closes. One mutex guards the scripts, the log, the batch counters
 * and the list of open descriptors, and one condition variable wakes workers held by a batch or by
 * silence as well as the caller waiting for the settle marker. Scripts and batch sizes are read as
 * a request arrives, so set them before the client sends. The functions at the end make the
 * certificates that a TLS server is built with.
 */
#include "support/probe_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <stdexcept>

#include "kit/wait_until.h"

namespace probe_test {

namespace {

// Reads or writes over plain TCP or TLS.
struct Conn {
  // Neither the descriptor nor the TLS object is owned here; serve() frees the one and closes the
  // other on each way out.
  int fd;
  SSL* ssl = nullptr;
  // Both branches return zero or less at end of stream or on error, so callers need a single test.
  long read(char* buf, int n) { return ssl ? SSL_read(ssl, buf, n) : ::recv(fd, buf, static_cast<size_t>(n), 0); }
  // Repeats after a partial write and gives up quietly on an error, because a client may hang up
  // early. MSG_NOSIGNAL covers only the plain socket; SSL_write has no such flag and relies on
  // SIGPIPE being ignored.
  void write(const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
      const long n = ssl ? SSL_write(ssl, data.data() + done, static_cast<int>(data.size() - done))
                         : ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
};

// Changes ASCII letters only, whatever the locale, so that "Host" and "HOST" both match "host".
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

dravik_test::CertSpec server_spec(const std::vector<std::string>& names, std::int64_t from, std::int64_t to) {
  dravik_test::CertSpec spec;
  spec.subject = {{"CN", names.empty() ? "sunucu" : names.front()}};
  spec.not_before = from;
  spec.not_after = to;
  std::string san;
  // Two names a and b become "DNS:a,DNS:b"; the first one also serves as the common name.
  for (const auto& n : names) san += (san.empty() ? "DNS:" : ",DNS:") + n;
  spec.extensions = {{"basicConstraints", "critical,CA:FALSE"},
                     {"keyUsage", "critical,digitalSignature"},
                     {"extendedKeyUsage", "serverAuth"},
                     {"subjectAltName", san}};
  return spec;
}

}  // namespace

// The listening socket, the TLS context and the stop pipe must all be ready before the thread
// starts, since the accept loop and its workers use them without further checks.
ProbeServer::ProbeServer(std::string bind_address, std::uint16_t port, std::optional<ServerTls> tls)
    : bind_address_(bind_address) {
  // A client that stops reading after the head closes while a TLS answer's body is being written.
  std::signal(SIGPIPE, SIG_IGN);
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (inet_pton(AF_INET, bind_address.c_str(), &a.sin_addr) != 1 ||
      ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 64) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("probe_server: cannot listen on " + bind_address + ":" + std::to_string(port));
  }
  // With port 0 the kernel picks the port at bind, so the real number has to be read back from the
  // socket.
  socklen_t len = sizeof a;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  if (tls) {
    ssl_ = SSL_CTX_new(TLS_server_method());
    auto cert = dravik_test::parse(tls->cert_der);
    // The context takes its own references to the certificate and key, so the local `cert` may go
    // out of scope.
    if (!ssl_ || SSL_CTX_use_certificate(ssl_, cert.get()) != 1 || SSL_CTX_use_PrivateKey(ssl_, tls->key.get()) != 1) {
      ::close(listen_fd_);
      throw std::runtime_error("probe_server: TLS set-up failed");
    }
  }
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("probe_server: pipe failed");
  acceptor_ = std::thread([this] { accept_loop(); });
}

ProbeServer::~ProbeServer() {
  {
    // Setting the flag and shutting the sockets down under one lock leaves no gap: a new
    // connection is either listed already and shut down here, or the acceptor sees the flag and
    // closes it. The sockets are shut down, not closed, because their workers still use them.
    std::lock_guard lock(m_);
    stopping_ = true;
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  cv_.notify_all();
  (void)!::write(stop_pipe_[1], "x", 1);
  // The acceptor goes first; once it has ended, no worker can be added to the list taken below.
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    // The list is moved out under the lock but joined without it, because a finishing worker needs
    // the same mutex to remove its descriptor.
    std::lock_guard lock(m_);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  ::close(listen_fd_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
  if (ssl_) SSL_CTX_free(ssl_);
}

void ProbeServer::script(const std::string& path, ScriptedReply reply) {
  std::lock_guard lock(m_);
  scripts_[path] = std::move(reply);
}

// Arrivals are counted from the server's construction and never reset, so call this before the
// first request. With batch 4 and total 10 the groups are requests 0-3, 4-7 and 8-9.
void ProbeServer::hold_in_batches(std::size_t batch, std::size_t total) {
  std::lock_guard lock(m_);
  batch_ = batch;
  batch_total_ = total;
}

std::vector<LoggedRequest> ProbeServer::log() const {
  std::lock_guard lock(m_);
  return log_;
}

// Returns a copy, so the worker can write the reply without holding the lock.
ScriptedReply ProbeServer::reply_for(const std::string& path) const {
  std::lock_guard lock(m_);
  auto it = scripts_.find(path);
  if (it != scripts_.end()) return it->second;
  ScriptedReply missing;
  missing.status = 404;
  return missing;
}

void ProbeServer::accept_loop() {
  for (;;) {
    // The wait has no timeout; a byte in the stop pipe is what ends it at destruction.
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    if (p[1].revents) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Counted before the worker exists, so by the time a marker request is read its own connection
    // is already in the total.
    ++connections_;
    std::lock_guard lock(m_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    // Listed before the worker starts, since the worker expects to find its descriptor there when
    // it finishes.
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void ProbeServer::serve(int fd) {
  Conn c{fd};
  if (ssl_) {
    c.ssl = SSL_new(ssl_);
    SSL_set_fd(c.ssl, fd);
    if (SSL_accept(c.ssl) != 1) {
      // A failed handshake leaves entries in this thread's OpenSSL error queue. The connection
      // stays counted but logs no request.
      ERR_clear_error();
      SSL_free(c.ssl);
      c.ssl = nullptr;
      // Closing and unlisting happen under one lock; otherwise the kernel could reuse the number
      // and the destructor would shut down a stranger's socket.
      std::lock_guard lock(m_);
      ::close(fd);
      open_fds_.erase(std::find(open_fds_.begin(), open_fds_.end(), fd));
      return;
    }
  }
  std::string head;
  char buf[2048];
  // The size is checked before each read, so a head can pass 16384 bytes by less than one buffer.
  // A head without its blank line is neither logged nor answered.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
    const long n = c.read(buf, sizeof buf);
    if (n <= 0) break;
    head.append(buf, static_cast<std::size_t>(n));
  }
  if (head.find("\r\n\r\n") != std::string::npos) {
    LoggedRequest req;
    const auto line_end = head.find("\r\n");
    const std::string line = head.substr(0, line_end);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path is the 2 characters from
    // position 4.
    const auto s1 = line.find(' ');
    const auto s2 = line.find(' ', s1 + 1);
    req.method = line.substr(0, s1);
    req.path = line.substr(s1 + 1, s2 - s1 - 1);
    std::size_t at = line_end + 2;
    while (at < head.size()) {
      const auto end = head.find("\r\n", at);
      if (end == std::string::npos || end == at) break;
      const std::string h = head.substr(at, end - at);
      const auto colon = h.find(':');
      if (colon != std::string::npos) {
        std::string value = h.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        const std::string name = lower(h.substr(0, colon));
        if (name == "host") req.host = value;
        if (name == "user-agent") req.user_agent = value;
      }
      at = end + 2;
    }
    // The marker is handled before logging and batching, so it shows up in neither the log nor the
    // progress counts.
    if (req.path == "/__settle") {
      c.write("HTTP/1.1 204 Settled\r\nConnection: close\r\n\r\n");
      std::lock_guard lock(m_);
      settle_seen_ = true;
      cv_.notify_all();
      if (c.ssl) SSL_free(c.ssl);
      ::close(fd);
      open_fds_.erase(std::find(open_fds_.begin(), open_fds_.end(), fd));
      return;
    }
    // Fetched before the lock below is taken, because reply_for() locks the same non-recursive
    // mutex.
    const ScriptedReply reply = reply_for(req.path);
    {
      std::unique_lock lock(m_);
      log_.push_back(req);
      ++active_;
      const std::size_t index = arrived_++;
      // Requests waiting for their batch count as active, so a full batch raises the maximum to at
      // least its size.
      max_active_ = std::max(max_active_.load(), active_);
      cv_.notify_all();
      if (batch_ > 0) {
        // Request i belongs to batch i / batch_; it waits for the rest of its batch. A bound only against a
        // broken client: the batch forms long before it in every passing run.
        const std::size_t batch_end = std::min(batch_total_, (index / batch_ + 1) * batch_);
        cv_.wait_for(lock, dravik_test::kLongWait, [&] { return stopping_ || arrived_ >= batch_end; });
      }
      // A silent reply keeps its connection open, and counted as active, until the server is
      // destroyed; it then matches neither branch below and just closes.
      if (reply.mode == ScriptedReply::Mode::Silence) cv_.wait(lock, [&] { return stopping_; });
      // No longer in progress once the answer is on its way: the client may start its next request
      // as soon as it has read it.
      --active_;
    }
    if (reply.mode == ScriptedReply::Mode::Garbage) {
      c.write("\x01garbage without a status line\r\n\r\n");
    } else if (reply.mode == ScriptedReply::Mode::Answer) {
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Scripted\r\n";
      bool has_length = false;
      for (const auto& [name, value] : reply.headers) {
        out += name + ": " + value + "\r\n";
        // A scripted Content-Length wins over the computed one, which lets a test announce a
        // length that differs from the body.
        has_length = has_length || lower(name) == "content-length";
      }
      if (!has_length) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
      out += "Connection: close\r\n\r\n";
      // A HEAD answer still announces the body's length but does not send the body.
      if (req.method != "HEAD") out += reply.body;
      c.write(out);
    }
  }
  if (c.ssl) {
    SSL_shutdown(c.ssl);
    SSL_free(c.ssl);
  }
  std::lock_guard lock(m_);
  ::close(fd);
  open_fds_.erase(std::find(open_fds_.begin(), open_fds_.end(), fd));
}

std::size_t ProbeServer::settled_connections() {
  {
    std::lock_guard lock(m_);
    // Cleared first, so a marker seen by an earlier call cannot end this wait.
    settle_seen_ = false;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port_);
  inet_pton(AF_INET, bind_address_.c_str(), &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    throw std::runtime_error("probe_server: the marker connection failed");
  }
  const std::string request = "GET /__settle HTTP/1.1\r\nHost: marker\r\n\r\n";
  (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  {
    std::unique_lock lock(m_);
    // A bound only against a broken server; the marker is read at once in every passing run.
    cv_.wait_for(lock, dravik_test::kLongWait, [&] { return settle_seen_; });
  }
  ::close(fd);
  // Takes off this call's own marker: three client connections plus the marker give 4 - 1 = 3.
  return connections_.load() - 1;
}

ProbeCa make_probe_ca() {
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  ProbeCa out;
  // Valid for 30 days either side of now, which leaves room for server certificates that start in
  // the past or have already expired.
  out.ca = dravik_test::make_ca({{"O", "Deneme"}, {"CN", "Deneme Yoklama CA"}}, now - 86400 * 30, now + 86400 * 30);
  out.ca_pem = dravik_test::to_pem(out.ca.der);
  return out;
}

ServerTls issue_server(const ProbeCa& ca, const std::vector<std::string>& dns_names, std::int64_t not_before,
                       std::int64_t not_after) {
  dravik_test::Issued issued = dravik_test::issue(ca.ca, server_spec(dns_names, not_before, not_after));
  return ServerTls{issued.der, issued.key};
}

ServerTls self_signed_server(const std::vector<std::string>& dns_names) {
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  // Starting an hour back keeps the certificate valid even if the clock is read slightly
  // differently elsewhere.
  dravik_test::Issued issued = dravik_test::self_sign(server_spec(dns_names, now - 3600, now + 86400));
  return ServerTls{issued.der, issued.key};
}

std::string cert_pem(const ServerTls& tls) { return dravik_test::to_pem(tls.cert_der); }
std::string key_pem(const ServerTls& tls) { return dravik_test::key_pem(tls.key); }

}  // namespace probe_test
