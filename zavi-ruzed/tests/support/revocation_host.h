// A loopback HTTP server standing in for a certificate authority's OCSP responder and CRL distribution
// points: fixed replies by path (status, body, extra headers, optionally chunked without a length), answers
// held back until the test releases them, and every request recorded. Plus the fetch policy and resolver
// that let the revocation fetcher reach it under test host names.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "verify_online/fetch_policy.h"

namespace httplib {
class Server;
}

namespace dravik_zozo_derez::testsupport {

struct RevocationReply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool chunked = false;  // sent without a Content-Length
  bool held = false;     // not answered until release_held() or the server stops
};

struct SeenRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class RevocationHost {
 public:
  RevocationHost();
  ~RevocationHost();
  RevocationHost(const RevocationHost&) = delete;
  RevocationHost& operator=(const RevocationHost&) = delete;

  int port() const { return port_; }
  // A path without a reply answers 404.
  void answer(const std::string& path, RevocationReply reply);
  void release_held();
  std::vector<SeenRequest> seen();
  std::size_t count(const std::string& path);

 private:
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  std::map<std::string, RevocationReply> replies_;
  std::vector<SeenRequest> seen_;
};

// Resolves every name to one fixed address (127.0.0.1 unless told otherwise) on the asked port; or fails;
// or never answers until the test lets it go.
class ScriptedResolver final : public dravik_sistem_kontrol::real::net::Resolver {
 public:
  enum class Mode { Address, Fail, Hang };
  explicit ScriptedResolver(Mode mode = Mode::Address, std::string address = "127.0.0.1");
  ~ScriptedResolver() override;
  std::expected<dravik_sistem_kontrol::real::net::AddressList, dravik_sistem_kontrol::real::net::ResolveError>
  resolve(const std::string& host_port, std::chrono::nanoseconds wait) const override;
  void let_go() const;
  std::size_t calls() const;

 private:
  Mode mode_;
  std::string address_;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  mutable bool let_go_ = false;
  mutable std::size_t calls_ = 0;
};

// URLs of http or https with any port and no user information, hosts in `hosts` only, names resolved by
// `resolver`, and loopback addresses allowed.
verify_online::FetchPolicy loopback_fetch_policy(std::vector<std::string> hosts,
                                                 std::shared_ptr<const ScriptedResolver> resolver =
                                                     std::make_shared<ScriptedResolver>());

}  // namespace dravik_zozo_derez::testsupport
