// Test peer: a loopback HTTP or HTTPS server with a script per path (status and headers, silence, or
// garbage), bound to a chosen loopback address and port, logging every request and how many were in
// progress at once.
#pragma once

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kit/cert_factory.h"

namespace probe_test {

struct ScriptedReply {
  enum class Mode { Answer, Silence, Garbage };
  Mode mode = Mode::Answer;
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent after the head of a GET answer
};

struct LoggedRequest {
  std::string method;
  std::string path;
  std::string host;
  std::string user_agent;
};

struct ServerTls {
  dravik_test::Bytes cert_der;
  dravik_test::Key key;
};

class ProbeServer {
 public:
  // Port 0: a free port. Throws when the address cannot be bound.
  explicit ProbeServer(std::string bind_address = "127.0.0.1", std::uint16_t port = 0,
                       std::optional<ServerTls> tls = std::nullopt);
  ~ProbeServer();
  ProbeServer(const ProbeServer&) = delete;
  ProbeServer& operator=(const ProbeServer&) = delete;

  // The reply for a path; a path without a script answers 404.
  void script(const std::string& path, ScriptedReply reply);
  // Holds the requests in batches of `batch` in arrival order (the last batch of `total` may be shorter):
  // each is answered only once its whole batch has arrived.
  void hold_in_batches(std::size_t batch, std::size_t total);

  std::uint16_t port() const { return port_; }
  std::size_t connections() const { return connections_.load(); }
  // The connections accepted before a marker connection of its own: once the marker's request has been
  // read, every earlier connection has been accepted too, so a count of zero really is zero.
  std::size_t settled_connections();
  std::vector<LoggedRequest> log() const;
  std::size_t max_in_progress() const { return max_active_.load(); }

 private:
  void accept_loop();
  void serve(int fd);
  ScriptedReply reply_for(const std::string& path) const;

  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::string bind_address_;
  bool settle_seen_ = false;
  SSL_CTX* ssl_ = nullptr;
  std::thread acceptor_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::map<std::string, ScriptedReply> scripts_;
  std::vector<LoggedRequest> log_;
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;
  std::atomic<std::size_t> connections_{0};
  std::size_t active_ = 0;
  std::atomic<std::size_t> max_active_{0};
  std::size_t batch_ = 0;
  std::size_t batch_total_ = 0;
  std::size_t arrived_ = 0;
};

// A CA for the run and server certificates it issues for DNS names, each valid as asked.
struct ProbeCa {
  dravik_test::Issued ca;
  std::string ca_pem;
};
ProbeCa make_probe_ca();
// Valid from `not_before` to `not_after` (Unix seconds) for the DNS names given.
ServerTls issue_server(const ProbeCa& ca, const std::vector<std::string>& dns_names, std::int64_t not_before,
                       std::int64_t not_after);
// Self-signed, valid now, for the DNS names given.
ServerTls self_signed_server(const std::vector<std::string>& dns_names);
// PEM texts of a server's certificate and key, for openssl s_server.
std::string cert_pem(const ServerTls& tls);
std::string key_pem(const ServerTls& tls);

}  // namespace probe_test
