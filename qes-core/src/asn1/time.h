// ASN.1 times (UTCTime, GeneralizedTime) as Unix seconds.
#pragma once

#include <cstdint>
#include <optional>

#include <openssl/asn1.h>

namespace dravik_qes_core::asn1 {

// Unix seconds of a certificate time, independent of the process time zone; nullopt when it does not read.
std::optional<std::int64_t> asn1_time_unix(const ASN1_TIME* t);

}  // namespace dravik_qes_core::asn1
