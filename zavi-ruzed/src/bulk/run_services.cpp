/*
 * Carries out the timestamp and long-term work of a bulk run. The plain timestamp, anchor and
 * revocation-list calls pass the run's timestamp choice on to the tsa functions. bulk_ltv_upgrade
 * gathers certificates for the signer's chain, lets archive_source decide who gives the archive
 * timestamp, and hands everything to run_upgrade on the blocking pool. The JobAnswer that comes
 * back is then turned into an upgraded file or an error.
 */
#include "bulk/run_services.h"

#include <memory>

#include "logging/log.h"
#include "lta/lta_augment.h"
#include "net/http_client.h"
#include "pades/error.h"
#include "pades/tsa_verify.h"
#include "runtime/runtime.h"
#include "trust/anchors.h"
#include "trust_store/extra_roots.h"
#include "tsa/archive_direct.h"
#include "tsa/client_objects.h"

namespace dravik_zozo_derez::bulk {
namespace {

namespace core = dravik_qes_core;

// What the blocking job gives back.
struct JobAnswer {
  // run_upgrade fills one of the three: the result on success, the code when the self-check
  // failed, and the text for other failures. The caller tests them in that order.
  std::optional<core::lta::LtaResult> result;
  std::optional<std::string> self_check_code;  // of a failed new revision
  std::string error_text;
};

JobAnswer run_upgrade(const std::string& pdf, const std::vector<TimestampServices::Der>& chain,
                      core::pades::TsaRequester* requester, const LongTermSettings& lt) {
  JobAnswer out;
  core::net::ClientSettings settings;
  settings.protocols = "http,https";
  settings.timeout = std::chrono::milliseconds(30000);
  settings.ca_file = lt.fetch_ca_file;
  auto fetcher = core::net::HttpClient::create(std::move(settings));
  if (!fetcher) {
    out.error_text = "bulk: revocation client not built";
    return out;
  }
  // `requester` is null when no archive timestamp is to be asked for. The fetcher and the
  // requester are only lent, so both must live until this call returns.
  auto result = core::lta::lta_augment(pdf, chain, *fetcher, requester, lt.document_hosts);
  if (result) {
    out.result = std::move(*result);
    return out;
  }
  // A failed self-check is kept apart from the error text because the caller hands its code on,
  // while the text is logged.
  if (const auto* failed = result.error().get_if<core::pades::PadesError::SelfCheckFailed>()) {
    out.self_check_code = std::string(core::pades::self_check_code_name(failed->code));
    return out;
  }
  out.error_text = result.error().display();
  return out;
}

}  // namespace

asio::awaitable<std::optional<TimestampServices::Der>> BulkRunServices::tsa_bulk_timestamp(
    std::span<const std::uint8_t> data) {
  // An asio awaitable starts suspended, so the caller's bytes must stay alive until this line
  // runs. From then on the task works on its own copy.
  Der copy(data.begin(), data.end());
  auto task = tsa::tsa_bulk_timestamp(rt_, choice_, std::move(copy));
  co_return co_await std::move(task);
}

std::vector<TimestampServices::Der> BulkRunServices::tsa_trust_anchors() const {
  return tsa::tsa_bulk_anchors(choice_);
}

asio::awaitable<ArchiveTimestampSource> BulkRunServices::archive_source() {
  ArchiveTimestampSource source;
  if (!long_term_.archive) co_return source;
  if (auto* proxy = std::get_if<tsa::BulkTimestampChoice::Proxy>(&choice_.v)) {
    // When there is no token source, or neither call yields a token, the kind stays None. The
    // upgrade then still runs, with a null requester, instead of failing.
    std::optional<std::string> token;
    if (proxy->tokens) {
      token = co_await proxy->tokens->current_access_token();
      if (!token) token = co_await proxy->tokens->refreshed_access_token();
    }
    if (token) {
      source.kind = ArchiveTimestampSource::Kind::Proxy;
      source.access_token = std::move(*token);
    }
    co_return source;
  }
  source.kind = ArchiveTimestampSource::Kind::Direct;
  co_return source;
}

asio::awaitable<std::expected<LtvUpgrade, LtvUpgradeError>> BulkRunServices::bulk_ltv_upgrade(std::string signed_pdf,
                                                                                             Der) {
  // 1, 2: the signer's chain out of the card's certificates and the built-in anchors and intermediates.
  std::vector<Der> candidates = long_term_.card_certs;
  for (auto& d : core::trust::embedded_anchor_set()) candidates.push_back(std::move(d));
  for (auto& d : core::trust::embedded_sub_cas()) candidates.push_back(std::move(d));
  // A root the user approved ends the chain as a built-in one does, as on the single signing road: without it
  // the level is measured short of the root, the file stays B-T and no archive timestamp is asked for.
  for (auto& d : trust_store::approved_extra_root_ders()) candidates.push_back(std::move(d));
  // The result serves as the signer's chain for the job, so every candidate has to be in the list
  // before this call.
  std::vector<Der> chain = core::pades::timestamp_token_check(long_term_.signer_cert, candidates);

  // 3.
  ArchiveTimestampSource source = co_await archive_source();
  std::unique_ptr<core::pades::TsaRequester> requester;
  if (source.kind == ArchiveTimestampSource::Kind::Proxy) {
    const auto& proxy = std::get<tsa::BulkTimestampChoice::Proxy>(choice_.v);
    requester = std::make_unique<tsa::ProxyArchiveRequester>(proxy.endpoint, std::move(source.access_token));
  } else if (source.kind == ArchiveTimestampSource::Kind::Direct) {
    // archive_source answers Direct for every choice that is not Proxy, while std::get throws
    // unless the choice holds a DirectTarget. A new kind of choice therefore needs handling in
    // both places.
    const auto& direct = std::get<tsa::DirectTarget>(choice_.v);
    // The stored credential goes with the archive request as with signature timestamps, over https only.
    requester = std::make_unique<tsa::DirectArchiveRequester>(direct, tsa::tsa_bulk_anchors(choice_));
  }
  // Must be read before the move below, which leaves `requester` null.
  const bool archive_asked = requester != nullptr;

  // 4. The job runs to its end even when this call is dropped; its result is then discarded.
  std::shared_ptr<core::pades::TsaRequester> shared_requester = std::move(requester);
  // The closure owns all it needs, including a copy of the settings, and does not capture `this`,
  // because the job can outlive both this call and the service object. The shared pointer also
  // keeps the closure copyable, which a captured unique_ptr would not.
  auto job = [pdf = std::move(signed_pdf), chain = std::move(chain), shared_requester, lt = long_term_] {
    if (lt.on_job_start) lt.on_job_start();
    return run_upgrade(pdf, chain, shared_requester.get(), lt);
  };
  auto outcome = co_await runtime::spawn_blocking(rt_, std::move(job));

  // 5.
  if (!outcome) co_return std::unexpected(LtvUpgradeError{"bulk: the long-term job ended abnormally", std::nullopt});
  JobAnswer& answer = *outcome;
  if (!answer.result) {
    if (answer.self_check_code) {
      co_return std::unexpected(LtvUpgradeError{"bulk: the new revision failed its self-check", answer.self_check_code});
    }
    // The text is logged before the next statement moves it into the error.
    core::logging::warn(tsa::kBulkLogTarget, "bulk LTV/LTA upgrade failed, B-T kept: {}", answer.error_text);
    co_return std::unexpected(LtvUpgradeError{std::move(answer.error_text), std::nullopt});
  }
  core::lta::LtaResult& r = *answer.result;
  LtvUpgrade up;
  up.pdf = std::move(r.pdf);
  // Without a requester this is false whatever the result says about skipping. A B-LTA run whose
  // proxy had no token therefore does not claim an archive timestamp.
  up.archive_timestamp_added = archive_asked && !r.document_timestamp_skipped;
  // A successful upgrade can carry a code too: the new bytes are returned together with the
  // archive step's check code.
  if (r.archive_check_code) up.self_check_code = std::string(core::pades::self_check_code_name(*r.archive_check_code));
  up.status = r.level;
  co_return up;
}

asio::awaitable<std::vector<TimestampServices::Der>> BulkRunServices::tsa_bulk_crls(
    std::span<const std::uint8_t> reply, std::span<const std::uint8_t> signature_value) {
  // Both spans are copied for the same reason as in tsa_bulk_timestamp: the task must not depend
  // on the caller's buffers.
  Der reply_copy(reply.begin(), reply.end());
  Der value_copy(signature_value.begin(), signature_value.end());
  auto task = tsa::tsa_bulk_crls(rt_, choice_, std::move(reply_copy), std::move(value_copy));
  co_return co_await std::move(task);
}

}  // namespace dravik_zozo_derez::bulk
