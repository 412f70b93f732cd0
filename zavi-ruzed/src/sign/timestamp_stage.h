// The timestamp and long-term stages of a signature's finishing: the signature timestamp from the product's
// proxy (one refresh-and-retry) or a direct authority, and the long-term job with its archive source.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pades/tsa_requester.h"
#include "sign/finish_policy.h"
#include "sign/timestamp_source.h"
#include "x509/cert_readers.h"

namespace dravik_zozo_derez::auth {
class SessionManager;
}
namespace dravik_zozo_derez::runtime {
class Runtime;
}

namespace dravik_zozo_derez::sign {

// A timestamp response obtained before the embedding: handed to the engine as its only requester. It puts
// no nonce into the request (the answer is already there) and gives the anchors and CRLs it was built with.
class PrefetchedTimestamp final : public dravik_qes_core::pades::TsaRequester {
 public:
  PrefetchedTimestamp(Blob response, std::optional<std::vector<Blob>> anchors, std::optional<std::vector<Blob>> crls)
      : response_(std::move(response)), anchors_(std::move(anchors)), crls_(std::move(crls)) {}
  std::expected<Blob, dravik_qes_core::pades::TsaClientError> request(std::span<const std::uint8_t>) override {
    return response_;
  }
  bool use_nonce() const override { return false; }
  std::optional<std::vector<Blob>> trust_anchors() override { return anchors_; }
  std::optional<std::vector<Blob>> tsa_crls() override { return crls_; }

 private:
  Blob response_;
  std::optional<std::vector<Blob>> anchors_;
  std::optional<std::vector<Blob>> crls_;
};

struct TimestampStageInput {
  runtime::Runtime* rt = nullptr;
  auth::SessionManager* session = nullptr;
  std::string api_origin;
  std::optional<std::string> api_ca_file;
  std::optional<TimestampSource> source;
  std::vector<std::uint8_t> signature;
};

// What the embedding gets: a requester, or the failure that is carried into the fail-closed policy.
struct AcquiredTimestamp {
  std::unique_ptr<dravik_qes_core::pades::TsaRequester> requester;
  std::optional<KeptTsaFailure> failure;
};

asio::awaitable<AcquiredTimestamp> acquire_timestamp(TimestampStageInput input);

// A direct authority's URL as a requester (http or https, host, port and path); none for a URL that
// names no host or carries a user part, so nothing is sent for it.
std::unique_ptr<dravik_qes_core::pades::TsaRequester> direct_requester(std::string_view url,
                                                                      std::vector<std::vector<std::uint8_t>> anchors);

// Where B-LTA's archive timestamp comes from.
struct ArchiveSource {
  enum class Kind : std::uint8_t { None, Direct, Proxy } kind = Kind::None;
  std::string url_or_origin;
  std::string access_token;  // Proxy only
};

struct LtvStageInput {
  runtime::Runtime* rt = nullptr;
  auth::SessionManager* session = nullptr;
  std::string api_origin;
  std::optional<std::string> api_ca_file;
  std::optional<TimestampSource> source;
  std::optional<std::string> archive_tsa_url;
  std::uint8_t level = 2;
  dravik_qes_core::x509::Der signer_cert;
  std::vector<dravik_qes_core::x509::Der> token_certs;
};

struct LtvStageResult {
  LtvJobResult job;
  bool archive_source_given = false;
};

// The archive source rule: an acceptable archive URL, else the proxy when the signature timestamp came from
// it (a token now, or after one refresh), else the direct authority's URL. Only level 3 has one.
asio::awaitable<ArchiveSource> choose_archive_source(const LtvStageInput& input);

// The long-term job on the blocking pool over a copy of the output.
asio::awaitable<LtvStageResult> run_ltv_stage(LtvStageInput input, const std::string& output);

// The job itself: the document security store and, with an archive source, the document timestamp.
// This build has no long-term writer yet, so it reports that as a failure text and the signature is saved
// at the level it reached.
std::expected<LtvOutcome, std::string> ltv_upgrade_job(const std::string& output,
                                                       const std::vector<dravik_qes_core::x509::Der>& chain,
                                                       const ArchiveSource& archive);

}  // namespace dravik_zozo_derez::sign
