/*
 * Sends an OCSP request by POST or a CRL request by GET and returns the raw body, trying again
 * after a failed send or a status outside 2xx. The two public functions differ in the label and
 * the body pointer they hand to fetch. The first 2xx answer ends the loop: read_revocation_body
 * turns it into bytes or an error, and that result is final. The debug form of an error is what
 * the attempt log prints.
 */
#include "trust/revocation_fetch.h"

#include <thread>

#include <fmt/format.h>

#include "logging/log.h"

namespace dravik_qes_core::trust {
namespace {

constexpr std::string_view kTarget = "dravik_zozo_derez::revocation_proxy";

RevocationFetchError transport(std::string text) {
  return {RevocationFetchError::Kind::Transport, std::move(text)};
}

std::expected<std::vector<std::uint8_t>, RevocationFetchError> fetch(const net::HttpClient& client, std::string_view kind,
                                                                     std::string_view url,
                                                                     const std::vector<std::uint8_t>* body,
                                                                     const FetchPause& pause) {
  // Checked before the loop, so an unusable URL costs no request and no pause.
  if (!is_http_url(url)) return std::unexpected(RevocationFetchError{RevocationFetchError::Kind::NoEndpoint, {}});
  // Each failed attempt overwrites this, so the caller gets the error of the last attempt. The
  // default NoEndpoint kind does not leak out, because the loop runs at least once and both
  // failing branches assign it.
  RevocationFetchError last;
  for (int attempt = 1; attempt <= kFetchAttempts; ++attempt) {
    net::Request request;
    request.url = std::string(url);
    // The pointer, not the size, selects the method: an empty but non-null body is still sent as a
    // POST.
    if (body != nullptr) {
      request.method = "POST";
      request.headers = {{"Content-Type", "application/ocsp-request"}, {"Accept", "application/ocsp-response"}};
      request.body = std::string(body->begin(), body->end());
    } else {
      request.method = "GET";
    }
    auto answer = client.send(request);
    if (!answer) {
      last = transport(fmt::format("{}: {}", kind, answer.error().message));
      logging::debug(kTarget, "{}: attempt {}/{} failed: {}", kind, attempt, kFetchAttempts, last.debug());
    } else if (answer->status >= 200 && answer->status <= 299) {
      // Returned whether or not the body could be read: an oversized or cut-off body is not tried
      // again.
      return read_revocation_body(*answer);
    } else {
      const std::string status = fmt::format("{} {}", answer->status, answer->reason);
      logging::debug(kTarget, "{}: attempt {}/{} non-success status {}", kind, attempt, kFetchAttempts, status);
      last = transport(fmt::format("{} status {}", kind, status));
      // The answer is dropped here; its body is never read.
    }
    // No pause follows the last attempt, so three failures wait twice, 1200 ms in total.
    if (attempt < kFetchAttempts) {
      if (pause) {
        pause(kFetchPause);
      } else {
        std::this_thread::sleep_for(kFetchPause);
      }
    }
  }
  return std::unexpected(last);
}

}  // namespace

std::string RevocationFetchError::debug() const {
  auto quoted = [this] {
    std::string out = "\"";
    for (char c : text) {
      // Quotes and backslashes get a backslash in front, so the text a"b prints as "a\"b".
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    return out + "\"";
  };
  switch (kind) {
    case Kind::NoEndpoint: return "NoEndpoint";
    case Kind::Transport: return "Transport(" + quoted() + ")";
    case Kind::Malformed: return "Malformed(" + quoted() + ")";
  }
  // Reached only if kind holds a value outside the enum.
  return "NoEndpoint";
}

bool is_http_url(std::string_view url) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!url.empty() && space(url.front())) url.remove_prefix(1);
  while (!url.empty() && space(url.back())) url.remove_suffix(1);
  std::string lower(url.substr(0, 8));
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower.starts_with("http://") || lower.starts_with("https://");
}

std::expected<std::vector<std::uint8_t>, RevocationFetchError> read_revocation_body(net::Response& response) {
  auto body = net::read_body_capped(response);
  const auto too_large = [] {
    return std::unexpected(RevocationFetchError{RevocationFetchError::Kind::Malformed,
                                                fmt::format("response exceeds {} bytes", kRevocationBodyLimit)});
  };
  if (!body) {
    // Only TooLarge becomes Malformed; other read errors share one fixed Transport text.
    if (body.error() == net::BodyError::TooLarge) return too_large();
    return std::unexpected(transport("body: net: the answer body was cut off before its end"));
  }
  // Holds the limit here whatever cap the reader applied; a body of exactly 5242880 bytes passes.
  if (body->size() > kRevocationBodyLimit) return too_large();
  return std::vector<std::uint8_t>(body->begin(), body->end());
}

std::expected<std::vector<std::uint8_t>, RevocationFetchError> revocation_fetch_ocsp(
    const net::HttpClient& client, std::string_view url, const std::vector<std::uint8_t>& request,
    const FetchPause& pause) {
  return fetch(client, "ocsp", url, &request, pause);
}

std::expected<std::vector<std::uint8_t>, RevocationFetchError> revocation_fetch_crl(const net::HttpClient& client,
                                                                                    std::string_view url,
                                                                                    const FetchPause& pause) {
  return fetch(client, "crl", url, nullptr, pause);
}

}  // namespace dravik_qes_core::trust
