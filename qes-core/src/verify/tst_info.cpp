/*
 * Picks single values out of a timestamp token's TSTInfo: policy, raw genTime, imprint algorithm,
 * hashed message and accuracy. Each public reader decodes the token anew, directly or through
 * tst_summary, and the readers share no state. They index the first five fields by position,
 * relying on the count and tag checks in tst_fields. A needed element that does not read gives
 * none, never a partial value.
 */
#include "verify/tst_info.h"

#include <vector>

#include "asn1/der.h"
#include "asn1/oid_text.h"
#include "asn1/time.h"
#include "util/clock.h"
#include "verify/timestamp_token.h"

namespace dravik_qes_core::verify {
namespace {

namespace der = asn1::der;

// The elements of the TSTInfo SEQUENCE (each bounds-checked); nothing when it does not read.
std::optional<std::vector<der::Tlv>> tst_fields(const x509::Der& tst) {
  auto seq = der::whole_element(tst, 0x30);
  if (!seq) return std::nullopt;
  auto fields = der::split_elements(seq->content);
  // version, policy, messageImprint, serialNumber, genTime
  if (!fields || fields->size() < 5) return std::nullopt;
  const auto& f = *fields;
  // The DER tags in order: INTEGER, OBJECT IDENTIFIER, SEQUENCE, INTEGER, GeneralizedTime.
  // Optional fields after these are not checked here.
  if (f[0].tag != 0x02 || f[1].tag != 0x06 || f[2].tag != 0x30 || f[3].tag != 0x02 || f[4].tag != 0x18) {
    return std::nullopt;
  }
  return fields;
}

struct Imprint {
  std::string algorithm;
  der::Tlv hashed;
};

std::optional<Imprint> imprint_of(const der::Tlv& message_imprint) {
  auto parts = der::split_elements(message_imprint.content);
  // Exactly two parts: the algorithm SEQUENCE and the hash as an OCTET STRING. Within the first
  // only the leading OID is read; any parameters after it are ignored.
  if (!parts || parts->size() != 2 || (*parts)[0].tag != 0x30 || (*parts)[1].tag != 0x04) return std::nullopt;
  auto alg = der::split_elements((*parts)[0].content);
  if (!alg || alg->empty() || (*alg)[0].tag != 0x06) return std::nullopt;
  auto dotted = asn1::oid_of_element((*alg)[0].whole.data(), (*alg)[0].whole.size());
  if (!dotted) return std::nullopt;
  return Imprint{*dotted, (*parts)[1]};
}

// A non-negative INTEGER of 1 to 4 content bytes.
std::optional<std::int64_t> small_unsigned(const der::Tlv& el) {
  // A first byte of 0x80 or more would make the DER INTEGER negative. The content bytes 01 2C give
  // 1 * 256 + 44 = 300.
  if (el.content.empty() || el.content.size() > 4 || el.content[0] >= 0x80) return std::nullopt;
  std::int64_t v = 0;
  for (std::uint8_t b : el.content) v = (v << 8) | b;
  return v;
}

}  // namespace

std::optional<TstSummary> tst_summary(std::span<const std::uint8_t> token) {
  auto tst = tst_info_from_token(token);
  if (!tst) return std::nullopt;
  auto fields = tst_fields(*tst);
  if (!fields) return std::nullopt;
  auto policy = asn1::oid_of_element((*fields)[1].whole.data(), (*fields)[1].whole.size());
  if (!policy) return std::nullopt;
  // Copied as the bare text of the field; tst_summary does not check that it is a well-formed
  // time.
  const auto& gen = (*fields)[4].content;
  return TstSummary{*policy, std::string(gen.begin(), gen.end())};
}

std::optional<std::string> tst_imprint_algorithm(std::span<const std::uint8_t> token) {
  auto tst = tst_info_from_token(token);
  if (!tst) return std::nullopt;
  auto fields = tst_fields(*tst);
  if (!fields) return std::nullopt;
  auto imprint = imprint_of((*fields)[2]);
  if (!imprint) return std::nullopt;
  return imprint->algorithm;
}

std::optional<x509::Der> tst_hashed_message(std::span<const std::uint8_t> token) {
  auto tst = tst_info_from_token(token);
  if (!tst) return std::nullopt;
  auto fields = tst_fields(*tst);
  if (!fields) return std::nullopt;
  auto imprint = imprint_of((*fields)[2]);
  if (!imprint) return std::nullopt;
  // Copies the bytes out, so the result does not depend on the decoded TSTInfo, which ends with
  // this function.
  return x509::Der(imprint->hashed.content.begin(), imprint->hashed.content.end());
}

std::optional<std::int64_t> tst_accuracy_seconds(std::span<const std::uint8_t> token) {
  auto tst = tst_info_from_token(token);
  if (!tst) return std::nullopt;
  auto fields = tst_fields(*tst);
  if (!fields) return std::nullopt;
  // Accuracy is optional. With no sixth field, or one that is not a SEQUENCE and so belongs to a
  // later optional field, it counts as 0 seconds and not as a failure.
  if (fields->size() == 5 || (*fields)[5].tag != 0x30) return 0;
  auto parts = der::split_elements((*fields)[5].content);
  if (!parts) return std::nullopt;
  std::int64_t seconds = 0;
  bool fraction = false;
  std::size_t i = 0;
  if (i < parts->size() && (*parts)[i].tag == 0x02) {
    auto v = small_unsigned((*parts)[i]);
    if (!v) return std::nullopt;
    seconds = *v;
    ++i;
  }
  // First milliseconds, then microseconds, each optional. In the wrong order the loop passes over
  // the earlier tag, an element is left over and the check after the loop gives none.
  for (std::uint8_t tag : {std::uint8_t{0x80}, std::uint8_t{0x81}}) {
    if (i < parts->size() && (*parts)[i].tag == tag) {
      auto v = small_unsigned((*parts)[i]);
      if (!v || *v < 1 || *v > 999) return std::nullopt;
      fraction = true;
      ++i;
    }
  }
  if (i != parts->size()) return std::nullopt;
  // Rounds up to whole seconds: 1 s and 500 ms give 2. One extra second covers both fractions,
  // since 999 ms and 999 microseconds together stay below a second.
  return seconds + (fraction ? 1 : 0);
}

std::optional<std::int64_t> timestamp_gentime_of(std::span<const std::uint8_t> token) {
  auto summary = tst_summary(token);
  if (!summary) return std::nullopt;
  // Here the genTime text is first interpreted, so a token can have a summary and still give no
  // time.
  return timestamp_gentime_check(summary->gen_time);
}

}  // namespace dravik_qes_core::verify
