// BulkRunServices: the timestamp and long-term service object of one bulk run, built with the run's timestamp
// choice and, for long-term levels, the card's certificates and the signer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bulk/timestamp_services.h"
#include "lta/document_fetch.h"
#include "tsa/bulk_timestamp.h"

namespace dravik_zozo_derez::runtime {
class Runtime;
}

namespace dravik_zozo_derez::bulk {

// What the long-term upgrade reads of the run.
struct LongTermSettings {
  std::vector<TimestampServices::Der> card_certs;  // the DERs the card listed, in list order
  TimestampServices::Der signer_cert;              // the run's signing certificate
  bool archive = false;                            // the run's level is B-LTA
  // Where the certificates of the document's own timestamps may be fetched from (public hosts in use).
  dravik_qes_core::lta::DocumentHosts document_hosts = dravik_qes_core::lta::DocumentHosts::PublicOnly;
  // A test revocation server's CA file in place of the system store.
  std::optional<std::string> fetch_ca_file;
  // Called on the blocking pool as each upgrade job starts, before its work; a test makes it throw to end the
  // job abnormally.
  std::function<void()> on_job_start;
};

// Where the archive timestamp of one upgrade comes from.
struct ArchiveTimestampSource {
  enum class Kind : std::uint8_t { None, Proxy, Direct } kind = Kind::None;
  std::string access_token;  // Proxy only
};

class BulkRunServices final : public TimestampServices {
 public:
  BulkRunServices(runtime::Runtime& rt, tsa::BulkTimestampChoice choice, LongTermSettings long_term = {})
      : rt_(rt), choice_(std::move(choice)), long_term_(std::move(long_term)) {}

  asio::awaitable<std::optional<Der>> tsa_bulk_timestamp(std::span<const std::uint8_t> data) override;
  std::vector<Der> tsa_trust_anchors() const override;
  // The signed file's revocation data and, at B-LTA, its archive timestamp, on the blocking pool. A failed
  // self-check of the new revision gives its code without a log line; any other failure is logged and the
  // file keeps its B-T form; a job that ends abnormally gives neither bytes nor code.
  asio::awaitable<std::expected<LtvUpgrade, LtvUpgradeError>> bulk_ltv_upgrade(std::string signed_pdf,
                                                                              Der timestamp_token) override;
  asio::awaitable<std::vector<Der>> tsa_bulk_crls(std::span<const std::uint8_t> reply,
                                                  std::span<const std::uint8_t> signature_value) override;

  // Step 3 of the upgrade: none below B-LTA (no token asked); the proxy with the session's token, or a
  // refreshed one, or none without either; the direct authority otherwise.
  asio::awaitable<ArchiveTimestampSource> archive_source();

  const tsa::BulkTimestampChoice& choice() const { return choice_; }

 private:
  runtime::Runtime& rt_;
  tsa::BulkTimestampChoice choice_;
  LongTermSettings long_term_;
};

}  // namespace dravik_zozo_derez::bulk
