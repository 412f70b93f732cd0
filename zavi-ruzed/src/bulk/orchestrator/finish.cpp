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

namespace {

// The card's value over the signed attributes, confirmed by the certificate, and above B-B the fetched
// timestamp with what checks it.
struct SignedValue {
  std::vector<std::uint8_t> signature;
  std::uint64_t signing_ms = 0;
  std::uint64_t signing_us = 0;
  std::optional<Der> reply;
  std::vector<Der> crls;
  std::vector<Der> anchors;
};

// (g++ 12 mishandles temporaries inside a co_await operand: every awaited operation is a named value.)
asio::awaitable<std::expected<SignedValue, BulkErrorCode>> sign_and_stamp(const pades::PreparedPdf& prepared,
                                                                          const BulkRunSettings& run,
                                                                          SigningSession& session,
                                                                          std::uint64_t& file_timestamps) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::uint8_t> digest = dravik_qes_core::x509::digest_for_key_kind(prepared.key_kind, prepared.signed_attrs);
  auto signing = session.sign_digest(digest);
  auto signed_value = co_await std::move(signing);
  std::vector<std::uint8_t>().swap(digest);
  if (!signed_value) co_return std::unexpected(sign_failure_code(signed_value.error()));
  SignedValue out;
  const auto delivered = std::chrono::steady_clock::now();
  out.signing_ms = whole_ms_between(start, delivered);
  out.signing_us = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(delivered - start).count());
  out.signature = std::move(*signed_value);

  // A value the certificate does not confirm never reaches the authority: no timestamp is spent on it.
  if (auto checked = pades::signer_cert_info(prepared, out.signature); !checked) {
    co_return std::unexpected(bulk_error_code(checked.error()));
  }
  if (run.level == 0) co_return out;

  // The handle is held for the whole call, whatever the run does with its own meanwhile.
  const std::shared_ptr<TimestampServices> services = run.services;
  if (!services) co_return std::unexpected(BulkErrorCode(BulkErrorKind::TSA_HATASI));
  auto asking = services->tsa_bulk_timestamp(out.signature);
  std::optional<Der> reply = co_await std::move(asking);
  if (!reply) co_return std::unexpected(BulkErrorCode(BulkErrorKind::TSA_HATASI));
  // Counted before it is checked: a timestamp that proves unusable was still spent on this file.
  ++file_timestamps;
  auto gathering = services->tsa_bulk_crls(*reply, out.signature);
  out.crls = co_await std::move(gathering);
  out.anchors = services->tsa_trust_anchors();
  out.reply = std::move(reply);
  co_return out;
}

}  // namespace

asio::awaitable<std::expected<FinishedSignature, BulkErrorCode>> finish_file_signature(
    pades::PreparedPdf prepared, const BulkRunSettings& run, SigningSession& session,
    std::uint64_t& file_timestamps) {
  auto stamping = sign_and_stamp(prepared, run, session, file_timestamps);
  auto value = co_await std::move(stamping);
  if (!value) co_return std::unexpected(value.error());
  const std::uint64_t signing_ms = value->signing_ms;
  const std::uint64_t signing_us = value->signing_us;

  if (!value->reply) {
    auto finished = pades::pades_finish(std::move(prepared), value->signature);
    if (!finished) co_return std::unexpected(bulk_error_code(finished.error()));
    co_return FinishedSignature{std::move(*finished), signing_ms, signing_us};
  }
  auto finished = [&] {
    // The engine asks for a token over the SHA-256 of the signature value and gets the one fetched above,
    // checked against these anchors and revocation lists; there is no second authority to fall back on.
    tsa::PrefetchedTsaRequester requester(std::move(*value->reply), std::move(value->anchors), std::move(value->crls));
    const pades::TsaRequesterSet set{&requester, nullptr, true};
    return pades::timestamp_finish(std::move(prepared), value->signature, true, set);
  }();
  if (!finished) co_return std::unexpected(bulk_error_code(finished.error()));
  // The engine fell back to a signature without timestamp: a run never keeps less than its level asks for.
  if (!finished->timestamp_embedded) co_return std::unexpected(BulkErrorCode(BulkErrorKind::TSA_HATASI));
  co_return FinishedSignature{std::move(finished->pdf), signing_ms, signing_us};
}

asio::awaitable<std::expected<ChosenSignature, BulkErrorCode>> choose_file_signature(
    const pades::PreparedPdf& prepared, const BulkRunSettings& run, SigningSession& session,
    std::uint64_t& file_timestamps) {
  auto stamping = sign_and_stamp(prepared, run, session, file_timestamps);
  auto value = co_await std::move(stamping);
  if (!value) co_return std::unexpected(value.error());
  std::expected<pades::TimestampChoice, pades::PadesError> choice = [&] {
    if (!value->reply) return pades::timestamp_choose(prepared, value->signature, false, std::nullopt);
    tsa::PrefetchedTsaRequester requester(std::move(*value->reply), std::move(value->anchors), std::move(value->crls));
    const pades::TsaRequesterSet set{&requester, nullptr, true};
    return pades::timestamp_choose(prepared, value->signature, true, set);
  }();
  if (!choice) co_return std::unexpected(bulk_error_code(choice.error()));
  if (run.level != 0 && !choice->timestamp_embedded) co_return std::unexpected(BulkErrorCode(BulkErrorKind::TSA_HATASI));
  co_return ChosenSignature{std::move(*choice), value->signing_ms, value->signing_us};
}

}  // namespace dravik_zozo_derez::bulk
