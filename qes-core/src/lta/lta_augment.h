// Turning a signed PDF into a long-term one: a DSS revision with the validation data of every signature, then a
// document timestamp when the most recent signature reaches B-LT.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lta/document_fetch.h"
#include "lta/growing_document.h"
#include "net/http_client.h"
#include "pades/input_digests.h"
#include "pades/error.h"
#include "pades/tsa_requester.h"

namespace dravik_qes_core::lta {

using Bytes = std::vector<std::uint8_t>;

struct LtaResult {
  std::string pdf;  // the whole file (lta_augment); empty from lta_augment_in_place, whose document holds it
  // A requester was given but the level after the DSS revision was below B-LT, so no timestamp was asked for.
  bool document_timestamp_skipped = false;
  // The level of the most recent signature after the last revision kept: 0 B-B, 1 B-T, 2 B-LT, 3 B-LTA.
  std::uint8_t level = 0;
  // The self-check code of a document-timestamp revision that was dropped.
  std::optional<pades::SelfCheckCode> archive_check_code;
  // Time spent waiting for revocation data and the authority's answer (the rest is the operation's own work).
  std::chrono::nanoseconds network_wait{0};
};

// `chain` is the signer's chain, leaf first (DER). Blocking: revocation data and the timestamp are fetched. The
// input is never changed; revocation data for the chain and for certificates taken from the document is fetched
// from as `document_hosts` allows.
std::expected<LtaResult, pades::PadesError> lta_augment(std::string_view pdf, std::span<const Bytes> chain,
                                                        const net::HttpClient& fetcher,
                                                        pades::TsaRequester* requester,
                                                        DocumentHosts document_hosts = DocumentHosts::PublicOnly);

// The same over a document that the revisions are appended to in place (a mapped file is never copied). On
// failure the document may hold the DSS revision already; the caller drops it with the failure. The document is
// read once; `known_prefix`, a SHA-256 state that the signing left over the first bytes of these same bytes (the
// source it has just digested), spares that read those bytes.
std::expected<LtaResult, pades::PadesError> lta_augment_in_place(GrowingDocument& document,
                                                                 std::span<const Bytes> chain,
                                                                 const net::HttpClient& fetcher,
                                                                 pades::TsaRequester* requester,
                                                                 DocumentHosts document_hosts = DocumentHosts::PublicOnly,
                                                                 const pades::InputDigests* known_prefix = nullptr);

}  // namespace dravik_qes_core::lta
