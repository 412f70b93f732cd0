// The trust anchors and intermediate certificates built into the program, and the checks that judge a candidate root.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "trust/chain.h"

namespace dravik_qes_core::trust {

// Each table as DER certificates in row order (rows whose bytes do not decode are left out).
std::vector<Der> embedded_tr_roots();
std::vector<Der> embedded_intl_roots_1();
std::vector<Der> embedded_intl_roots_2();
std::vector<Der> embedded_own_pki();
std::vector<Der> embedded_sub_cas();

// Verification anchors: the Turkish, international and own tables, in that order.
std::vector<Der> embedded_anchor_set();
std::vector<Der> timestamp_anchor_set();
std::vector<Der> kamusm_anchor_set();

// A certificate of the tables. Its identity is read from the bytes in place; the certificate itself is
// decoded on first use, once per process, and then shared read-only (a process that never builds a path
// through a built-in certificate decodes none of them: each decode costs about 0.2 ms).
struct BuiltinCert {
  Der der;  // the table's DER (PEM rows decoded)
  x509::CertIdentity identity;
  // The decoded certificate; null when the bytes do not decode. Safe to call from several threads.
  const X509* parsed() const;

  struct Decoded;
  std::shared_ptr<Decoded> decoded;
};
// Every built-in certificate, each once (anchor tables first, then the intermediates); rows whose bytes
// are not a certificate are left out.
const std::vector<BuiltinCert>& builtin_certs();
// The positions in builtin_certs() of the embedded intermediates, in table order.
const std::vector<std::size_t>& embedded_sub_ca_positions();
// The built-in certificate with exactly these bytes; null for any other bytes.
const BuiltinCert* builtin_cert(std::span<const std::uint8_t> der);
// The identity of a certificate: taken from the built-in list when the bytes are one of it, else decoded.
std::optional<x509::CertIdentity> identity_of_der(std::span<const std::uint8_t> der);

// One table row: its file name and stored bytes (DER or PEM text).
struct AnchorRow {
  std::string_view file_name;
  std::span<const std::uint8_t> bytes;
};

// (subject Name DER, provider label) of a row whose file name names a Turkish provider.
std::optional<std::pair<Der, std::string>> anchor_provider_label(const AnchorRow& row);
// The provider label of the built-in CA whose subject Name DER equals `issuer_name_der`.
std::optional<std::string> provider_label_for_issuer(std::span<const std::uint8_t> issuer_name_der);

// The DER of the first PEM block, or the bytes unchanged when they are not PEM text.
std::optional<Der> pem_to_der(std::span<const std::uint8_t> bytes);
bool cert_der_parses(std::span<const std::uint8_t> bytes);
bool is_ca_certificate(std::span<const std::uint8_t> der);
// 0: one of the embedded anchors, 1: one of the embedded intermediates, 2: neither.
std::uint8_t embedded_root_kind(std::span<const std::uint8_t> der);

struct CertSummary {
  std::optional<std::int64_t> not_after;
  std::optional<std::string> subject_cn;
  std::optional<std::string> issuer_cn;
};
std::optional<CertSummary> cert_summary(std::span<const std::uint8_t> der);

enum class AnchorSource : std::uint8_t { Bundled = 0, UserAdded = 1 };

struct TrustAnchorRef {
  std::string sha256;
  std::optional<x509::CertIdentity> identity;
  std::optional<AnchorSource> source;
};

struct AnchorIndex {
  std::vector<std::string> fingerprints;
  std::vector<x509::CertIdentity> identities;
};

TrustAnchorRef anchor_ref_of_der(std::span<const std::uint8_t> der);
AnchorIndex anchor_index_build(const std::vector<Der>& ders);
bool cert_id_in_list(const AnchorIndex& index, const TrustAnchorRef& ref);
AnchorSource set_anchor_source(TrustAnchorRef& ref, const AnchorIndex& user_roots, const AnchorIndex& embedded);

// The index over embedded_anchor_set, built once per process.
const AnchorIndex& embedded_anchor_index();

// The anchor a verification reached, as its report names it: Bundled when it is one of the built-in anchors,
// else UserAdded (the chain was given no other anchors).
TrustAnchorRef reported_anchor_ref(std::span<const std::uint8_t> der);

}  // namespace dravik_qes_core::trust
