// Reading the TSTInfo of an RFC 3161 token: policy, genTime, message imprint and accuracy, with the genTime
// text turned into Unix seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "asn1/time.h"
#include "x509/cert_readers.h"

namespace dravik_qes_core::verify {

struct TstSummary {
  std::string policy_oid;  // dotted
  std::string gen_time;    // the GeneralizedTime text as it stands
};

// Policy and genTime of the token's TSTInfo; nothing when the token or those fields do not read.
std::optional<TstSummary> tst_summary(std::span<const std::uint8_t> token);
// The messageImprint's hash algorithm OID, dotted; nothing when it does not read.
std::optional<std::string> tst_imprint_algorithm(std::span<const std::uint8_t> token);
// The messageImprint's hashedMessage; nothing when it does not read.
std::optional<x509::Der> tst_hashed_message(std::span<const std::uint8_t> token);
// The stated accuracy in whole seconds, rounded up (seconds, plus one when millis or micros are given); 0
// without an accuracy; nothing when the TSTInfo or its accuracy is malformed.
std::optional<std::int64_t> tst_accuracy_seconds(std::span<const std::uint8_t> token);

// genTime text to Unix seconds (UTC), the offset applied: the one reader the signing side also uses.
using asn1::timestamp_gentime_check;
// tst_summary's genTime parsed with timestamp_gentime_check.
std::optional<std::int64_t> timestamp_gentime_of(std::span<const std::uint8_t> token);

}  // namespace dravik_qes_core::verify
