#include "lta/lta_augment.h"

#include <algorithm>

#include "cms/signed_data.h"
#include "cms/signer_lookup.h"
#include "lta/doc_timestamp_revision.h"
#include "lta/dss_revision.h"
#include "lta/dss_store.h"
#include "lta/prefix_digests.h"
#include "lta/signature_level.h"
#include "pades/ltv_signatures.h"
#include "pades/revocation_fetch.h"
#include "verify/timestamp_proof.h"
#include "x509/cert_readers.h"

namespace dravik_qes_core::lta {
namespace {

using pades::PadesError;

using Clock = std::chrono::steady_clock;

// Times the authority's answers for the caller's report; everything else is passed through.
class TimedRequester final : public pades::TsaRequester {
 public:
  TimedRequester(pades::TsaRequester& inner, std::chrono::nanoseconds& waited) : inner_(inner), waited_(waited) {}
  std::expected<Blob, pades::TsaClientError> request(std::span<const std::uint8_t> tsq) override {
    const auto start = Clock::now();
    auto answer = inner_.request(tsq);
    waited_ += Clock::now() - start;
    return answer;
  }
  bool use_nonce() const override { return inner_.use_nonce(); }
  std::optional<std::vector<Blob>> trust_anchors() override { return inner_.trust_anchors(); }
  std::optional<std::vector<Blob>> tsa_crls() override { return inner_.tsa_crls(); }

 private:
  pades::TsaRequester& inner_;
  std::chrono::nanoseconds& waited_;
};

// Room kept after the DSS revision for the document timestamp's objects and window, so it is appended in place.
constexpr std::size_t kTimestampRoom = 262144;

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::vector<x509::ParsedCert> parsed(std::span<const Bytes> ders) {
  std::vector<x509::ParsedCert> out;
  for (const Bytes& der : ders) {
    if (auto cert = x509::parse_certificate(der)) out.push_back(std::move(*cert));
  }
  return out;
}

void add_once(std::vector<Bytes>& list, Bytes der) {
  if (std::find(list.begin(), list.end(), der) == list.end()) list.push_back(std::move(der));
}

// The certificates the document's signatures carry for their timestamps: a document timestamp's own, and those of
// a signature's signature-timestamp token.
std::vector<Bytes> document_certificates(const std::vector<pades::LtvSignature>& signatures) {
  std::vector<Bytes> out;
  for (const pades::LtvSignature& sig : signatures) {
    const auto cms = bytes_of(trimmed_cms(sig.contents));
    if (sig.is_document_timestamp) {
      auto sd = cms::cms_parse_signed_data(cms);
      if (!sd) continue;
      for (auto& [cert, der] : cms::signed_data_certificates(*sd)) add_once(out, std::move(der));
    } else {
      for (auto& der : verify::signature_timestamp_certificates(cms)) add_once(out, std::move(der));
    }
  }
  return out;
}

template <typename T>
void append(std::vector<T>& to, std::vector<T> from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

std::expected<LtaResult, PadesError> lta_augment_in_place(GrowingDocument& document, std::span<const Bytes> chain,
                                                          const net::HttpClient& fetcher,
                                                          pades::TsaRequester* requester,
                                                          DocumentHosts document_hosts,
                                                          const pades::InputDigests* known_prefix) {
  std::chrono::nanoseconds waited{0};
  // Revocation data for the signer's own chain, fetched where its certificates say, under the same address rule
  // as the document's: a chain a server handed over names its own addresses.
  const auto own_chain = parsed(chain);
  auto fetch_start = Clock::now();
  pades::RevocationMaterial own = pades::revocation_collect(own_chain, document_client_for(fetcher, document_hosts));
  waited += Clock::now() - fetch_start;

  // The signatures already in the document, and the certificates their tokens carry.
  auto signatures = pades::ltv_signatures(document.bytes());
  if (!signatures) return std::unexpected(signatures.error());
  std::vector<Bytes> gathered = document_certificates(*signatures);

  // The one pass over the file: states where the signatures' first ranges end and at the end, from which the
  // revisions' digests and checks and the levels measured after them go on. Without them everything is read.
  std::vector<std::uint64_t> marks;
  for (const pades::LtvSignature& sig : *signatures) {
    if (sig.byte_range[0] == 0) marks.push_back(sig.byte_range[1]);
  }
  std::optional<PrefixDigests> digests = PrefixDigests::over(document.bytes(), std::move(marks), known_prefix);
  PrefixDigests* kept = digests ? &*digests : nullptr;
  auto known = [&]() -> std::span<const pades::InputDigests> {
    return kept != nullptr ? kept->all() : std::span<const pades::InputDigests>{};
  };

  // Their revocation data: the document chose these addresses, so only public hosts are contacted.
  const auto gathered_parsed = parsed(gathered);
  fetch_start = Clock::now();
  pades::RevocationMaterial theirs =
      pades::revocation_collect(gathered_parsed, document_client_for(fetcher, document_hosts));
  waited += Clock::now() - fetch_start;

  StoreItems items;
  items.certs.assign(chain.begin(), chain.end());
  append(items.certs, std::move(gathered));
  items.crls = std::move(own.crls);
  append(items.crls, std::move(theirs.crls));
  items.ocsps = std::move(own.ocsp_responses);
  append(items.ocsps, std::move(theirs.ocsp_responses));
  for (const pades::LtvSignature& sig : *signatures) {
    if (!sig.is_document_timestamp) items.vri_keys.push_back(vri_key(sig.contents));
  }

  if (auto with_dss = dss_append(document, items, kept); !with_dss) return std::unexpected(with_dss.error());

  LtaResult result;
  result.network_wait = waited;
  result.level = latest_signature_level(document.bytes(), chain, known());
  if (requester == nullptr || result.level < kLevelBLT) {
    result.document_timestamp_skipped = requester != nullptr;
    return result;
  }

  // The document timestamp goes after the DSS revision; a failed self-check leaves it out again.
  TimedRequester timed(*requester, result.network_wait);
  if (auto stamped = append_document_timestamp(document, timed, kept); !stamped) {
    const auto* self_check = stamped.error().get_if<PadesError::SelfCheckFailed>();
    if (self_check == nullptr) return std::unexpected(stamped.error());
    result.archive_check_code = self_check->code;
    return result;
  }
  result.level = latest_signature_level(document.bytes(), chain, known());
  return result;
}

std::expected<LtaResult, PadesError> lta_augment(std::string_view pdf, std::span<const Bytes> chain,
                                                 const net::HttpClient& fetcher, pades::TsaRequester* requester,
                                                 DocumentHosts document_hosts) {
  StringDocument document{std::string(pdf)};
  auto result = lta_augment_in_place(document, chain, fetcher, requester, document_hosts);
  if (!result) return std::unexpected(result.error());
  result->pdf = std::move(document.text());
  return result;
}

}  // namespace dravik_qes_core::lta
