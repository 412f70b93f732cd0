/*
 * Runs one libcurl transfer and cuts it short on purpose once the answer's head is complete.
 * `exchange_head` sets up a fresh handle, pins the host name to the caller's addresses, installs
 * the socket allow-list and performs the transfer. The two callbacks record their progress in a
 * `Transfer` on the stack and end the transfer by returning 0. Success is then judged from
 * libcurl's result together with that record, and headers are read back from the still open
 * handle. libcurl holds plain pointers to locals and to the caller's `PinnedExchange`, so both
 * must stay in place until the perform call returns.
 */
#include "net/pinned_exchange.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <string_view>

#include "net/socket_allow.h"

namespace dravik_qes_core::net {
namespace {

void global_init_once() {
  // A function-local static is initialised once even when several threads arrive together, so the
  // global set-up runs a single time from here.
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)ok;
}

// Converts from network byte order; a family other than IPv4 and IPv6 gives 0.
std::uint16_t port_of(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return 0;
}

// "1.2.3.4" or "[2001:db8::1]", as libcurl's resolve list writes addresses.
std::string literal_of(const sockaddr_storage& a) {
  // INET6_ADDRSTRLEN is large enough for the text of either family.
  char buf[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(a).sin_addr, buf, sizeof buf);
    return buf;
  }
  inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(a).sin6_addr, buf, sizeof buf);
  return std::string("[") + buf + "]";
}

// What the callbacks tell `exchange_head` about how far the answer got.
struct Transfer {
  long last_code = 0;  // of the last status line seen
  // Set just before a callback aborts, so that the abort can be told from a real write error.
  bool head_done = false;
};

// Stops the exchange at the blank line that ends a final answer's head, so no body byte is ever read.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    const auto space = line.find(' ');
    // Each status line starts the code afresh, so an interim 1xx head does not leave its code
    // behind. "HTTP/1.1 204 No Content" has its first space at index 8; the loop then builds 2,
    // 20, 204 and stops at the next space.
    t->last_code = 0;
    for (std::size_t i = space == std::string_view::npos ? line.size() : space + 1; i < line.size(); ++i) {
      if (line[i] < '0' || line[i] > '9') break;
      t->last_code = t->last_code * 10 + (line[i] - '0');
    }
    return size * count;
  }
  // A blank line after a 1xx code ends only an interim head, such as 100 Continue, so reading goes
  // on to the final one. Returning 0 for a non-empty line makes libcurl stop with
  // CURLE_WRITE_ERROR.
  if ((line == "\r\n" || line == "\n") && t->last_code >= 200) {
    t->head_done = true;
    return 0;
  }
  return size * count;
}

// Second stop, for body data that arrives without `on_header` having ended the transfer: the bytes
// are dropped and the head counts as complete.
size_t on_body(char*, size_t, size_t, void* user) {
  static_cast<Transfer*>(user)->head_done = true;
  return 0;
}

std::optional<std::string> first_header(CURL* c, const char* name) {
  curl_header* h = nullptr;
  // Index 0 takes the first header of that name, and -1 the last request of the transfer. The
  // value is copied because its memory belongs to the handle.
  if (curl_easy_header(c, name, 0, CURLH_HEADER, -1, &h) != CURLHE_OK || !h || !h->value) return std::nullopt;
  return std::string(h->value);
}

struct Slist {
  curl_slist* list = nullptr;
  ~Slist() { curl_slist_free_all(list); }
  void add(const std::string& line) {
    // On failure curl_slist_append returns null and leaves the old list intact, so the old pointer
    // is kept and still freed.
    if (curl_slist* next = curl_slist_append(list, line.c_str())) list = next;
  }
};

// The absolute form of a Location value, resolved against the request's URL; none when it cannot be.
std::optional<std::string> resolve_reference(const std::string& base, const std::string& location) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  char* out = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK || !out) return std::nullopt;
  std::string text(out);
  curl_free(out);
  return text;
}

// Literals need no resolver entry: a bracketed IPv6 host or a dotted IPv4 address is already an
// address.
bool is_literal(const std::string& host) {
  if (host.starts_with("[")) return true;
  in_addr v4{};
  return inet_pton(AF_INET, host.c_str(), &v4) == 1;
}

}  // namespace

std::expected<ExchangeHead, ExchangeFailure> exchange_head(const PinnedExchange& exchange) {
  global_init_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return std::unexpected(ExchangeFailure{.text = "net: libcurl could not be set up"});
  CURL* c = curl.get();
  Transfer transfer;
  // A view of the caller's vector, not a copy. The socket callback sets `refused` in it during the
  // transfer, and it is read afterwards.
  SocketAllowList allowed{exchange.addresses};
  char errbuf[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_URL, exchange.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Never through a proxy, whatever the environment names.
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (exchange.ca_pem) {
    // The caller's text outlives the transfer, so libcurl reads it in place.
    curl_blob blob{const_cast<char*>(exchange.ca_pem->data()), exchange.ca_pem->size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
    // Clearing the default file and folder leaves the given PEM text as the source of roots.
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  // libcurl takes 0 as "no limit", so anything below 1 ms is raised to 1.
  const long timeout_ms = exchange.timeout.count() < 1 ? 1L : static_cast<long>(exchange.timeout.count());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(exchange.connect_timeout.count()));
  if (!exchange.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, exchange.user_agent.c_str());

  // Pin the name to the vetted addresses so libcurl finds it in its own cache and never asks the resolver;
  // a port map moves the connection to another port of the same addresses.
  const std::uint16_t connect_port = exchange.addresses.empty() ? exchange.port : port_of(exchange.addresses[0]);
  const std::string bare_host =
      exchange.host.starts_with("[") && exchange.host.ends_with("]") ? exchange.host.substr(1, exchange.host.size() - 2)
                                                                     : exchange.host;
  // libcurl keeps pointers to these lists instead of copying them, so they live at function scope,
  // beyond the perform call.
  Slist resolve;
  Slist connect_to;
  if (!is_literal(exchange.host) && !exchange.addresses.empty()) {
    std::string entry = bare_host + ":" + std::to_string(connect_port) + ":";
    bool first = true;
    for (const auto& a : exchange.addresses) {
      // One entry carries a single port, so an address with another port cannot be part of it.
      if (port_of(a) != connect_port) continue;
      entry += (first ? "" : ",") + literal_of(a);
      first = false;
    }
    resolve.add(entry);
    curl_easy_setopt(c, CURLOPT_RESOLVE, resolve.list);
  }
  if (connect_port != exchange.port) {
    // The empty field between the colons keeps the host and changes only the port:
    // "example.org:443::8443". The URL is untouched, so the Host header and certificate check
    // still use its name.
    connect_to.add(exchange.host + ":" + std::to_string(exchange.port) + "::" + std::to_string(connect_port));
    curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.list);
  }
  install_socket_allow_list(c, allowed);

  // Any method other than "HEAD" goes out as GET.
  if (exchange.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);

  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // The deliberate stop shows up as CURLE_WRITE_ERROR, so that code counts as an answer only when
  // a callback set `head_done`.
  const bool answered = rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && transfer.head_done);
  // libcurl gives status 0 when no status line came; the range also keeps the cast to 16 bits
  // lossless.
  if (answered && status >= 100 && status <= 999) {
    ExchangeHead head;
    head.status = static_cast<std::uint16_t>(status);
    head.date = first_header(c, "Date");
    head.content_type = first_header(c, "Content-Type");
    if (status >= 300 && status <= 399) {
      // A Location that cannot be resolved leaves `redirect_url` unset; the answer itself still
      // succeeds.
      if (auto location = first_header(c, "Location")) head.redirect_url = resolve_reference(exchange.url, *location);
    }
    return head;
  }
  ExchangeFailure failure;
  failure.text = std::string("net: ") + curl_easy_strerror(rc);
  // The error buffer is added only when it says something the general text does not already
  // contain.
  if (errbuf[0] != '\0' && failure.text.find(errbuf) == std::string::npos) failure.text += std::string(": ") + errbuf;
  failure.resolve_failed = rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY;
  failure.connect_failed = rc == CURLE_COULDNT_CONNECT;
  failure.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
  // Once set, the flag is not cleared, so it also reports a refusal that was followed by an
  // attempt at another address.
  failure.address_refused = allowed.refused;
  long os_errno = 0;
  curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &os_errno);
  failure.os_errno = static_cast<int>(os_errno);
  return std::unexpected(std::move(failure));
}

}  // namespace dravik_qes_core::net
