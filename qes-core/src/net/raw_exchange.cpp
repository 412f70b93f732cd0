/*
 * Carries a caller's own protocol over a connection that libcurl opens, in four steps: resolve,
 * connect, write, read. The address found in the first step is handed to libcurl, so both work on
 * the same one. After connecting, libcurl's send and receive calls do not block; when they report
 * CURLE_AGAIN, `wait_socket` polls the socket for a bounded time. Each failure returns at once
 * with its stage, drops any partial answer and releases its resources through the owning pointers.
 */
#include "net/raw_exchange.h"

#include <curl/curl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <arpa/inet.h>

#include <memory>

#include <fmt/format.h>

namespace dravik_qes_core::net {
namespace {

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct AddrFree {
  void operator()(addrinfo* a) const { freeaddrinfo(a); }
};

std::unexpected<RawExchangeError> fail(RawExchangeStage stage, std::string message) {
  return std::unexpected(RawExchangeError{stage, std::move(message)});
}

// Prefers the detailed error buffer and falls back to the general text of the code when the buffer
// is empty.
std::string curl_text(CURLcode code, const char* detail) {
  if (detail != nullptr && detail[0] != '\0') return detail;
  return curl_easy_strerror(code);
}

// Waits until the socket is ready for reading or writing; false on time-out.
bool wait_socket(curl_socket_t sock, bool for_read, std::chrono::milliseconds limit) {
  pollfd pfd{};
  pfd.fd = sock;
  pfd.events = for_read ? POLLIN : POLLOUT;
  for (;;) {
    const int r = poll(&pfd, 1, static_cast<int>(limit.count()));
    // A signal can interrupt poll without the socket being ready, so the wait is repeated.
    if (r < 0 && errno == EINTR) continue;
    // Hang-up and error events also count as ready; the next send or receive call then reports the
    // actual problem.
    return r > 0;
  }
}

}  // namespace

std::expected<std::string, RawExchangeError> raw_exchange(const RawExchangeSettings& s, std::string_view request) {
  static const bool global_ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)global_ok;

  // 1. The system resolver; only the first answer is used.
  addrinfo hints{};
  // Without a socket type the resolver may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(s.port);
  const int gai = getaddrinfo(s.host.c_str(), service.c_str(), &hints, &found);
  if (gai != 0) return fail(RawExchangeStage::Resolve, gai_strerror(gai));
  // Takes ownership only after success, since a failed lookup leaves no list to free.
  std::unique_ptr<addrinfo, AddrFree> addrs(found);
  if (found == nullptr) return fail(RawExchangeStage::NoAddress, "no address");
  char text[INET6_ADDRSTRLEN] = {};
  const bool v6 = found->ai_family == AF_INET6;
  const void* raw = v6 ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(found->ai_addr)->sin6_addr)
                       : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr);
  if (inet_ntop(found->ai_family, raw, text, sizeof text) == nullptr) return fail(RawExchangeStage::NoAddress, "no address");
  // libcurl's resolve list and URLs both need brackets around IPv6 addresses.
  const std::string address = v6 ? fmt::format("[{}]", text) : std::string(text);

  // 2. Connect (and the TLS handshake) to that address alone.
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return fail(RawExchangeStage::Connect, "libcurl handle");
  // A colon cannot occur in a host name or IPv4 address, so it marks an IPv6 literal.
  const bool host_is_v6_literal = s.host.find(':') != std::string::npos;
  const std::string url_host = host_is_v6_literal ? fmt::format("[{}]", s.host) : s.host;
  const std::string url = fmt::format("{}://{}:{}/", s.tls ? "https" : "http", url_host, s.port);
  std::unique_ptr<curl_slist, ListFree> pin;
  if (!host_is_v6_literal) pin.reset(curl_slist_append(nullptr, fmt::format("{}:{}:{}", s.host, s.port, address).c_str()));
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, errbuf);
  // The perform call stops once the connection, including TLS, is up; curl_easy_send and
  // curl_easy_recv depend on this mode.
  curl_easy_setopt(curl.get(), CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  // An empty text overrides the proxy variables of the environment.
  curl_easy_setopt(curl.get(), CURLOPT_PROXY, "");
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_timeout.count()));
  if (pin) curl_easy_setopt(curl.get(), CURLOPT_RESOLVE, pin.get());
  curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYHOST, 2L);
  if (s.ca_file) curl_easy_setopt(curl.get(), CURLOPT_CAINFO, s.ca_file->c_str());
  CURLcode rc = curl_easy_perform(curl.get());
  if (rc != CURLE_OK) return fail(RawExchangeStage::Connect, curl_text(rc, errbuf));
  curl_socket_t sock = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(curl.get(), CURLINFO_ACTIVESOCKET, &sock) != CURLE_OK || sock == CURL_SOCKET_BAD) {
    return fail(RawExchangeStage::Timeout, "no socket after connecting");
  }

  // 3. Write it all, each wait bounded.
  std::size_t sent = 0;
  while (sent < request.size()) {
    std::size_t n = 0;
    // Emptied before each call so that an older message is not reported for a new failure.
    errbuf[0] = '\0';
    rc = curl_easy_send(curl.get(), request.data() + sent, request.size() - sent, &n);
    if (rc == CURLE_AGAIN) {
      if (!wait_socket(sock, false, s.io_timeout)) return fail(RawExchangeStage::Write, "timed out");
      continue;
    }
    if (rc != CURLE_OK) return fail(RawExchangeStage::Write, curl_text(rc, errbuf));
    // A call may take only part of the data: if 4096 of 10000 bytes were accepted, the next one
    // starts at offset 4096.
    sent += n;
  }

  // 4. Read until the peer closes, each wait bounded, the whole bounded in time and size.
  std::string answer;
  // The clock starts after the request has been written, so time spent connecting and sending does
  // not count.
  const auto deadline = std::chrono::steady_clock::now() + s.overall;
  char buf[16384];
  for (;;) {
    std::size_t n = 0;
    errbuf[0] = '\0';
    // Receiving comes before waiting because the TLS layer may already hold decrypted bytes that
    // poll on the socket would not show.
    rc = curl_easy_recv(curl.get(), buf, sizeof buf, &n);
    if (rc == CURLE_AGAIN) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return fail(RawExchangeStage::Overall, "overall time-out");
      // The shorter limit sets the wait and names the failure. With 500 ms left and an
      // `io_timeout` of 20000 ms, it waits 500 ms and reports Overall; with 45000 ms left, it
      // waits 20000 ms and reports Read.
      const bool overall_first = left < s.io_timeout;
      if (!wait_socket(sock, true, overall_first ? left : s.io_timeout)) {
        if (overall_first) return fail(RawExchangeStage::Overall, "overall time-out");
        return fail(RawExchangeStage::Read, "timed out");
      }
      continue;
    }
    if (rc != CURLE_OK) return fail(RawExchangeStage::Read, curl_text(rc, errbuf));
    // Success with zero bytes means the peer closed the connection, which is the normal end of an
    // answer.
    if (n == 0) break;
    // Checked before appending, so the answer never grows past the cap; one of exactly
    // `answer_cap` bytes is still accepted.
    if (answer.size() + n > s.answer_cap) {
      return fail(RawExchangeStage::TooLarge, fmt::format("response exceeds {} bytes", s.answer_cap));
    }
    answer.append(buf, n);
    // A peer that keeps data flowing may never cause CURLE_AGAIN, so the deadline is checked after
    // each chunk too.
    if (std::chrono::steady_clock::now() > deadline) return fail(RawExchangeStage::Overall, "overall time-out");
  }
  return answer;
}

}  // namespace dravik_qes_core::net
