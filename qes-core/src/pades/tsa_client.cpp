/*
 * Carries one timestamp request over HTTP/1.1 and hands back the body of the answer. tsa_http_post
 * joins the header block and the request bytes, gives them to net::raw_exchange and passes the
 * whole raw answer to tsa_http_answer_body, which splits it at the blank line and calls
 * tsa_dechunk when the headers mention chunked coding. Nothing here looks inside the timestamp
 * data itself. Failures leave as TsaClientError::Transport with a short text naming the stage that
 * failed.
 */
#include "pades/tsa_client.h"

#include <limits>

#include <fmt/format.h>

#include "net/raw_exchange.h"
#include "util/utf8.h"

namespace dravik_qes_core::pades {
namespace {

using Blob = TsaRequester::Blob;

std::unexpected<TsaClientError> transport(std::string text) {
  return std::unexpected(TsaClientError{TsaClientError::Transport{std::move(text)}});
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Returns a view into the caller's characters, so the string behind it must outlive the result.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// ASCII capitals are folded before comparing, so "Chunked" and "CHUNKED" match too.
bool contains_chunked(std::string_view headers) {
  constexpr std::string_view kWord = "chunked";
  if (headers.size() < kWord.size()) return false;
  for (std::size_t i = 0; i + kWord.size() <= headers.size(); ++i) {
    bool same = true;
    for (std::size_t j = 0; j < kWord.size() && same; ++j) {
      char c = headers[i + j];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == kWord[j];
    }
    if (same) return true;
  }
  return false;
}

// Reads hexadecimal digits with an optional leading plus; "1A" goes 1, then 1 * 16 + 10 = 26.
// Empty text or any other character gives nothing.
std::optional<std::uint64_t> chunk_size(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    // Shifting a larger value left by four would push its top bits out and yield a small, wrong
    // size.
    if (v > (std::numeric_limits<std::uint64_t>::max() >> 4)) return std::nullopt;
    v = (v << 4) | static_cast<std::uint64_t>(d);
  }
  return v;
}

}  // namespace

// The length must be that of the bytes appended afterwards. "Connection: close" asks the server to
// end the connection after its answer, which suits a reader that takes everything after the
// headers as the body.
std::string tsa_http_header_block(std::string_view host, std::string_view path, std::size_t body_len) {
  return fmt::format(
      "POST {} HTTP/1.1\r\nHost: {}\r\nContent-Type: application/timestamp-query\r\nAccept: "
      "application/timestamp-reply\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
      path, host, body_len);
}

// For "4;x=1\r\nWiki\r\n0\r\n\r\n" the size line ends at 5, the data runs from 7 to 10, and pos
// moves to 11, then past the line break to 13, where the zero size ends the loop.
std::expected<Blob, TsaClientError> tsa_dechunk(std::string_view body) {
  Blob out;
  std::size_t pos = 0;
  while (pos < body.size()) {
    const std::size_t eol = body.find("\r\n", pos);
    if (body.size() - pos < 2 || eol == std::string_view::npos) return transport("chunk size");
    // Kept in a named string because size_text is a view into it.
    std::string line = util::utf8_lossy(body.substr(pos, eol - pos));
    std::string_view size_text = trim(line);
    // Drops a chunk extension; without a semicolon find gives npos and substr keeps the whole
    // text.
    size_text = trim(size_text.substr(0, size_text.find(';')));
    auto size = chunk_size(size_text);
    if (!size) return transport("bad chunk size");
    if (*size == 0) break;
    const std::size_t data = eol + 2;
    // Compared by subtraction, since data + *size could wrap for a huge size; data cannot exceed
    // body.size() because the line break was found before it.
    if (*size > body.size() - data) return transport("chunk overrun");
    out.insert(out.end(), body.begin() + static_cast<std::ptrdiff_t>(data),
               body.begin() + static_cast<std::ptrdiff_t>(data + *size));
    pos = data + static_cast<std::size_t>(*size);
    pos = body.size() - pos < 2 ? body.size() : pos + 2;
  }
  return out;
}

std::expected<Blob, TsaClientError> tsa_http_answer_body(std::string_view answer) {
  const std::size_t end = answer.find("\r\n\r\n");
  if (end == std::string_view::npos) return transport("no header terminator");
  const std::string_view headers = answer.substr(0, end);
  const std::string_view body = answer.substr(end + 4);
  const std::string_view status = headers.substr(0, headers.find('\n'));
  if (status.find("200") == std::string_view::npos) {
    return transport(fmt::format("http status: {}", trim(util::utf8_lossy(status))));
  }
  Blob out;
  if (contains_chunked(headers)) {
    auto decoded = tsa_dechunk(body);
    if (!decoded) return std::unexpected(decoded.error());
    out = std::move(*decoded);
  } else {
    out.assign(body.begin(), body.end());
  }
  // An empty body is a failure even under a good status, including a chunked one that opens with a
  // zero chunk.
  if (out.empty()) return transport("empty body");
  return out;
}

std::expected<Blob, TsaClientError> tsa_http_post(const HttpTsaRequester& r, std::span<const std::uint8_t> body) {
  net::RawExchangeSettings s;
  s.host = r.host;
  s.port = r.port;
  s.tls = r.scheme == HttpTsaRequester::Scheme::Https;
  s.ca_file = r.ca_file;
  s.connect_timeout = r.timeout;
  s.io_timeout = r.timeout;
  s.overall = r.overall;
  s.answer_cap = r.answer_cap;
  std::string request = tsa_http_header_block(r.host, r.path, body.size());
  // Appended with an explicit length, because DER may contain zero bytes.
  request.append(reinterpret_cast<const char*>(body.data()), body.size());
  auto answer = net::raw_exchange(s, request);
  if (!answer) {
    using St = net::RawExchangeStage;
    const net::RawExchangeError& e = answer.error();
    switch (e.stage) {
      case St::Resolve: return transport("resolve: " + e.message);
      case St::NoAddress: return transport("no address");
      case St::Connect: return transport("connect: " + e.message);
      case St::Timeout: return transport("timeout: " + e.message);
      case St::Write: return transport("write: " + e.message);
      case St::Read: return transport("read: " + e.message);
      // Going over answer_cap or the overall time is reported as a read failure.
      case St::TooLarge:
      case St::Overall: return transport("read: " + e.message);
    }
  }
  return tsa_http_answer_body(*answer);
}

std::expected<Blob, TsaClientError> HttpTsaRequester::request(std::span<const std::uint8_t> tsq) {
  return tsa_http_post(*this, tsq);
}

}  // namespace dravik_qes_core::pades
