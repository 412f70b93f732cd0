#include "sign/timestamp_stage.h"

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <utility>

#include "auth/session_manager.h"
#include "logging/log.h"
#include "app_dirs/spliced_view.h"
#include "lta/growing_document.h"
#include "lta/lta_augment.h"
#include "pades/tsa.h"
#include "pades/tsa_client.h"
#include "runtime/runtime.h"
#include "services/test_endpoints.h"
#include "sign/failure_texts.h"
#include "trust/anchors.h"
#include "trust/signature_chain.h"
#include "trust_store/extra_roots.h"
#include "tsa/client_objects.h"
#include "tsa/crl_collection.h"
#include "tsa/direct_address.h"
#include "tsa/direct_exchange.h"
#include "tsa/proxy_exchange.h"
#include "tsa/reply_checks.h"
#include "tsa/stored_credential.h"

namespace dravik_zozo_derez::sign {
namespace {

namespace core = dravik_qes_core;
namespace pades = dravik_qes_core::pades;

// Address space kept after the signed revision for the long-term revisions (validation data, the document
// timestamp). Only the pages written are committed.
constexpr std::size_t kLongTermRoom = std::size_t{512} << 20;
using Blob = std::vector<std::uint8_t>;

KeptTsaFailure kept(const tsa::TsaFailure& f) { return {std::string(f.code), f.message_tr}; }

bool is_proxy(const std::optional<TimestampSource>& source) {
  return !source || std::holds_alternative<TimestampSource::Dravik>(source->value);
}

}  // namespace

asio::awaitable<std::vector<Blob>> tsa_crl_collect(runtime::Runtime& rt, Blob response,
                                                   std::span<const std::uint8_t> signature, std::vector<Blob> anchors) {
  auto token = pades::parse_tsr(response);
  if (!token) co_return std::vector<Blob>{};
  std::array<std::uint8_t, 32> imprint{};
  SHA256(signature.data(), signature.size(), imprint.data());
  auto job = [token = std::move(*token), imprint, anchors = std::move(anchors)] {
    return tsa::tsa_verify_with_crl(token, imprint, std::optional<std::vector<Blob>>(anchors));
  };
  auto collected = co_await runtime::spawn_blocking(rt, std::move(job));
  if (!collected) co_return std::vector<Blob>{};
  co_return std::move(*collected);
}

asio::awaitable<AcquiredTimestamp> acquire_timestamp(TimestampStageInput in) {
  AcquiredTimestamp out;
  if (is_proxy(in.source)) {
    std::optional<std::string> token;
    if (in.session) token = co_await in.session->current_access_token();
    if (!token) {
      out.failure = KeptTsaFailure{"TSA_UNAUTHORIZED", "Oturum doğrulanamadı."};
      co_return out;
    }
    tsa::ProxyEndpoint endpoint{in.api_origin, in.api_ca_file};
    auto fetched = co_await tsa::tsa_proxy_fetch(*in.rt, endpoint, *token, in.signature);
    if (!fetched && fetched.error().code == "TSA_UNAUTHORIZED") {
      auto renewed = co_await in.session->session_token_refresh();
      if (renewed) {
        core::logging::info(kSignLogTarget, "B-T proxy: access token expired — refreshed, retrying once");
        fetched = co_await tsa::tsa_proxy_fetch(*in.rt, endpoint, *renewed, in.signature);
      }
    }
    if (!fetched) {
      core::logging::warn(kSignLogTarget,
                          "B-T timestamp proxy failed: code={} (fail-closed gate below decides abort vs. save; never "
                          "a silent B-B)",
                          fetched.error().code);
      out.failure = kept(fetched.error());
      co_return out;
    }
    // Proxy tokens answer for the product's authority: only the Kamu SM roots anchor them.
    std::vector<Blob> anchors = core::trust::kamusm_anchor_set();
    // Named before the await: g++ 12 copies a co_await operand's temporaries bytewise.
    auto collect = tsa_crl_collect(*in.rt, *fetched, in.signature, anchors);
    auto crls = co_await std::move(collect);
    out.requester = std::make_unique<tsa::PrefetchedTsaRequester>(std::move(*fetched), std::move(anchors),
                                                                  std::move(crls));
    co_return out;
  }
  const auto& direct = std::get<TimestampSource::Direct>(in.source->value);
  tsa::DirectTarget target{direct.url, std::nullopt, in.direct_ca_file};
  if (direct.use_stored_credential && in.credentials) {
    // A store that cannot be read, or an entry that is missing or unreadable, sends the request without one.
    auto loaded = tsa::tsa_credential_load(*in.credentials, direct.url);
    if (auto* cred = std::get_if<tsa::CredWire>(&loaded)) {
      target.credential = std::move(*cred);
      std::fill(cred->password.begin(), cred->password.end(), '\0');
    }
  }
  auto exchange = tsa::tsa_direct_timestamp(*in.rt, std::move(target), in.signature);
  auto fetched = co_await std::move(exchange);
  if (!fetched) {
    out.failure = kept(fetched.error());
    co_return out;
  }
  // Built-in timestamp anchors first, then the roots the user approved, as the folder holds them now.
  std::vector<Blob> anchors = core::trust::timestamp_anchor_set();
  for (auto& root : trust_store::approved_extra_root_ders()) anchors.push_back(std::move(root));
  auto collect = tsa_crl_collect(*in.rt, *fetched, in.signature, anchors);
  auto crls = co_await std::move(collect);
  out.requester = std::make_unique<tsa::PrefetchedTsaRequester>(std::move(*fetched), std::move(anchors),
                                                                std::move(crls));
  co_return out;
}

asio::awaitable<ArchiveSource> choose_archive_source(const LtvStageInput& in) {
  ArchiveSource a;
  if (in.level != 3) co_return a;
  if (in.archive_tsa_url && tsa::url_host(*in.archive_tsa_url)) {
    a.kind = ArchiveSource::Kind::Direct;
    a.url_or_origin = *in.archive_tsa_url;
    a.ca_file = in.direct_ca_file;
    co_return a;
  }
  if (is_proxy(in.source)) {
    std::optional<std::string> token;
    if (in.session) {
      token = co_await in.session->current_access_token();
      if (!token) token = co_await in.session->session_token_refresh();
    }
    if (token) {
      a.kind = ArchiveSource::Kind::Proxy;
      a.url_or_origin = in.api_origin;
      a.access_token = *token;
      a.ca_file = in.api_ca_file;
    }
    co_return a;
  }
  a.kind = ArchiveSource::Kind::Direct;
  a.url_or_origin = std::get<TimestampSource::Direct>(in.source->value).url;
  a.ca_file = in.direct_ca_file;
  co_return a;
}

std::expected<LtvOutcome, std::string> ltv_upgrade_job(core::lta::GrowingDocument& output,
                                                       const std::vector<core::x509::Der>& chain,
                                                       const ArchiveSource& archive,
                                                       const core::pades::InputDigests* known_source,
                                                       core::lta::DocumentHosts hosts) {
  auto client = auth::SessionManager::blocking_http_client();
  if (!client) return std::unexpected(client.error());
  tsa::TsaEndpoint endpoint;
  switch (archive.kind) {
    case ArchiveSource::Kind::None: break;
    case ArchiveSource::Kind::Direct:
      endpoint.v = tsa::TsaEndpoint::Direct{archive.url_or_origin, archive.ca_file};
      break;
    case ArchiveSource::Kind::Proxy:
      endpoint.v = tsa::TsaEndpoint::Proxy{tsa::ProxyEndpoint{archive.url_or_origin, archive.ca_file},
                                           archive.access_token};
      break;
  }
  auto requester = tsa::tsa_client_for_url(endpoint);
  if (!requester) return std::unexpected(requester.error());
  return ltv_outcome_of(core::lta::lta_augment_in_place(output, chain, *client, requester->get(),
                                                        hosts, known_source));
}

asio::awaitable<LtvStageResult> run_ltv_stage(LtvStageInput in, SignedOutput output) {
  std::vector<core::x509::Der> pool = in.token_certs;
  for (auto& d : core::trust::embedded_anchor_set()) pool.push_back(std::move(d));
  for (auto& d : core::trust::embedded_sub_cas()) pool.push_back(std::move(d));
  // A root the user approved ends the chain as a built-in one does: the level is measured up to it, and the
  // signer's revocation data is checked against it.
  for (auto& d : trust_store::approved_extra_root_ders()) pool.push_back(std::move(d));
  // Linked by signature: the pool holds what a mobile server handed over, and a certificate that only bears an
  // issuer's name would put its own addresses and bytes into the signed file.
  std::vector<core::x509::Der> chain = core::trust::chain_by_signature(in.signer_cert, pool);
  ArchiveSource archive = co_await choose_archive_source(in);
  LtvStageResult result;
  result.archive_source_given = archive.kind != ArchiveSource::Kind::None;
  const core::lta::DocumentHosts hosts = app::fetch_hosts_for(in.api_origin);
  auto job = [output = std::move(output), chain = std::move(chain), archive, hosts]() -> LtvJobResult {
    // The source's pages are mapped, not copied; the signed revision and the long-term revisions are the
    // only bytes of the file the process holds.
    auto view = core::app_dirs::SplicedView::over(*output.source, output.tail.size() + kLongTermRoom);
    if (!view) return "sign: the source could not be mapped for the long-term stage: " + view.error().message;
    if (!view->append(output.tail)) return std::string("sign: no room for the signed revision");
    if (view->faulted() || output.source->faulted()) {
      return std::string("sign: the source became shorter while it was read");
    }
    core::lta::SplicedDocument document(*view);
    // The source is the mapping the prepare digested, so its states stand for the view's first bytes.
    auto r = ltv_upgrade_job(document, chain, archive, &output.source_digests, hosts);
    if (view->faulted()) return std::string("sign: the source became shorter while it was read");
    if (!r) return r.error();
    // The writer only appends: what precedes its revisions is the source, saved by the kernel's copy.
    r->output = std::string(view->appended());
    return std::move(*r);
  };
  auto outcome = co_await runtime::spawn_blocking(*in.rt, std::move(job));
  result.job = outcome ? std::move(*outcome) : LtvJobResult{LtvTaskDied{}};
  co_return result;
}

}  // namespace dravik_zozo_derez::sign
