// The timestamp and long-term stages of a signature's finishing: the signature timestamp from the product's
// proxy (one refresh-and-retry) or a direct authority, and the long-term job with its archive source.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app_dirs/mapped_input.h"
#include "lta/growing_document.h"
#include "pades/input_digests.h"
#include "pades/tsa_requester.h"
#include "sign/finish_policy.h"
#include "sign/timestamp_source.h"
#include "x509/cert_readers.h"

namespace dravik_zozo_derez::auth {
class CredentialStore;
class SessionManager;
}
namespace dravik_zozo_derez::runtime {
class Runtime;
}

namespace dravik_zozo_derez::sign {

struct TimestampStageInput {
  runtime::Runtime* rt = nullptr;
  auth::SessionManager* session = nullptr;
  std::string api_origin;
  std::optional<std::string> api_ca_file;
  std::optional<TimestampSource> source;
  std::vector<std::uint8_t> signature;
  // Where a direct authority's stored credential is read; none: the request goes without one.
  auth::CredentialStore* credentials = nullptr;
  // A test authority's CA file in place of the system store for a direct authority (test builds only).
  std::optional<std::string> direct_ca_file;
};

// What the embedding gets: a requester replaying the fetched response with the anchors and CRLs it is to be
// checked against, or the failure that is carried into the fail-closed policy.
struct AcquiredTimestamp {
  std::unique_ptr<dravik_qes_core::pades::TsaRequester> requester;
  std::optional<KeptTsaFailure> failure;
};

asio::awaitable<AcquiredTimestamp> acquire_timestamp(TimestampStageInput input);

// The CRLs of the chain of the authority that answered `response` for `signature`, checked against `anchors`,
// collected on the blocking pool. A response that does not parse, or a task that ends abnormally, gives none.
asio::awaitable<std::vector<std::vector<std::uint8_t>>> tsa_crl_collect(runtime::Runtime& rt,
                                                                        std::vector<std::uint8_t> response,
                                                                        std::span<const std::uint8_t> signature,
                                                                        std::vector<std::vector<std::uint8_t>> anchors);

// Where B-LTA's archive timestamp comes from.
struct ArchiveSource {
  enum class Kind : std::uint8_t { None, Direct, Proxy } kind = Kind::None;
  std::string url_or_origin;
  std::string access_token;  // Proxy only
  // A test authority's or test server's CA file in place of the system store (test builds only).
  std::optional<std::string> ca_file;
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
  // A test authority's CA file in place of the system store for a direct archive authority (test builds only).
  std::optional<std::string> direct_ca_file;
};

struct LtvStageResult {
  LtvJobResult job;
  bool archive_source_given = false;
};

// The archive source rule: an acceptable archive URL, else the proxy when the signature timestamp came from
// it (a token now, or after one refresh), else the direct authority's URL. Only level 3 has one.
asio::awaitable<ArchiveSource> choose_archive_source(const LtvStageInput& input);

// The signed file as the long-term stage gets it: the mapped source and the signed revision that follows it.
struct SignedOutput {
  std::shared_ptr<const dravik_qes_core::app_dirs::MappedInput> source;
  std::string tail;
  // The digest states that the prepare's pass over this same mapping left behind: the stage goes on from them
  // instead of reading the source again. Empty: it reads the source.
  dravik_qes_core::pades::InputDigests source_digests;
};

// The long-term job on the blocking pool. The whole signed file is put together there, not on the caller's
// thread; an outcome's `output` holds only what follows the source (the signed revision and the long-term
// revisions), since the source reaches the saved file by the kernel's copy. A source found shorter than it
// was while it was read fails the job.
asio::awaitable<LtvStageResult> run_ltv_stage(LtvStageInput input, SignedOutput output);

// The job itself: the document security store and, with an archive source, the document timestamp (blocking).
// A client or requester that cannot be built gives its error text.
// `known_source`, when given, is a SHA-256 state over the first bytes of `output` (see lta_augment_in_place);
// `hosts` is where revocation data may be fetched from, for the signer's chain and the document's certificates.
std::expected<LtvOutcome, std::string> ltv_upgrade_job(
    dravik_qes_core::lta::GrowingDocument& output, const std::vector<dravik_qes_core::x509::Der>& chain,
    const ArchiveSource& archive, const dravik_qes_core::pades::InputDigests* known_source = nullptr,
    dravik_qes_core::lta::DocumentHosts hosts = dravik_qes_core::lta::DocumentHosts::PublicOnly);

}  // namespace dravik_zozo_derez::sign
