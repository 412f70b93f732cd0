// Sending envelopes over libcurl: one background thread, a bounded queue,
// the server's rate limits honoured, a bounded flush at shutdown.
#include "telemetry/crash_client.h"
#include "telemetry/crash_context.h"

#include <curl/curl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>

#include "services/context.h"
#include "platform/os_words.h"
#include "json/write.h"
#include "platform/secure_random.h"
#include "util/clock.h"
#include "util/hex.h"
#include "util/utf8.h"

namespace dravik_zozo_derez::telemetry {

namespace {

using dravik_qes_core::json::Value;

// Counts waiting envelopes only: run pops one before sending it, so 30 can wait while a 31st is in
// flight.
constexpr std::size_t kQueueLimit = 30;
constexpr long kConnectTimeoutMs = 5000;
constexpr long kRequestTimeoutMs = 15000;
// on_body counts the reply without storing it; going past 65536 bytes fails the transfer, and send
// then ignores the rate limits of that reply too.
constexpr std::size_t kReplyLimit = 64 * 1024;

// Global set-up must be finished before the first easy handle is made. call_once makes clients
// constructed at the same time wait for it.
void curl_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string new_event_id() {
  std::array<std::uint8_t, 16> bytes{};
  if (!dravik_platform::secure_random(bytes)) {
    // Uniqueness is all that matters here.
    auto now = dravik_qes_core::util::unix_nanos_now();
    // The eight clock bytes are used twice and the XOR term sets the halves apart: byte 8 is byte
    // 0 XOR 0x28, since 8 * 37 = 296 and 296 mod 256 = 40.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(now >> ((i % 8) * 8)) ^ static_cast<std::uint8_t>(i * 37);
  }
  return dravik_qes_core::util::hex_lower(bytes);
}

// Filled by the curl callbacks while curl_easy_perform runs. It lives on send's stack, so no lock
// is needed.
struct Reply {
  long status = 0;
  std::optional<std::string> retry_after;
  std::optional<std::string> rate_limits;
  std::size_t body_bytes = 0;
};

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return std::string(s);
}

// Only the line's letters are folded, so name must be given in lower case. The size check makes
// reading the colon position valid, and the colon keeps longer names with the same beginning from
// matching.
bool header_is(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char a = line[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != name[i]) return false;
  }
  return true;
}

// libcurl hands over one header line per call, without a terminating null. The offsets skip name
// and colon: 11 + 1 for retry-after, 20 + 1 for x-sentry-rate-limits. Returning any other count
// than the one received would abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* reply = static_cast<Reply*>(user);
  std::string_view line(data, size * count);
  if (header_is(line, "retry-after")) reply->retry_after = trim(line.substr(12));
  if (header_is(line, "x-sentry-rate-limits")) reply->rate_limits = trim(line.substr(21));
  return size * count;
}

// Returning 0 for a non-empty chunk makes libcurl stop with a write error.
size_t on_body(char*, size_t size, size_t count, void* user) {
  auto* reply = static_cast<Reply*>(user);
  reply->body_bytes += size * count;
  return reply->body_bytes > kReplyLimit ? 0 : size * count;
}

// libcurl calls this repeatedly even while no data moves, and a non-zero return aborts the
// transfer. That is how the destructor ends a stalled request.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::atomic<bool>*>(user)->load() ? 1 : 0;
}

// Seconds during which events must not be sent, from the server's answer.
std::optional<long> blocked_seconds(const Reply& reply) {
  // The longest applicable limit wins: "60:error:org, 120:default:org, 900:transaction:org" gives
  // 120, because the last entry names neither error nor default.
  std::optional<long> longest;
  if (reply.rate_limits) {
    // "retry_after:categories:scope..., ..." — an empty category list means all.
    std::string_view all = *reply.rate_limits;
    while (!all.empty()) {
      std::size_t comma = all.find(',');
      std::string_view entry = all.substr(0, comma);
      all = comma == std::string_view::npos ? std::string_view() : all.substr(comma + 1);
      std::string e = trim(entry);
      std::size_t c1 = e.find(':');
      long secs = std::strtol(e.substr(0, c1).c_str(), nullptr, 10);
      // "60::org" and a bare "60" both yield an empty list here and so apply to events. Text that
      // is not a number parses as 0 seconds and is passed over below.
      std::string cats = c1 == std::string::npos ? "" : e.substr(c1 + 1, e.find(':', c1 + 1) - c1 - 1);
      bool applies = cats.empty();
      std::size_t start = 0;
      while (!applies && start <= cats.size()) {
        std::size_t semi = cats.find(';', start);
        std::string cat = cats.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
        if (cat == "error" || cat == "default") applies = true;
        if (semi == std::string::npos) break;
        start = semi + 1;
      }
      if (applies && secs > 0 && (!longest || secs > *longest)) longest = secs;
    }
  }
  // A 429 always leads to a pause. Retry-After in its date form parses as 0 and so falls back to
  // 60 seconds.
  if (reply.status == 429 && !longest) {
    long secs = reply.retry_after ? std::strtol(reply.retry_after->c_str(), nullptr, 10) : 0;
    longest = secs > 0 ? secs : 60;
  }
  return longest;
}

Value os_context() {
  Value os = Value::object();
  os["name"] = "Linux";
  struct utsname u {};
  if (::uname(&u) == 0) os["kernel_version"] = dravik_qes_core::util::utf8_lossy(u.release);
  return os;
}

Value device_context() {
  Value device = Value::object();
  device["arch"] = std::string(dravik_platform::kArchWord);
  // The zeroed buffer and the size less one keep the name terminated even if gethostname cuts it
  // short.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0) device["name"] = dravik_qes_core::util::utf8_lossy(host);
  return device;
}

}  // namespace

std::string build_envelope(const CrashEvent& event, const Dsn& dsn, std::string_view sent_at) {
  Value header = Value::object();
  header["event_id"] = event.event_id;
  header["dsn"] = dsn.text;
  header["sent_at"] = std::string(sent_at);
  // Serialised before the item header, which has to state the payload's length in bytes. The
  // closing line feed is not counted in it.
  std::string payload = dravik_qes_core::json::dump_compact(crash_event_json(event)).value_or("{}");
  Value item = Value::object();
  item["type"] = "event";
  item["length"] = payload.size();
  item["content_type"] = "application/json";
  std::string out = dravik_qes_core::json::dump_compact(header).value_or("{}");
  out += '\n';
  out += dravik_qes_core::json::dump_compact(item).value_or("{}");
  out += '\n';
  out += payload;
  out += '\n';
  return out;
}

// dsn_ is set before the thread starts and not changed afterwards, so send can read it without the
// mutex.
CrashReportClient::CrashReportClient(CrashClientOptions options) : options_(std::move(options)) {
  if (auto dsn = parse_dsn(options_.dsn)) dsn_ = std::move(*dsn);
  if (!dsn_) return;  // a disabled client: no thread, nothing sent
  curl_init_once();
  worker_ = std::thread([this] { run(); });
}

// The flush must come before stopping_ is set, because run leaves its loop as soon as it sees that
// flag. Whatever is left after the time-out is discarded, and abort_ cuts short a request in
// flight so that join need not wait for the request time-out.
CrashReportClient::~CrashReportClient() {
  if (!worker_.joinable()) return;
  flush(options_.shutdown_timeout);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  abort_ = true;
  wake_.notify_all();
  worker_.join();
}

// The hook runs here, on the caller's thread and outside the mutex. Each call makes a new event
// id, so an event built here is not the one a later capture_message sends.
CrashEvent CrashReportClient::make_message_event(std::string_view text, CrashLevel level) const {
  CrashEvent e;
  e.event_id = new_event_id();
  e.timestamp = dravik_qes_core::util::rfc3339_now();
  e.level = level;
  e.message = std::string(text);
  if (!options_.release.empty()) e.release = options_.release;
  if (!options_.server_name.empty()) e.server_name = options_.server_name;
  e.contexts["os"] = os_context();
  e.contexts["device"] = device_context();
  if (options_.before_send) options_.before_send(e);
  // The hook clears whatever tags the event gathered; the context's own tags
  // hold fixed codes set by this program and are what a report is sorted by.
  for (auto& [name, value] : crash_context_tags()) e.tags[name] = value;
  return e;
}

void CrashReportClient::capture_message(std::string_view text, CrashLevel level) {
  if (!dsn_) return;
  enqueue(make_message_event(text, level));
}

// Needs dsn_, which capture_message has checked. Serialising happens before the lock is taken, so
// the worker is not held up. A full queue drops the new event and keeps the older ones.
void CrashReportClient::enqueue(CrashEvent event) {
  std::string body = build_envelope(event, *dsn_, dravik_qes_core::util::rfc3339_now());
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || queue_.size() >= kQueueLimit) return;
    queue_.push_back(std::move(body));
  }
  wake_.notify_one();
}

bool CrashReportClient::flush(std::chrono::milliseconds timeout) {
  if (!dsn_) return true;
  std::unique_lock lock(mutex_);
  // An empty queue is not enough: the last envelope has left it while still being sent, and busy_
  // covers that time.
  return idle_.wait_for(lock, timeout, [this] { return queue_.empty() && !busy_; });
}

void CrashReportClient::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) break;
    std::string body = std::move(queue_.front());
    queue_.pop_front();
    // An envelope that comes up during a server-imposed pause is dropped, not put back.
    const bool blocked = std::chrono::steady_clock::now() < disabled_until_;
    // Set under the same lock as the pop, so flush cannot see an empty queue and an idle worker in
    // between.
    busy_ = true;
    // send locks the mutex itself to store a pause, so holding it here would deadlock; it would
    // also block enqueue for the whole request.
    lock.unlock();
    if (!blocked) send(body);
    lock.lock();
    busy_ = false;
    idle_.notify_all();
  }
  busy_ = false;
  idle_.notify_all();
}

void CrashReportClient::send(const std::string& body) {
  CURL* curl = curl_easy_init();
  if (!curl) return;
  std::string auth = "X-Sentry-Auth: Sentry sentry_version=7, sentry_client=" + std::string(app::kPackageName) +
                     "/" + std::string(app::kVersion) + ", sentry_key=" + dsn_->public_key;
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/x-sentry-envelope");
  headers = curl_slist_append(headers, auth.c_str());
  // A header name without a value removes the header libcurl would add, avoiding its wait for a
  // 100 Continue reply.
  headers = curl_slist_append(headers, "Expect:");
  std::string agent = std::string(app::kPackageName) + "/" + std::string(app::kVersion);
  Reply reply;
  curl_easy_setopt(curl, CURLOPT_URL, dsn_->envelope_url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for time-outs, which is unsuitable in a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // A redirect ends the request instead of carrying the envelope on to another address.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kRequestTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // libcurl keeps only the pointer, so body must outlive curl_easy_perform. The same holds for the
  // header list.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  // Progress calls are off by default; without this on_progress would not run and abort_ would
  // have no effect.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &abort_);
  // HTTP error statuses also arrive as CURLE_OK, which is how a 429 reaches blocked_seconds.
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    if (auto secs = blocked_seconds(reply)) {
      std::lock_guard lock(mutex_);
      disabled_until_ = std::chrono::steady_clock::now() + std::chrono::seconds(*secs);
    }
  }
  // Sending failures are the client's own concern: the event is dropped.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}

}  // namespace dravik_zozo_derez::telemetry
