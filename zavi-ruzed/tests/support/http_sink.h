// A loopback HTTP server for one test: records every request and answers each
// with a fixed reply. Listens on 127.0.0.1 with an ephemeral port.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dravik_zozo_derez::testsupport {

struct HttpRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class HttpSink {
 public:
  // `reply_headers` are extra header lines ("Name: value") of every answer.
  explicit HttpSink(int status = 200, std::vector<std::string> reply_headers = {});
  ~HttpSink();
  HttpSink(const HttpSink&) = delete;
  HttpSink& operator=(const HttpSink&) = delete;

  int port() const { return port_; }

  // Waits until at least `count` requests arrived or the deadline passed.
  std::vector<HttpRequest> wait_for(std::size_t count, std::chrono::milliseconds deadline);
  std::vector<HttpRequest> requests();

 private:
  void serve();
  void handle(int fd);

  int listen_fd_ = -1;
  int port_ = 0;
  int status_;
  std::vector<std::string> reply_headers_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<HttpRequest> requests_;
  std::thread thread_;
};

}  // namespace dravik_zozo_derez::testsupport
