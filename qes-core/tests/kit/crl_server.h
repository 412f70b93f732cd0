// Test helper: a loopback HTTP server that hands out CRLs by path, as DER, as PEM, as an HTML error page
// with status 200, or slowly (the answer is held back until the server stops), counting requests per path;
// it can also answer any method with fixed bytes (an OCSP responder's canned answer).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dravik_test {

enum class CrlServe { Der, Pem, Html, Slow };

class CrlServer {
 public:
  CrlServer();
  ~CrlServer();
  CrlServer(const CrlServer&) = delete;
  CrlServer& operator=(const CrlServer&) = delete;

  // Serves the CRL (DER) at `path` in the given form; a path not served gets 404.
  void serve(const std::string& path, const std::vector<std::uint8_t>& crl_der, CrlServe form);
  // Answers every request for `path` (GET or POST) with status 200 and exactly these bytes.
  void serve_raw(const std::string& path, const std::vector<std::uint8_t>& body, const std::string& content_type);
  std::string url(const std::string& path) const;
  // Requests received for `path` so far (a held-back request counts when it arrived).
  std::size_t requests(const std::string& path);

 private:
  struct Route {
    std::string body;
    std::string content_type;
    bool slow = false;
  };
  void run();
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::map<std::string, Route> routes_;
  std::map<std::string, std::size_t> counts_;
  std::vector<int> held_;
  std::thread thread_;
};

}  // namespace dravik_test
