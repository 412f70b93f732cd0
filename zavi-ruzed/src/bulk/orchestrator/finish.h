// finish_file_signature: one prepared revision signed on the card, checked, timestamped when the run's level
// asks for it and finished into the bytes of the signed PDF, or one bulk code.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "bulk/error_codes.h"
#include "bulk/signing_session.h"
#include "bulk/timestamp_services.h"
#include "pades/finish.h"
#include "pades/types.h"

namespace dravik_zozo_derez::bulk {

// What the finish reads of its run.
struct BulkRunSettings {
  std::uint8_t level = 0;                       // 0 B-B, 1 B-T, 2 B-LT, 3 B-LTA
  std::shared_ptr<TimestampServices> services;  // empty when the run builds no timestamp service
};

struct FinishedSignature {
  std::string signed_pdf;
  std::uint64_t signing_ms = 0;  // from the start of the finish until the card delivered the signature
  std::uint64_t signing_us = 0;  // the same in microseconds
};

// Whole milliseconds from `start` to `end`, rounded down; 0 when `end` is earlier.
std::uint64_t whole_ms_between(std::chrono::steady_clock::time_point start,
                               std::chrono::steady_clock::time_point end);

// One signature of one file. The card signs the digest of the signed attributes (SHA-256, -384 or -512 by the
// key kind); the value must verify under the signer certificate before any timestamp is spent on it. Above
// B-B the signature timestamp is fetched through the run's service, `file_timestamps` counts it as soon as
// it arrives, and an output without it is refused. Writes no file, retries nothing; the run, the session and
// the counter are borrowed until the returned operation ends.
asio::awaitable<std::expected<FinishedSignature, BulkErrorCode>> finish_file_signature(
    dravik_qes_core::pades::PreparedPdf prepared, const BulkRunSettings& run, SigningSession& session,
    std::uint64_t& file_timestamps);

// The same steps up to the container that goes into the signature window (CMS, with the checked signature
// timestamp above B-B); nothing is embedded or written. For a caller that publishes the file itself from a
// mapped input.
struct ChosenSignature {
  dravik_qes_core::pades::TimestampChoice choice;
  std::uint64_t signing_ms = 0;
  std::uint64_t signing_us = 0;
};
asio::awaitable<std::expected<ChosenSignature, BulkErrorCode>> choose_file_signature(
    const dravik_qes_core::pades::PreparedPdf& prepared, const BulkRunSettings& run, SigningSession& session,
    std::uint64_t& file_timestamps);

}  // namespace dravik_zozo_derez::bulk
