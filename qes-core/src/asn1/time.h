// ASN.1 times (UTCTime, GeneralizedTime) as Unix seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <openssl/asn1.h>

namespace dravik_qes_core::asn1 {

// Unix seconds of a certificate time, independent of the process time zone; nullopt when it does not read.
std::optional<std::int64_t> asn1_time_unix(const ASN1_TIME* t);

// Unix seconds of a TSTInfo genTime text: trailing "Z"s dropped, fourteen digits (YYYYMMDDhhmmss), an
// optional fraction (ignored), then an optional "+hh", "+hhmm", "-hh" or "-hhmm" offset, which is applied;
// anything after that is ignored. Nothing for fewer than fourteen digits, a date or time out of range (no
// leap second) or an offset that is not two or four digits within 23:59.
std::optional<std::int64_t> timestamp_gentime_check(std::string_view gen_time);

}  // namespace dravik_qes_core::asn1
