// The four CMS signed attributes a signature signs (CAdES-BES), and the algorithm identifiers of each key kind.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "asn1/der.h"
#include "cms/error.h"
#include "cms/ess_cert.h"
#include "x509/sig_alg.h"

namespace dravik_qes_core::cms {

using Bytes = asn1::der::Bytes;
using KeyKind = x509::SignerKeyKind;

// The set in DER order: each element is the DER of one Attribute.
struct SignedAttributeSet {
  std::vector<Bytes> attributes;
};

// id-sha256/384/512 without parameters.
Bytes digest_algorithm_identifier(KeyKind kind);
// sha256WithRSAEncryption with NULL parameters, or ecdsa-with-SHA256/384/512 without.
std::expected<Bytes, CmsError> signature_algorithm_identifier(KeyKind kind);

// content-type, CMS algorithm protection, message-digest and signing-certificate-v2.
std::expected<SignedAttributeSet, CmsError> signed_attributes_build(std::span<const std::uint8_t> digest,
                                                                      const std::vector<cms::EssCertIdV2>& ess,
                                                                      KeyKind kind);
// The DER of the set with the universal SET tag 0x31.
std::expected<Bytes, CmsError> signed_attributes_encode(const SignedAttributeSet& set);

}  // namespace dravik_qes_core::cms
