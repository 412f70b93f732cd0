/*
 * Turns a configured endpoint into a timestamp client and carries out its requests.
 * tsa_client_for_url wraps the direct or proxy client in a RecordingTsaRequester, which passes
 * each request to the inner client and hands its response back unchanged. The wrapper keeps the
 * query and token of that exchange behind a mutex for a later tsa_crls call. Until a request has
 * succeeded, tsa_crls has nothing to work on and returns an empty list.
 */
#include "tsa/client_objects.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

#include "pades/tsa.h"
#include "trust/anchors.h"
#include "trust_store/extra_roots.h"
#include "tsa/archive_timestamp.h"
#include "tsa/crl_collection.h"
#include "util/hex.h"

namespace dravik_zozo_derez::tsa {

namespace pades = dravik_qes_core::pades;
namespace trust = dravik_qes_core::trust;

namespace {

std::unexpected<TsaClientError> transport(std::string text) {
  return std::unexpected(TsaClientError{TsaClientError::Transport{std::move(text)}});
}

// The lengths must match too, so "http" does not equal "https"; only A to Z are folded, whatever
// the locale.
bool ascii_iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Testing the limit after each digit keeps value from overflowing on a long text: "65536" is
// refused once 6553 * 10 + 6 passes 65535. One leading plus is dropped, and an empty text is
// refused, so a bare trailing colon is an invalid port.
std::optional<std::uint16_t> port_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

// For example, "host:8443/ts" names no scheme and starts as plain HTTP on port 80; the first slash
// leaves "host:8443" and the path "/ts", and the colon then replaces 80 with 8443.
std::expected<DirectTsaAddress, TsaClientError> direct_tsa_address(std::string_view address) {
  DirectTsaAddress out;
  std::string_view rest = address;
  if (const std::size_t sep = address.find("://"); sep != std::string_view::npos) {
    const std::string_view scheme = address.substr(0, sep);
    if (ascii_iequals(scheme, "https")) {
      out.tls = true;
      out.port = 443;
    } else if (!ascii_iequals(scheme, "http")) {
      // Never downgraded: an address that names another scheme is not reached at all.
      return transport("unsupported scheme");
    }
    rest = address.substr(sep + 3);
  }
  const std::size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  out.path = slash == std::string_view::npos ? std::string("/") : std::string(rest.substr(slash));
  const std::size_t colon = authority.rfind(':');
  out.host = std::string(authority.substr(0, colon));
  if (out.host.empty()) return transport("empty host");
  if (colon != std::string_view::npos) {
    auto port = port_number(authority.substr(colon + 1));
    if (!port) return transport("invalid port");
    out.port = *port;
  }
  return out;
}

ProxyArchiveRequester::ProxyArchiveRequester(ProxyEndpoint endpoint, std::string access_token)
    : endpoint_(std::move(endpoint)), access_token_(std::move(access_token)) {}

ProxyArchiveRequester::~ProxyArchiveRequester() {
  std::fill(access_token_.begin(), access_token_.end(), '\0');
}

std::optional<std::vector<TsaRequester::Blob>> ProxyArchiveRequester::trust_anchors() {
  return trust::kamusm_anchor_set();
}

// The proxy call takes the imprint in hex and not the query, so a query that does not parse ends
// here with the parser's error.
std::expected<TsaRequester::Blob, TsaClientError> ProxyArchiveRequester::request(std::span<const std::uint8_t> tsq) {
  auto imprint = pades::parse_tsq(tsq);
  if (!imprint) return std::unexpected(imprint.error());
  const std::string url = tsa_proxy_url(endpoint_.origin);
  const std::string hex = dravik_qes_core::util::hex_lower(*imprint);
  std::optional<std::expected<Blob, TsaClientError>> result;
  // The worker writes result by reference and is joined before result is read, so no lock is
  // needed. An exception leaving the thread function would terminate the process; it is caught
  // there and becomes an empty result, reported below as a Transport error.
  try {
    std::thread worker([&] {
      try {
        result = tsa_archive_timestamp(url, access_token_, hex, endpoint_.ca_file);
      } catch (...) {
        result.reset();
      }
    });
    worker.join();
  } catch (const std::system_error& e) {
    return transport(std::string("archive thread not started: ") + e.what());
  }
  if (!result) return transport("archive thread panicked");
  return std::move(*result);
}

RecordingTsaRequester::RecordingTsaRequester(std::unique_ptr<TsaRequester> inner) : inner_(std::move(inner)) {}

// A failed request leaves the earlier record in place. A response whose token does not parse
// clears it, so tsa_crls cannot answer for an older token after a newer exchange.
std::expected<TsaRequester::Blob, TsaClientError> RecordingTsaRequester::request(std::span<const std::uint8_t> tsq) {
  auto response = inner_->request(tsq);
  if (!response) return response;
  std::optional<Record> record;
  if (auto token = pades::parse_tsr(*response)) record = Record{Blob(tsq.begin(), tsq.end()), std::move(*token)};
  {
    std::lock_guard lock(mu_);
    record_ = std::move(record);
  }
  return response;
}

std::optional<std::vector<TsaRequester::Blob>> RecordingTsaRequester::tsa_crls() {
  std::optional<Record> record;
  {
    // The record is copied out so that the lock is not held while the CRLs are fetched over the
    // network.
    std::lock_guard lock(mu_);
    record = record_;
  }
  if (!record) return std::vector<Blob>{};
  auto imprint = pades::parse_tsq(record->request);
  // 32 bytes is the length of a SHA-256 digest, the imprint that tsa_verify_with_crl expects.
  if (!imprint || imprint->size() != 32) return std::vector<Blob>{};
  return tsa_verify_with_crl(record->token, *imprint, inner_->trust_anchors());
}

// For None the result is a success that holds a null pointer, so callers must test the pointer as
// well as the expected.
std::expected<std::unique_ptr<TsaRequester>, std::string> tsa_client_for_url(const TsaEndpoint& endpoint) {
  if (std::holds_alternative<TsaEndpoint::None>(endpoint.v)) return std::unique_ptr<TsaRequester>();
  if (const auto* proxy = std::get_if<TsaEndpoint::Proxy>(&endpoint.v)) {
    return std::make_unique<RecordingTsaRequester>(
        std::make_unique<ProxyArchiveRequester>(proxy->endpoint, proxy->access_token));
  }
  const auto& direct = std::get<TsaEndpoint::Direct>(endpoint.v);
  auto address = direct_tsa_address(direct.address);
  if (!address) return std::unexpected(address.error().debug());
  auto http = std::make_unique<pades::HttpTsaRequester>();
  http->host = std::move(address->host);
  http->path = std::move(address->path);
  http->port = address->port;
  http->scheme = address->tls ? pades::HttpTsaRequester::Scheme::Https : pades::HttpTsaRequester::Scheme::Http;
  http->ca_file = direct.ca_file;
  http->timeout = std::chrono::milliseconds(20000);
  http->anchors = trust::timestamp_anchor_set();
  for (auto& root : trust_store::approved_extra_root_ders()) http->anchors.push_back(std::move(root));
  return std::make_unique<RecordingTsaRequester>(std::move(http));
}

}  // namespace dravik_zozo_derez::tsa
