/*
 * Answers loopback HTTP requests one at a time from a table of canned responses keyed by path. The
 * constructor binds a port and starts a thread that accepts a connection, reads one request,
 * counts it, looks up its route and replies. Tests fill the table and read the counts from their
 * own threads, so one mutex guards both. A slow route gets no bytes at all: its socket is parked
 * until destruction.
 */
#include "kit/crl_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

namespace dravik_test {
namespace {

void send_all(int fd, const std::string& out) {
  std::size_t sent = 0;
  while (sent < out.size()) {
    // With MSG_NOSIGNAL a client that has hung up causes an error return, not a SIGPIPE that would
    // end the test program; the rest of the response is then dropped.
    const ssize_t w = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (w <= 0) return;
    sent += static_cast<std::size_t>(w);
  }
}

// Bytes that OpenSSL cannot parse as a CRL give an empty string, which the route then serves as an
// empty body with status 200.
std::string crl_pem(const std::vector<std::uint8_t>& der) {
  const unsigned char* p = der.data();
  X509_CRL* crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size()));
  if (crl == nullptr) return {};
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509_CRL(bio, crl);
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  // The pointer leads into the BIO's own buffer, so the text is copied before the BIO is freed.
  std::string out(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  X509_CRL_free(crl);
  return out;
}

}  // namespace

CrlServer::CrlServer() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in the zeroed address is 0, so the kernel picks a free one, and getsockname reads it
  // back for url().
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 64) == 0) {
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  thread_ = std::thread([this] { run(); });
}

CrlServer::~CrlServer() {
  // The flag is set before shutdown wakes the blocked accept, and the join comes before the loop
  // over held_, which the thread appends to.
  stop_ = true;
  ::shutdown(fd_, SHUT_RDWR);
  ::close(fd_);
  thread_.join();
  for (int c : held_) ::close(c);
}

void CrlServer::serve(const std::string& path, const std::vector<std::uint8_t>& crl_der, CrlServe form) {
  Route r;
  switch (form) {
    case CrlServe::Der:
    case CrlServe::Slow:
      r.body.assign(crl_der.begin(), crl_der.end());
      r.content_type = "application/pkix-crl";
      r.slow = form == CrlServe::Slow;
      break;
    case CrlServe::Pem:
      r.body = crl_pem(crl_der);
      r.content_type = "application/x-pem-file";
      break;
    case CrlServe::Html:
      r.body = "<html><body><h1>Servis bakimda</h1></body></html>";
      r.content_type = "text/html";
      break;
  }
  std::lock_guard lock(m_);
  routes_[path] = std::move(r);
}

void CrlServer::serve_raw(const std::string& path, const std::vector<std::uint8_t>& body,
                          const std::string& content_type) {
  std::lock_guard lock(m_);
  routes_[path] = Route{std::string(body.begin(), body.end()), content_type, false};
}

std::string CrlServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::size_t CrlServer::requests(const std::string& path) {
  std::lock_guard lock(m_);
  // Indexing adds a zero entry for a path that was never requested.
  return counts_[path];
}

void CrlServer::run() {
  while (!stop_) {
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    // The whole request, body included: closing with unread bytes would reset the connection.
    std::string req;
    char buf[4096];
    std::size_t need = std::string::npos;
    // The target size is unknown until the blank line arrives: headers ending at offset 100 with a
    // Content-Length of 20 make it 100 + 4 + 20 = 124.
    while (need == std::string::npos || req.size() < need) {
      const ssize_t got = ::recv(c, buf, sizeof buf, 0);
      if (got <= 0) break;
      req.append(buf, static_cast<std::size_t>(got));
      const std::size_t end = req.find("\r\n\r\n");
      if (need == std::string::npos && end != std::string::npos) {
        std::size_t length = 0;
        const std::size_t cl = req.find("Content-Length: ");
        if (cl != std::string::npos && cl < end) length = std::stoul(req.substr(cl + 16));
        need = end + 4 + length;
      }
    }
    const std::size_t sp = req.find(' ');
    const std::size_t sp2 = sp == std::string::npos ? sp : req.find(' ', sp + 1);
    // For "GET /a.crl HTTP/1.1" the spaces are at 3 and 10, so this takes 6 characters from offset
    // 4.
    const std::string path = sp2 == std::string::npos ? std::string() : req.substr(sp + 1, sp2 - sp - 1);
    std::string out;
    bool hold = false;
    {
      std::lock_guard lock(m_);
      ++counts_[path];
      auto route = routes_.find(path);
      if (route == routes_.end()) {
        out = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      } else if (route->second.slow) {
        hold = true;
        // From here held_ owns the descriptor, so the loop moves on without closing it.
        held_.push_back(c);
      } else {
        out = "HTTP/1.1 200 OK\r\nContent-Type: " + route->second.content_type +
              "\r\nContent-Length: " + std::to_string(route->second.body.size()) + "\r\nConnection: close\r\n\r\n" +
              route->second.body;
      }
    }
    if (hold) continue;
    send_all(c, out);
    ::close(c);
  }
}

}  // namespace dravik_test
