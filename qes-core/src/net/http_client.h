// The program's one HTTP client: blocking libcurl requests with a whole-request time-out,
// TLS peer and host verification always on, no redirects and answer bodies read under a cap.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/capped_body.h"

namespace dravik_qes_core::net {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  // Sent as given; with no body nothing is sent and no content type is added.
  std::optional<std::string> body;
};

// Settings fixed for every request of one client.
struct ClientSettings {
  std::string user_agent;
  // The whole request, from sending until the answer body has been read; zero means no limit.
  std::chrono::milliseconds timeout{30000};
  // A PEM file of CA certificates that replaces the system trust store when set.
  std::optional<std::string> ca_file;
  // "https" only, unless a caller names more (for example "http,https" for revocation data).
  std::string protocols = "https";
  std::size_t body_cap = kBodyCap;
  // An answer whose Content-Length is past `body_cap` ends before any of its body is read.
  bool refuse_declared_over_cap = false;
  // Requests of this client share connections, DNS answers and TLS sessions.
  bool share_connections = false;
  // Names pinned to addresses ("host:port:addr[,addr...]", libcurl's resolve form): the client connects
  // to these addresses only and never asks the resolver for those names.
  std::vector<std::string> pinned_addresses;
  // When not empty, the only endpoints (address and port) a connection may open to, whatever the URL names;
  // libcurl reports any other as a failed connection.
  std::vector<sockaddr_storage> allowed_addresses;
  // Redirects are answers like any other unless the caller asks for them to be followed (at most 5,
  // within `protocols`).
  bool follow_redirects = false;
  // Two waits of their own, besides `timeout` (zero: none): until the answer's
  // status line arrives, and from then until its body is complete. A body that
  // overruns its wait comes back incomplete.
  std::chrono::milliseconds head_wait{0};
  std::chrono::milliseconds body_wait{0};
  // Unset: libcurl's usual choice (the proxy variables of the environment). Set: that proxy URL for
  // every request; an empty text sends every request directly.
  std::optional<std::string> proxy;
};

// Why a request got no answer status.
enum class SendFailure {
  BadRequest,  // the URL, method or a header could not be used; nothing was sent
  Transport,   // connection, name resolution, TLS, refused protocol or the time-out before a status
};

struct SendError {
  SendFailure kind;
  std::string message;  // English, starts with "net: "; never holds a header value
};

struct Response {
  std::uint16_t status = 0;
  // The text of the server's status line after the code; the standard phrase of the code when the
  // server sent none (HTTP/2 has none).
  std::string reason;
  CappedBody body;
};

// The standard reason phrase of an HTTP status code; empty for a code without one.
std::string_view standard_reason_phrase(std::uint16_t status);

// The answer body of `response`: the whole of it, or why it is not whole (past the
// cap, or cut off by the time-out or a dropped connection).
std::expected<std::string, BodyError> read_body_capped(Response& response);

// True when `value` can be sent as a header value: no control character at all
// (line breaks, NUL, DEL and the others), so no header can be smuggled in.
bool header_value_allowed(std::string_view value);

class HttpClient {
 public:
  // Fails only when libcurl cannot be set up.
  static std::expected<HttpClient, SendError> create(ClientSettings settings);

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  const ClientSettings& settings() const;

  // Sends the request and waits for the answer. Safe to call from several threads at once.
  // A failure after the status arrived is not an error here: the body reports it.
  std::expected<Response, SendError> send(const Request& request) const;

 private:
  struct State;
  explicit HttpClient(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace dravik_qes_core::net
