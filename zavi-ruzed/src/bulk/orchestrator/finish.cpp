#include "bulk/orchestrator/finish.h"

#include <optional>
#include <utility>
#include <vector>

#include "bulk/run_helpers.h"
#include "pades/cms_build.h"
#include "pades/finish.h"
#include "tsa/client_objects.h"
#include "x509/sig_alg.h"

namespace dravik_zozo_derez::bulk {

namespace pades = dravik_qes_core::pades;
using Der = TimestampServices::Der;

std::uint64_t whole_ms_between(std::chrono::steady_clock::time_point start,
                               std::chrono::steady_clock::time_point end) {
  if (end <= start) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count());
}

// (g++ 12 mishandles temporaries inside a co_await operand: every awaited operation is a named value.)
asio::awaitable<std::expected<FinishedSignature, BulkErrorCode>> finish_file_signature(
    pades::PreparedPdf prepared, const BulkRunSettings& run, SigningSession& session,
    std::uint64_t& file_timestamps) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::uint8_t> digest = dravik_qes_core::x509::digest_for_key_kind(prepared.key_kind, prepared.signed_attrs);
  auto signing = session.sign_digest(digest);
  auto signed_value = co_await std::move(signing);
  std::vector<std::uint8_t>().swap(digest);
  if (!signed_value) co_return std::unexpected(sign_failure_code(signed_value.error()));
  const std::uint64_t signing_ms = whole_ms_between(start, std::chrono::steady_clock::now());
  const std::vector<std::uint8_t> signature = std::move(*signed_value);

  // A value the certificate does not confirm never reaches the authority: no timestamp is spent on it.
  if (auto checked = pades::signer_cert_info(prepared, signature); !checked) {
    co_return std::unexpected(bulk_error_code(checked.error()));
  }

  if (run.level == 0) {
    auto finished = pades::pades_finish(std::move(prepared), signature);
    if (!finished) co_return std::unexpected(bulk_error_code(finished.error()));
    co_return FinishedSignature{std::move(*finished), signing_ms};
  }

  // The handle is held for the whole call, whatever the run does with its own meanwhile.
  const std::shared_ptr<TimestampServices> services = run.services;
  if (!services) co_return std::unexpected(BulkErrorCode(BulkErrorKind::TSA_HATASI));
  auto asking = services->tsa_bulk_timestamp(signature);
  std::optional<Der> reply = co_await std::move(asking);
  if (!reply) co_return std::unexpected(BulkErrorCode(BulkErrorKind::TSA_HATASI));
  // Counted before it is checked: a timestamp that proves unusable was still spent on this file.
  ++file_timestamps;
  auto gathering = services->tsa_bulk_crls(*reply, signature);
  std::vector<Der> crls = co_await std::move(gathering);
  std::vector<Der> anchors = services->tsa_trust_anchors();

  auto finished = [&] {
    // The engine asks for a token over the SHA-256 of the signature value and gets the one fetched above,
    // checked against these anchors and revocation lists; there is no second authority to fall back on.
    tsa::PrefetchedTsaRequester requester(std::move(*reply), std::move(anchors), std::move(crls));
    const pades::TsaRequesterSet set{&requester, nullptr, true};
    return pades::timestamp_finish(std::move(prepared), signature, true, set);
  }();
  if (!finished) co_return std::unexpected(bulk_error_code(finished.error()));
  // The engine fell back to a signature without timestamp: a run never keeps less than its level asks for.
  if (!finished->timestamp_embedded) co_return std::unexpected(BulkErrorCode(BulkErrorKind::TSA_HATASI));
  co_return FinishedSignature{std::move(finished->pdf), signing_ms};
}

}  // namespace dravik_zozo_derez::bulk
