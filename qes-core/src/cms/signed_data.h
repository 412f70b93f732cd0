// CMS SignedData decoded into owned records (RFC 5652), with the tolerance rules of reading stored signatures.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <openssl/x509.h>

#include "x509/cert_readers.h"

namespace dravik_qes_core::cms {

using Bytes = std::vector<std::uint8_t>;

struct AlgorFree {
  void operator()(X509_ALGOR* a) const { X509_ALGOR_free(a); }
};
struct NameFree {
  void operator()(X509_NAME* n) const { X509_NAME_free(n); }
};

// An AlgorithmIdentifier: the decoded record and its OID in dotted text.
struct AlgorithmId {
  std::unique_ptr<X509_ALGOR, AlgorFree> alg;
  std::string oid;
};

// attrType and the whole DER encoding of each value, in stored order.
struct Attribute {
  std::string type;
  std::vector<Bytes> values;
};

struct IssuerAndSerial {
  std::unique_ptr<X509_NAME, NameFree> issuer;
  Bytes issuer_der;
  Bytes serial;  // INTEGER content bytes
};
// issuerAndSerialNumber, or the subjectKeyIdentifier bytes.
using SignerIdentifier = std::variant<IssuerAndSerial, Bytes>;

struct SignerInfo {
  long version = 0;
  SignerIdentifier sid;
  AlgorithmId digest_algorithm;
  std::optional<std::vector<Attribute>> signed_attrs;
  AlgorithmId signature_algorithm;
  Bytes signature;
  std::optional<std::vector<Attribute>> unsigned_attrs;
};

// One CertificateChoices element: `cert` is set for the plain certificate choice; `der` is the element as
// stored.
struct CertificateChoice {
  std::optional<x509::ParsedCert> cert;
  Bytes der;
};

struct ParsedSignedData {
  long version = 0;
  std::vector<AlgorithmId> digest_algorithms;
  std::string econtent_type;
  // The element inside encapContentInfo's [0], tag included. An attached content may be large, so it is not
  // copied: the view points into the bytes given to cms_parse_signed_data, or into `econtent_storage` when
  // the content had to be decoded and encoded again (a BER input). It is valid while both live.
  std::optional<std::span<const std::uint8_t>> econtent;
  Bytes econtent_storage;
  std::optional<std::vector<CertificateChoice>> certificates;
  std::optional<std::vector<Bytes>> crls;  // RevocationInfoChoices, each as stored
  std::vector<SignerInfo> signer_infos;
};

// A ContentInfo holding a SignedData; the error is an English text for the caller to prefix. The result's
// `econtent` may view `bytes`: keep them while it is read.
std::expected<ParsedSignedData, std::string> cms_parse_signed_data(std::span<const std::uint8_t> bytes);

// The same decoding, shared: while a verification memo is open (x509/verification_memo.h) the same bytes are
// decoded once for the rest of the verification, and the result then views its own copy of them; otherwise it
// views `bytes`, as cms_parse_signed_data's does. Null when they do not decode.
std::shared_ptr<const ParsedSignedData> cms_signed_data_kept(std::span<const std::uint8_t> bytes);

// The same ContentInfo with its attached content left out, when it is laid out plainly (definite lengths,
// the content one primitive OCTET STRING): what a decoder needs to read everything else without copying the
// content. Nothing for a detached signature or any other layout.
std::optional<Bytes> cms_without_content(std::span<const std::uint8_t> content_info);

// One SignerInfo on its own (the value of a counter-signature attribute); nothing when it does not decode
// or bytes follow it.
std::optional<SignerInfo> signer_info_parse(std::span<const std::uint8_t> der);

}  // namespace dravik_qes_core::cms
