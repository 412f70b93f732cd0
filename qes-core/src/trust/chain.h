// Certificate path search to a trust anchor, with its stable failure codes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <openssl/x509.h>

#include "x509/cert_readers.h"
#include "x509/signature_value.h"

namespace dravik_qes_core::trust {

using Der = x509::Der;

namespace chain {

enum class ChainCode : std::uint8_t {
  NoIssuerFound = 0,
  SelfSignedNotAnchor = 1,
  LinkUnverifiable = 2,
  LinkDisproven = 3,
  IssuerNotCa = 4,
  PathLenExceeded = 5,
  IssuerOutOfValidity = 6,
  UnhandledCriticalExtension = 7,
  LeafKeyUsageNotSigning = 8,
  LeafExtKeyUsageNotPermitted = 9,
  PathTooLong = 10,
  DistrustedCertificate = 11,
};

enum class ChainWarning : std::uint8_t { LeafExtKeyUsageNotSigning = 0 };

enum class LeafValidity : std::uint8_t { Valid = 0, NotYetValid = 1, Expired = 2 };

struct ChainOutcome {
  std::vector<Der> path;
  std::vector<ChainWarning> warnings;
  std::optional<std::string> anchor_cn;
  std::optional<Der> anchor_der;
  std::size_t path_len = 0;
  bool trusted = false;
  LeafValidity leaf_validity = LeafValidity::Valid;
  std::optional<ChainCode> code;  // absent exactly when trusted
};

// Whether the certificate marks critical an extension no check here reads; extKeyUsage counts as read only when
// `eku_read` (the purpose of an end-entity certificate is read by its own check).
bool unhandled_critical_extension(const X509* cert, bool eku_read);

// VALID, NOT_YET_VALID (time before notBefore) or EXPIRED (time after notAfter); both ends included.
LeafValidity leaf_validity(const X509* cert, std::int64_t time);

// What the leaf of a search is for: signing reads its key usage and extended key usage, timestamping asks for
// the timeStamping purpose alone, CRL signing leaves the key usage to the CRL check (cRLSign) and reads no purpose.
enum class LeafPurpose : std::uint8_t { Signing = 0, Timestamping = 1, CrlSigning = 2 };

// Never fails: every problem is a ChainCode in the outcome.
ChainOutcome evaluate(const X509* leaf, const std::vector<Der>& pool, const std::vector<Der>& anchors,
                      std::int64_t time, bool timestamp_mode);
ChainOutcome evaluate_for(const X509* leaf, const std::vector<Der>& pool, const std::vector<Der>& anchors,
                          std::int64_t time, LeafPurpose purpose);

}  // namespace chain

// "CHAIN_NO_ISSUER_FOUND", …
std::string_view chain_code_name(chain::ChainCode code);

// 0: chains (signing mode) to an embedded anchor (or one in both lists); 1: only to a user root;
// 2: unreadable, untrusted or the anchor cannot be identified.
std::uint8_t evaluate_cert_chain(std::span<const std::uint8_t> cert_der, const std::vector<Der>& pool,
                                 const std::vector<Der>& embedded_anchors, const std::vector<Der>& user_roots,
                                 std::int64_t time);

}  // namespace dravik_qes_core::trust
