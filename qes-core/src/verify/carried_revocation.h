// Revocation values a CMS signature carries itself: the SignedData crls field and a signer's
// adbe-revocationInfoArchival signed attribute.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "cms/signed_data.h"

namespace dravik_qes_core::verify {

struct CarriedRevocation {
  std::vector<std::vector<std::uint8_t>> crls;
  std::vector<std::vector<std::uint8_t>> ocsps;
};

// At most this many values of each list are taken from one place.
inline constexpr std::size_t kCarriedEvidenceMax = 32;

// The CRLs and the OCSP responses (OtherRevocationInfoFormat id-ri-ocsp-response) of the SignedData's crls
// field, as stored; nothing when the bytes are not a SignedData.
CarriedRevocation signed_data_revocation(std::span<const std::uint8_t> cms);

// The CRLs and OCSP responses of the signer's adbe-revocationInfoArchival signed attribute (the place many PDF
// signing programs put the signer's revocation data); values that are not SEQUENCEs are passed over.
CarriedRevocation archival_revocation(const cms::SignerInfo& si);

// The lists of a RevocationValues or RevocationInfoArchival value's content: [0] a SEQUENCE OF CRLs, [1] a
// SEQUENCE OF OCSP responses, each taken while its items are SEQUENCEs, up to the limit; other fields are passed
// over.
void read_revocation_lists(std::span<const std::uint8_t> content, CarriedRevocation& out);

// Both of the above for signer `index` of `cms`, SignedData values first.
CarriedRevocation carried_revocation(std::span<const std::uint8_t> cms, std::size_t index);

}  // namespace dravik_qes_core::verify
