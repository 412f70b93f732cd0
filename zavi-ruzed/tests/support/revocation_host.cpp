/*
 * Serves canned HTTP answers on a loopback port and builds a fetch policy that can lead a fetcher
 * to them. A test stores replies by path; the request handler records what arrives, picks the
 * reply and may wait for a release, sharing one mutex with the accessors. The resolver works apart
 * from the server: it turns any host name into one fixed address and keeps the port asked for, so
 * the policy's URL, host and address rules decide what is reachable.
 */
#include "kit/listening_thread.h"
#include "support/revocation_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <httplib.h>

namespace dravik_zozo_derez::testsupport {

namespace rnet = dravik_sistem_kontrol::real::net;

RevocationHost::RevocationHost() : server_(std::make_unique<httplib::Server>()) {
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    SeenRequest s{req.method, req.path, {}, req.body};
    for (const auto& [name, value] : req.headers) {
      // Header names are folded to lower case for lookup; of a header sent twice, the later value
      // stays.
      std::string lower = name;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      s.headers[lower] = value;
    }
    RevocationReply reply{404, "", {}, false, false};
    {
      // The request is recorded before any wait, so a test can see a held one through count().
      // Waiting gives up the mutex, which keeps other requests and the accessors going. The reply
      // is a copy, so a later answer() does not alter a request already held.
      std::unique_lock lock(mutex_);
      seen_.push_back(std::move(s));
      if (auto it = replies_.find(req.path); it != replies_.end()) reply = it->second;
      if (reply.held) released_cv_.wait(lock, [this] { return released_; });
    }
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    if (reply.chunked) {
      // The provider runs after this handler has returned, so it shares ownership of the body.
      auto body = std::make_shared<std::string>(std::move(reply.body));
      res.set_chunked_content_provider("application/octet-stream", [body](std::size_t offset, httplib::DataSink& sink) {
        // A body of 150000 bytes goes out as 65536, 65536 and 18928, and the call at offset 150000
        // ends it; an empty body ends at once.
        if (offset < body->size()) {
          const std::size_t n = std::min<std::size_t>(65536, body->size() - offset);
          sink.write(body->data() + offset, n);
        } else {
          sink.done();
        }
        return true;
      });
    } else {
      res.set_content(reply.body, "application/octet-stream");
    }
  };
  server_->Get(".*", handle);
  server_->Post(".*", handle);
  // Binding comes before the thread starts, so port() is valid once the constructor returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("revocation host: cannot listen");
  thread_ = dravik_test::listening_thread(*server_);
}

RevocationHost::~RevocationHost() {
  // Held handlers must wake first, or the server could not finish its workers and the join would
  // block.
  release_held();
  server_->stop();
  thread_.join();
}

void RevocationHost::answer(const std::string& path, RevocationReply reply) {
  std::lock_guard lock(mutex_);
  replies_[path] = std::move(reply);
}

void RevocationHost::release_held() {
  {
    std::lock_guard lock(mutex_);
    // Never reset: replies marked held are answered at once from here on.
    released_ = true;
  }
  released_cv_.notify_all();
}

std::vector<SeenRequest> RevocationHost::seen() {
  std::lock_guard lock(mutex_);
  return seen_;
}

std::size_t RevocationHost::count(const std::string& path) {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(seen_.begin(), seen_.end(), [&](const SeenRequest& s) { return s.path == path; }));
}

ScriptedResolver::ScriptedResolver(Mode mode, std::string address) : mode_(mode), address_(std::move(address)) {}

ScriptedResolver::~ScriptedResolver() = default;

void ScriptedResolver::let_go() const {
  {
    std::lock_guard lock(mutex_);
    let_go_ = true;
  }
  cv_.notify_all();
}

std::size_t ScriptedResolver::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::expected<rnet::AddressList, rnet::ResolveError> ScriptedResolver::resolve(const std::string& host_port,
                                                                               std::chrono::nanoseconds) const {
  {
    std::unique_lock lock(mutex_);
    // Counted before the wait, so a hung call shows in calls(). The time limit passed in is
    // ignored; once let go, a hanging resolver answers with its address.
    ++calls_;
    if (mode_ == Mode::Hang) cv_.wait(lock, [this] { return let_go_; });
  }
  if (mode_ == Mode::Fail) return std::unexpected(rnet::ResolveError{rnet::ResolveError::Kind::Other, "no such name"});
  // The last colon starts the port: "ocsp.test:8080" gives 8080. A text without a numeric port
  // makes stoi throw.
  const auto colon = host_port.rfind(':');
  const int port = std::stoi(host_port.substr(colon + 1));
  sockaddr_storage out{};
  if (address_.find(':') != std::string::npos) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(out);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET6, address_.c_str(), &v6.sin6_addr);
  } else {
    auto& v4 = reinterpret_cast<sockaddr_in&>(out);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, address_.c_str(), &v4.sin_addr);
  }
  return rnet::AddressList{out};
}

verify_online::FetchPolicy loopback_fetch_policy(std::vector<std::string> hosts,
                                                 std::shared_ptr<const ScriptedResolver> resolver) {
  verify_online::FetchPolicy policy;
  policy.url_rule = [](std::string_view text) -> std::expected<dravik_qes_core::url::ProbeTarget, std::string> {
    auto u = dravik_qes_core::url::parse_url(text);
    if (!u || (u->scheme != "http" && u->scheme != "https") || !u->username.empty() || !u->password.empty() ||
        !u->host) {
      return std::unexpected("test rule: refused");
    }
    const std::uint16_t port = u->port ? *u->port : *dravik_qes_core::url::default_port(u->scheme);
    return dravik_qes_core::url::ProbeTarget{std::move(*u), port};
  };
  policy.host_listed = [hosts = std::move(hosts)](std::string_view host) {
    return std::find(hosts.begin(), hosts.end(), host) != hosts.end();
  };
  policy.resolver = std::move(resolver);
  policy.address_rule = [](std::span<const sockaddr_storage> addresses) -> std::optional<std::string> {
    for (const auto& a : addresses) {
      if (a.ss_family != AF_INET) return "test rule: not IPv4";
      const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
      if (ntohl(v4.sin_addr.s_addr) != INADDR_LOOPBACK) return "test rule: not loopback";
    }
    return std::nullopt;
  };
  return policy;
}

}  // namespace dravik_zozo_derez::testsupport
