/*
 * Sends single blocking HTTP requests through libcurl under the settings of one client. A request
 * is checked first, then a fresh easy handle is configured for it, and libcurl's callbacks fill a
 * per-call record with the reason phrase, the capped body and the phase timing. Calls on the same
 * client share connections, DNS answers and TLS sessions only when its settings ask for that. A
 * failure before a final status becomes an error, while one after it still yields a response whose
 * body is marked as not whole, so callers must check the body as well as the status.
 */
#include "net/http_client.h"

#include <chrono>

#include <curl/curl.h>

#include <array>
#include <mutex>
#include <utility>

#include "net/socket_allow.h"

namespace dravik_qes_core::net {
namespace {

// A function-local static is initialised once, even when several threads create clients at the
// same time.
void global_init_once() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)ok;
}

// Setting bit 0x20 folds upper case onto lower case, so 'A' (0x41) is tested as 'a' (0x61). Bytes
// from 0x80 up match none of the tests.
bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

// Refuses spaces, control characters and DEL, but does not parse the URL; bytes from 0x80 up pass.
// Pinned address entries go through the same test.
bool url_allowed(std::string_view url) {
  if (url.empty()) return false;
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

// Compares without regard to case by setting bit 0x20 on both sides. That is exact enough for
// "Content-Type" because send has already checked every name as a token.
bool has_header(const Request& request, std::string_view name) {
  for (const auto& h : request.headers) {
    if (h.name.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      same = (h.name[i] | 0x20) == (name[i] | 0x20);
    }
    if (same) return true;
  }
  return false;
}

// One connection pool, DNS cache and TLS session cache for the requests of one client.
class Share {
 public:
  // libcurl is given the address of this object for its lock callbacks, so the object must stay
  // where it is while the handle lives. Copying is deleted for that reason, and the client holds
  // it through a pointer.
  Share() : handle_(curl_share_init()) {
    if (!handle_) return;
    curl_share_setopt(handle_, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(handle_, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    curl_share_setopt(handle_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Share() {
    // Runs before the members are destroyed, so the mutexes still exist if the cleanup calls the
    // lock callbacks.
    if (handle_) curl_share_cleanup(handle_);
  }
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;
  CURLSH* handle() const { return handle_; }

 private:
  // Each kind of shared data has its own mutex, and the modulo keeps the index inside the array.
  // The access type is ignored, so shared reads lock exclusively too.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Share*>(user)->mutexes_[static_cast<std::size_t>(data) % kLocks].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Share*>(user)->mutexes_[static_cast<std::size_t>(data) % kLocks].unlock();
  }
  static constexpr std::size_t kLocks = CURL_LOCK_DATA_LAST;
  CURLSH* handle_;
  std::array<std::mutex, kLocks> mutexes_;
};

// What the callbacks of one transfer share. status_seen separates the wait for the answer's head
// from the wait for its body, and head_at is when the second wait began. A wait of zero means no
// limit for that phase.
struct Transfer {
  Response response;
  bool status_seen = false;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> head_at;
  std::chrono::milliseconds head_wait{0};
  std::chrono::milliseconds body_wait{0};
  bool refuse_declared_over_cap = false;
};

// The value of a "Content-Length" header line, when the line is one and the value a plain decimal number.
std::optional<std::uint64_t> declared_length(std::string_view line) {
  // Header names are compared in lower case, so "Content-Length: 120\r\n" gives 120.
  constexpr std::string_view kName = "content-length:";
  if (line.size() < kName.size()) return std::nullopt;
  for (std::size_t i = 0; i < kName.size(); ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kName[i]) return std::nullopt;
  }
  std::string_view v = line.substr(kName.size());
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  // Nineteen digits at most keep the sum below the 64-bit limit: the largest such value is just
  // under 10^19, and the type holds about 1.8 * 10^19.
  if (v.empty() || v.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// Ends the transfer when the wait of its current phase is over.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  const auto now = std::chrono::steady_clock::now();
  // A non-zero return makes libcurl abort. With a head wait of 5 s and a body wait of 10 s, an
  // answer whose head arrives after 4 s may run until 14 s.
  if (!t->status_seen) return t->head_wait.count() > 0 && now - t->started > t->head_wait ? 1 : 0;
  // on_body also sets status_seen but no time, so the body wait starts here if no status line has
  // set it.
  if (!t->head_at) t->head_at = now;
  return t->body_wait.count() > 0 && now - *t->head_at > t->body_wait ? 1 : 0;
}

// "HTTP/1.1 503 Service Unavailable\r\n" gives "Service Unavailable"; nothing after the code gives "".
std::string status_line_reason(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  // The phrase follows the second space. An HTTP/2 line such as "HTTP/2 200" has no phrase, and
  // send then falls back to the standard one.
  auto first = line.find(' ');
  if (first == std::string_view::npos) return {};
  auto second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return {};
  std::string reason;
  for (unsigned char c : line.substr(second + 1)) {
    // Only printable text reaches messages built from the phrase.
    reason.push_back(c < 0x20 || c == 0x7f ? ' ' : static_cast<char>(c));
  }
  return reason;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // A final status line (1xx answers are interim) means the answer has begun.
  if (line.starts_with("HTTP/") && line.size() >= 12) {
    auto space = line.find(' ');
    // The character after the first space is the first digit of the code, so a 1 there marks an
    // interim answer and leaves the head wait running.
    if (space != std::string_view::npos && space + 1 < line.size() && line[space + 1] != '1') {
      t->status_seen = true;
      if (!t->head_at) t->head_at = std::chrono::steady_clock::now();
      // The last final status line wins (a proxy's CONNECT answer comes first).
      t->response.reason = status_line_reason(line);
    }
  }
  // Checked only after a final status, so the headers of an interim answer are not judged. With a
  // cap of 5242880, a declared length of 5242881 is refused and 5242880 goes on. Because the
  // status was seen, send returns a response marked too large, not a transport error.
  if (t->refuse_declared_over_cap && t->status_seen) {
    auto declared = declared_length(line);
    if (declared && *declared > t->response.body.cap()) {
      t->response.body.mark_too_large();
      return 0;  // ends the transfer before the body
    }
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->status_seen = true;
  // Taking fewer bytes than offered makes libcurl fail the transfer. The body already carries its
  // too-large mark, which send keeps.
  if (!t->response.body.append(std::string_view(data, size * count))) return 0;  // stops the transfer
  return size * count;
}

// Owns a libcurl string list. libcurl does not copy such a list when it is set as an option, so
// the object must outlive the transfer that uses it.
struct Slist {
  curl_slist* list = nullptr;
  ~Slist() { curl_slist_free_all(list); }
  bool add(const std::string& line) {
    // On failure the old list is still intact and still owned here, so it is replaced only after a
    // successful append.
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) return false;
    list = next;
    return true;
  }
};

}  // namespace

struct HttpClient::State {
  ClientSettings settings;
  std::unique_ptr<Share> share;
};

// Refusing CR and LF along with the other control characters keeps a value from starting a header
// line of its own. Tab is refused as well; an empty value passes.
bool header_value_allowed(std::string_view value) {
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// Moves the body out of the response, so a second call no longer finds it.
std::expected<std::string, BodyError> read_body_capped(Response& response) { return response.body.take(); }

std::string_view standard_reason_phrase(std::uint16_t status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 511: return "Network Authentication Required";
    // An unlisted code gives an empty phrase, so the response's reason may stay empty.
    default: return {};
  }
}

std::expected<HttpClient, SendError> HttpClient::create(ClientSettings settings) {
  global_init_once();
  // The probe handle is made only to find out now, and not at the first request, whether libcurl
  // can create one.
  CURL* probe = curl_easy_init();
  if (!probe) return std::unexpected(SendError{SendFailure::Transport, "net: libcurl could not be set up"});
  curl_easy_cleanup(probe);
  auto state = std::make_unique<State>();
  state->settings = std::move(settings);
  if (state->settings.share_connections) {
    state->share = std::make_unique<Share>();
    if (!state->share->handle()) {
      return std::unexpected(SendError{SendFailure::Transport, "net: libcurl share handle could not be set up"});
    }
  }
  return HttpClient(std::move(state));
}

// These members are defined here because destroying the state pointer needs the complete State
// type.
HttpClient::HttpClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

// Needs a client that has not been moved from, since its state pointer is then null; send has the
// same precondition.
const ClientSettings& HttpClient::settings() const { return state_->settings; }

// BadRequest means the request was refused before anything was sent, while Transport covers
// libcurl failures and answers without a usable status. A status such as 404 or 500 is a normal
// response.
std::expected<Response, SendError> HttpClient::send(const Request& request) const {
  const ClientSettings& s = state_->settings;
  auto refuse = [](std::string message) {
    return std::unexpected(SendError{SendFailure::BadRequest, std::move(message)});
  };
  if (!is_token(request.method)) return refuse("net: the request method cannot be used");
  if (!url_allowed(request.url)) return refuse("net: the URL cannot be used");
  Slist headers;
  for (const auto& h : request.headers) {
    if (!is_token(h.name)) return refuse("net: a header name cannot be used");
    // The value is never quoted in the message: it may be a token.
    if (!header_value_allowed(h.value)) return refuse("net: the value of header " + h.name + " cannot be used");
    // "Name;" is libcurl's way of sending a header with an empty value.
    if (!headers.add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value)) {
      return refuse("net: out of memory building the headers");
    }
  }
  // libcurl adds its own content type to a body and waits for "100 Continue"; neither is wanted.
  if (!has_header(request, "Content-Type") && !headers.add("Content-Type:")) return refuse("net: out of memory");
  // A name followed by a bare colon tells libcurl to leave that header out.
  if (!headers.add("Expect:")) return refuse("net: out of memory");

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return std::unexpected(SendError{SendFailure::Transport, "net: libcurl could not be set up"});
  CURL* c = curl.get();
  Transfer transfer;
  transfer.response.body = CappedBody(s.body_cap);
  transfer.refuse_declared_over_cap = s.refuse_declared_over_cap;
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, s.protocols.c_str());
  // Keeps libcurl from using signals for time-outs, which does not suit a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // Clearing the directory as well leaves the given file as the source of roots, without libcurl's
  // default certificate directory beside it.
  if (s.ca_file) {
    curl_easy_setopt(c, CURLOPT_CAINFO, s.ca_file->c_str());
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  // This limits the whole transfer, on top of the separate head and body waits; zero sets no such
  // limit.
  if (s.timeout.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(s.timeout.count()));
  Slist pinned;
  for (const auto& entry : s.pinned_addresses) {
    // A leading "-" would make the entry a removal order, after which libcurl resolves the name itself.
    if (!url_allowed(entry) || entry.starts_with("-") || !pinned.add(entry)) {
      return refuse("net: a pinned address cannot be used");
    }
  }
  if (pinned.list) curl_easy_setopt(c, CURLOPT_RESOLVE, pinned.list);
  SocketAllowList allowed{s.allowed_addresses};
  if (!s.allowed_addresses.empty()) install_socket_allow_list(c, allowed);
  // Without this option libcurl still takes a proxy from the environment variables it knows, such
  // as https_proxy.
  if (s.proxy) curl_easy_setopt(c, CURLOPT_PROXY, s.proxy->c_str());
  if (!s.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, s.user_agent.c_str());
  if (state_->share) curl_easy_setopt(c, CURLOPT_SHARE, state_->share->handle());
  // At most five redirects are followed, and a redirect may only lead to the protocols allowed for
  // the first URL.
  if (s.follow_redirects) {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, s.protocols.c_str());
  }
  // A body given with GET or HEAD is not sent. Any other method goes out as a POST, with an empty
  // body if none is given.
  if (request.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    const std::string empty;
    const std::string& body = request.body ? *request.body : empty;
    // The size must be set before the copy: libcurl then copies exactly that many bytes, so a body
    // with zero bytes inside is not cut short.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, body.c_str());
    // Replaces only the method word, so PUT or DELETE still sends its body the way a POST does.
    if (request.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  if (s.head_wait.count() > 0 || s.body_wait.count() > 0) {
    transfer.head_wait = s.head_wait;
    transfer.body_wait = s.body_wait;
    // libcurl calls the progress function only while NOPROGRESS is 0, so without these options
    // neither wait would be enforced.
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }

  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK) {
    // With no final status there is nothing to return, so libcurl's text becomes the error.
    // is_connect_failure compares that exact wording, prefix included, so the two must change
    // together.
    if (!transfer.status_seen || status < 200 || status > 999) {
      return std::unexpected(SendError{SendFailure::Transport, std::string("net: ") + curl_easy_strerror(rc)});
    }
    // If the connection drops after 3000 of 8000 bytes of a 200 answer, the caller gets status 200
    // and a body that reports Incomplete. A body stopped by the cap keeps its own reason.
    if (!transfer.response.body.too_large()) transfer.response.body.mark_incomplete();
  }
  if (status < 100 || status > 999) {
    return std::unexpected(SendError{SendFailure::Transport, "net: the answer had no usable status"});
  }
  transfer.response.status = static_cast<std::uint16_t>(status);
  if (transfer.response.reason.empty()) {
    transfer.response.reason = std::string(standard_reason_phrase(transfer.response.status));
  }
  // The response is a member of a local, which is not moved implicitly; without the move the body
  // would be copied.
  return std::move(transfer.response);
}

}  // namespace dravik_qes_core::net
