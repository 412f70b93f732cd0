// RFC 3161 data: the TimeStampReq we send, the TimeStampResp we read, and the TSTInfo fields of a token.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pades/tsa_client_error.h"

namespace dravik_qes_core::pades {

using TsaBytes = std::vector<std::uint8_t>;

// One element read by der_read_tlv: its identifier octet and where its content lies in the buffer.
struct DerTlv {
  std::uint8_t tag = 0;
  std::uint64_t content_offset = 0;
  std::uint64_t content_len = 0;
  std::uint64_t next_offset = 0;
  bool operator==(const DerTlv&) const = default;
};

// The element at `offset`: single-octet identifiers, short or 1-4 octet long-form lengths (a long form
// for a small length and leading zero length octets are accepted); nothing when it does not read or fit.
std::optional<DerTlv> der_read_tlv(std::span<const std::uint8_t> buffer, std::uint64_t offset);

// Eight random bytes, positive when read big-endian and never all zero.
std::expected<std::array<std::uint8_t, 8>, TsaClientError> tsa_nonce();
// The shaping tsa_nonce applies to a raw draw: top bit of the first byte cleared, all zeros become ...01.
std::array<std::uint8_t, 8> tsa_nonce_shape(std::array<std::uint8_t, 8> draw);

// The DER TimeStampReq over a SHA-256 digest, with the nonce when given and certReq TRUE.
std::expected<TsaBytes, TsaClientError> build_tsq(std::span<const std::uint8_t> digest,
                                                  std::optional<std::span<const std::uint8_t>> nonce);

// The hashedMessage of a TimeStampReq.
std::expected<TsaBytes, TsaClientError> parse_tsq(std::span<const std::uint8_t> request);

// The timeStampToken of a granted TimeStampResp, as the complete bytes of its element.
std::expected<TsaBytes, TsaClientError> parse_tsr(std::span<const std::uint8_t> response);

struct TstSummary {
  std::string policy;    // dotted OID
  std::string gen_time;  // the GeneralizedTime characters as they stand
  bool operator==(const TstSummary&) const = default;
};

// The readers of a token's TSTInfo; each gives nothing for a token that does not have the expected shape.
std::optional<TsaBytes> tst_info_from_token(std::span<const std::uint8_t> token);
bool tst_nonce(std::span<const std::uint8_t> token, std::span<const std::uint8_t> expected);
std::optional<TsaBytes> tst_message_imprint(std::span<const std::uint8_t> token);
std::optional<std::string> tst_imprint_algorithm(std::span<const std::uint8_t> token);
std::optional<TstSummary> tst_summary(std::span<const std::uint8_t> token);

}  // namespace dravik_qes_core::pades
