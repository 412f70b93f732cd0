// The four CMS signed attributes a PAdES signature signs, and the algorithm identifiers of each key kind.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "pades/error.h"
#include "pades/types.h"
#include "verify/ess_cert.h"

namespace dravik_qes_core::pades {

// The set in DER order: each element is the DER of one Attribute.
struct SignedAttributeSet {
  std::vector<Bytes> attributes;
};

// id-sha256/384/512 without parameters.
Bytes digest_algorithm_identifier(KeyKind kind);
// sha256WithRSAEncryption with NULL parameters, or ecdsa-with-SHA256/384/512 without.
std::expected<Bytes, PadesError> signature_algorithm_identifier(KeyKind kind);

// content-type, CMS algorithm protection, message-digest and signing-certificate-v2.
std::expected<SignedAttributeSet, PadesError> signed_attributes_build(std::span<const std::uint8_t> digest,
                                                                      const std::vector<verify::EssCertIdV2>& ess,
                                                                      KeyKind kind);
// The DER of the set with the universal SET tag 0x31.
std::expected<Bytes, PadesError> signed_attributes_encode(const SignedAttributeSet& set);

}  // namespace dravik_qes_core::pades
