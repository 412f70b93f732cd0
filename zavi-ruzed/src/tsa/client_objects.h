// The time-stamping clients handed to the signing engine's long-term steps: a direct authority, the archive
// worker through the product's proxy, the recording wrapper that later collects the authority's CRLs, and
// the replay of a response fetched earlier; and the choice of one for a configured endpoint.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "pades/tsa_client.h"
#include "pades/tsa_requester.h"
#include "tsa/proxy_exchange.h"

namespace dravik_zozo_derez::tsa {

using dravik_qes_core::pades::TsaClientError;
using dravik_qes_core::pades::TsaRequester;

// Which timestamp service a long-term job uses.
struct TsaEndpoint {
  struct None {};
  struct Direct {
    std::string address;
    std::optional<std::string> ca_file;  // a test authority's CA file in place of the system store
  };
  struct Proxy {
    ProxyEndpoint endpoint;
    std::string access_token;
  };
  std::variant<None, Direct, Proxy> v;
};

// Where a direct authority is reached.
struct DirectTsaAddress {
  std::string host;
  std::string path;  // starts with "/"; query and fragment kept
  std::uint16_t port = 80;
  bool tls = false;
  bool operator==(const DirectTsaAddress&) const = default;
};

// The address split into host, port and path. The scheme before "://" is read without regard to case:
// "https" is verified TLS (443 by default), "http" or no scheme plain HTTP (80), anything else
// Transport "unsupported scheme". The port follows the authority's last ":".
// Transport "empty host" or "invalid port" for the other refusals.
std::expected<DirectTsaAddress, TsaClientError> direct_tsa_address(std::string_view address);

// The archive worker: the request goes through the product's proxy on a thread of its own.
class ProxyArchiveRequester final : public TsaRequester {
 public:
  ProxyArchiveRequester(ProxyEndpoint endpoint, std::string access_token);
  ~ProxyArchiveRequester() override;
  ProxyArchiveRequester(const ProxyArchiveRequester&) = delete;
  ProxyArchiveRequester& operator=(const ProxyArchiveRequester&) = delete;

  std::expected<Blob, TsaClientError> request(std::span<const std::uint8_t> tsq) override;
  bool use_nonce() const override { return false; }
  // The built-in "kamusm-" roots.
  std::optional<std::vector<Blob>> trust_anchors() override;
  std::optional<std::vector<Blob>> tsa_crls() override { return std::nullopt; }

 private:
  ProxyEndpoint endpoint_;
  std::string access_token_;
};

// Remembers the last successful exchange of the wrapped client so that the CRLs of its authority's chain
// can be collected afterwards.
class RecordingTsaRequester final : public TsaRequester {
 public:
  explicit RecordingTsaRequester(std::unique_ptr<TsaRequester> inner);

  std::expected<Blob, TsaClientError> request(std::span<const std::uint8_t> tsq) override;
  bool use_nonce() const override { return inner_->use_nonce(); }
  std::optional<std::vector<Blob>> trust_anchors() override { return inner_->trust_anchors(); }
  // The CRLs of the recorded token's chain; the empty list when nothing usable is recorded. Blocks.
  std::optional<std::vector<Blob>> tsa_crls() override;

  const TsaRequester& inner() const { return *inner_; }

 private:
  struct Record {
    Blob request;
    Blob token;
  };
  std::unique_ptr<TsaRequester> inner_;
  std::mutex mu_;
  std::optional<Record> record_;
};

// Replays a TimeStampResp obtained earlier; the request it is handed is ignored.
class PrefetchedTsaRequester final : public TsaRequester {
 public:
  explicit PrefetchedTsaRequester(Blob response, std::optional<std::vector<Blob>> anchors = std::nullopt,
                                  std::optional<std::vector<Blob>> crls = std::nullopt)
      : response_(std::move(response)), anchors_(std::move(anchors)), crls_(std::move(crls)) {}

  std::expected<Blob, TsaClientError> request(std::span<const std::uint8_t>) override { return response_; }
  bool use_nonce() const override { return false; }
  std::optional<std::vector<Blob>> trust_anchors() override { return anchors_; }
  std::optional<std::vector<Blob>> tsa_crls() override { return crls_; }

 private:
  Blob response_;
  std::optional<std::vector<Blob>> anchors_;
  std::optional<std::vector<Blob>> crls_;
};

// The client for a long-term job: none for `None`; a recording wrapper around a direct client (anchors: the
// built-in timestamp anchors, then the user's approved roots as they are now) or around the archive worker.
// The error is the debug form of the TsaClientError, and nothing is built.
std::expected<std::unique_ptr<TsaRequester>, std::string> tsa_client_for_url(const TsaEndpoint& endpoint);

}  // namespace dravik_zozo_derez::tsa
