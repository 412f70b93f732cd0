/*
 * Builds RFC 3161 timestamp requests and takes responses and tokens apart with a small DER reader.
 * A request goes from tsa_nonce to build_tsq; a response goes through parse_tsr, whose token the
 * tst_ functions then inspect. Those functions share tst_info_view, which walks the CMS wrapping
 * down to the TSTInfo, and der_read_tlv, which reports offsets into the buffer instead of copying.
 * Request and response functions explain a failure in a TsaClientError, while token readers just
 * return nothing or false. No state is kept between calls.
 */
#include "pades/tsa.h"

#include <cerrno>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "asn1/oid_text.h"
#include "platform/secure_random.h"
#include "util/utf8.h"

namespace dravik_qes_core::pades {
namespace {

constexpr std::string_view kTstInfoOid = "1.2.840.113549.1.9.16.1.4";
// SEQUENCE { SEQUENCE { id-sha256, NULL }, OCTET STRING (32) } without the digest itself.
constexpr std::array<std::uint8_t, 19> kImprintHead = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                                       0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
// Matches der_read_tlv, which reads no length longer than four octets either.
constexpr std::size_t kDerLengthLimit = 0xFFFFFFFFu;  // four length octets at most

TsaClientError malformed(std::string text) { return TsaClientError{TsaClientError::Malformed{std::move(text)}}; }

using View = std::span<const std::uint8_t>;

// The element at `offset` when it starts before `end` (the end of the enclosing content).
std::optional<DerTlv> read_inside(View buf, std::uint64_t offset, std::uint64_t end) {
  // Reaching the end of the enclosing content means a field is absent. Without this test the next
  // sibling outside the element would be taken for it.
  if (offset >= end) return std::nullopt;
  return der_read_tlv(buf, offset);
}

// The offsets are absolute, so buf must be the same buffer the element was read from; der_read_tlv
// has then already checked that the range fits.
View content_of(View buf, const DerTlv& t) {
  return buf.subspan(static_cast<std::size_t>(t.content_offset), static_cast<std::size_t>(t.content_len));
}

std::optional<std::string> oid_text(View buf, std::uint64_t offset, const DerTlv& t) {
  if (t.tag != 0x06) return std::nullopt;
  // A DerTlv is filled without its own start, so the caller passes it, and the whole element is
  // the distance from there to next_offset.
  const std::uint64_t whole = t.next_offset - offset;
  return asn1::oid_of_element(buf.data() + offset, static_cast<std::size_t>(whole));
}

// Short form below 128, otherwise a count octet and the big-endian length without leading zeros.
// 300 is 0x012C: the loop collects 2C then 01, and they are written in reverse after 0x82, giving
// 82 01 2C.
void put_length(TsaBytes& out, std::size_t len) {
  if (len < 0x80) {
    out.push_back(static_cast<std::uint8_t>(len));
    return;
  }
  std::uint8_t octets[8];
  int n = 0;
  for (std::size_t v = len; v != 0; v >>= 8) octets[n++] = static_cast<std::uint8_t>(v & 0xFF);
  out.push_back(static_cast<std::uint8_t>(0x80 | n));
  while (n > 0) out.push_back(octets[--n]);
}

// Must agree with put_length: 127 takes one octet, 128 takes two and 300 takes three.
std::size_t length_octets(std::size_t len) {
  std::size_t n = 1;
  if (len >= 0x80) {
    for (std::size_t v = len; v != 0; v >>= 8) ++n;
  }
  return n;
}

// The TSTInfo of a token, found with the same walk as tst_info_from_token, as a view into the token.
std::optional<View> tst_info_view(View token) {
  auto ci = der_read_tlv(token, 0);
  if (!ci || ci->tag != 0x30) return std::nullopt;
  const std::uint64_t ci_end = ci->next_offset;
  auto type = read_inside(token, ci->content_offset, ci_end);
  if (!type || type->tag != 0x06) return std::nullopt;
  auto wrapper = read_inside(token, type->next_offset, ci_end);
  if (!wrapper || wrapper->tag != 0xA0) return std::nullopt;
  auto sd = read_inside(token, wrapper->content_offset, wrapper->next_offset);
  if (!sd || sd->tag != 0x30) return std::nullopt;
  for (std::uint64_t p = sd->content_offset; p < sd->next_offset;) {
    auto el = der_read_tlv(token, p);
    if (!el) return std::nullopt;
    p = el->next_offset;
    // Elements are recognised by tag rather than position, which steps over the version INTEGER
    // and the digestAlgorithms SET.
    if (el->tag != 0x30) continue;
    auto oid = read_inside(token, el->content_offset, el->next_offset);
    if (!oid) continue;
    auto dotted = oid_text(token, el->content_offset, *oid);
    if (!dotted || *dotted != kTstInfoOid) continue;
    auto econtent = read_inside(token, oid->next_offset, el->next_offset);
    // Once the content type has matched, a missing or odd content ends the search, as no later
    // element could stand in for it.
    if (!econtent || econtent->tag != 0xA0) return std::nullopt;
    auto octets = read_inside(token, econtent->content_offset, econtent->next_offset);
    if (!octets || octets->tag != 0x04) return std::nullopt;
    // The view is valid only while the token's buffer lives.
    return content_of(token, *octets);
  }
  return std::nullopt;
}

// The first `count` elements of the TSTInfo SEQUENCE in `tst` (fewer when it ends early).
std::vector<std::pair<std::uint64_t, DerTlv>> tst_elements(View tst, std::size_t count, std::uint64_t* end_out) {
  // Each pair holds the element's start offset beside the element, because oid_text needs the
  // start. When the outer SEQUENCE does not read, end_out is left untouched and the list is empty,
  // so callers check the size before using either.
  std::vector<std::pair<std::uint64_t, DerTlv>> out;
  auto outer = der_read_tlv(tst, 0);
  if (!outer || outer->tag != 0x30) return out;
  *end_out = outer->next_offset;
  std::uint64_t p = outer->content_offset;
  while (out.size() < count) {
    auto el = read_inside(tst, p, outer->next_offset);
    if (!el) break;
    out.emplace_back(p, *el);
    p = el->next_offset;
  }
  return out;
}

// Brings big-endian numbers to one form for comparison: 00 9A and 9A both become 9A. The last byte
// is kept even when zero, so 00 00 becomes 00, and an empty value also counts as zero.
TsaBytes strip_leading_zeros(View v) {
  std::size_t i = 0;
  while (i + 1 < v.size() && v[i] == 0) ++i;
  if (v.empty()) return TsaBytes{0};
  return TsaBytes(v.begin() + static_cast<std::ptrdiff_t>(i), v.end());
}

}  // namespace

// Reads one tag-length-value header at p and checks that the content fits in b. The bytes 30 82 01
// 2C at offset 0 give content_offset 4, content_len 300 and next_offset 304, and a buffer shorter
// than 304 bytes gives nothing. Bounds are tested by subtracting from the buffer length, so a
// large p cannot wrap around.
std::optional<DerTlv> der_read_tlv(std::span<const std::uint8_t> b, std::uint64_t p) {
  const std::uint64_t len = b.size();
  if (p > len || len - p < 2) return std::nullopt;
  const std::uint8_t tag = b[static_cast<std::size_t>(p)];
  // Five set low bits announce a tag number that continues in further octets, which the single tag
  // byte kept here cannot hold.
  if ((tag & 0x1F) == 0x1F) return std::nullopt;
  const std::uint8_t first = b[static_cast<std::size_t>(p + 1)];
  std::uint64_t content_len = 0;
  std::uint64_t content_offset = p + 2;
  if (first < 0x80) {
    content_len = first;
  } else if (first >= 0x81 && first <= 0x84) {
    const std::uint64_t n = first & 0x7F;
    if (len - content_offset < n) return std::nullopt;
    // At most four octets are shifted in, so the 64-bit length cannot overflow.
    for (std::uint64_t i = 0; i < n; ++i) content_len = (content_len << 8) | b[static_cast<std::size_t>(content_offset + i)];
    content_offset += n;
  } else {
    // Refuses 0x80, the indefinite length that DER forbids, and lengths of more than four octets.
    return std::nullopt;
  }
  if (content_offset > len || len - content_offset < content_len) return std::nullopt;
  return DerTlv{tag, content_offset, content_len, content_offset + content_len};
}

std::expected<std::array<std::uint8_t, 8>, TsaClientError> tsa_nonce() {
  std::array<std::uint8_t, 8> nonce{};
  // Cleared first so that a value left by an earlier call is not reported as the cause of this
  // failure.
  errno = 0;
  if (!dravik_platform::secure_random_or_older(nonce)) {
    // Saved at once, since formatting the message may itself change errno.
    const int err = errno;
    return std::unexpected(malformed(fmt::format("nonce entropy: {}", err != 0 ? std::strerror(err) : "random source failed")));
  }
  return tsa_nonce_shape(nonce);
}

// Makes eight bytes usable as a positive, nonzero INTEGER. Clearing the top bit (FF becomes 7F)
// means no 00 sign octet is needed for the full eight bytes, and an all-zero value becomes 1.
std::array<std::uint8_t, 8> tsa_nonce_shape(std::array<std::uint8_t, 8> nonce) {
  nonce[0] &= 0x7F;
  bool all_zero = true;
  for (std::uint8_t b : nonce) all_zero = all_zero && b == 0;
  if (all_zero) nonce[7] = 1;
  return nonce;
}

// Writes version, imprint, optional nonce and certReq in that order into one exactly reserved
// buffer. With a nonce that encodes to eight content bytes the body is 3 + 19 + 32 + 10 + 3 = 67,
// so the request starts 30 43 and is 69 bytes long; without a nonce the body is 57.
std::expected<TsaBytes, TsaClientError> build_tsq(std::span<const std::uint8_t> digest,
                                                  std::optional<std::span<const std::uint8_t>> nonce) {
  // kImprintHead has the SHA-256 identifier and the lengths for 32 bytes built in, so a digest of
  // another size would make the encoding wrong.
  if (digest.size() != 32) {
    return std::unexpected(malformed(fmt::format("hashedMessage octet: digest is {} bytes, not 32", digest.size())));
  }
  TsaBytes nonce_el;
  if (nonce) {
    if (nonce->empty()) return std::unexpected(malformed("nonce: empty value"));
    std::size_t i = 0;
    while (i + 1 < nonce->size() && (*nonce)[i] == 0) ++i;
    // DER wants the shortest positive INTEGER: leading zeros go, and one 00 returns if the top bit
    // is set. The nonce 00 00 9A is written as 02 02 00 9A.
    TsaBytes content;
    if (((*nonce)[i] & 0x80) != 0) content.push_back(0x00);
    content.insert(content.end(), nonce->begin() + static_cast<std::ptrdiff_t>(i), nonce->end());
    nonce_el.push_back(0x02);
    put_length(nonce_el, content.size());
    nonce_el.insert(nonce_el.end(), content.begin(), content.end());
  }
  const std::size_t body = 3 + kImprintHead.size() + digest.size() + nonce_el.size() + 3;
  if (body > kDerLengthLimit) return std::unexpected(malformed("TSQ encode: request too long"));
  TsaBytes out;
  out.reserve(1 + length_octets(body) + body);
  out.push_back(0x30);
  put_length(out, body);
  const std::size_t head = out.size();
  out.insert(out.end(), {0x02, 0x01, 0x01});
  out.insert(out.end(), kImprintHead.begin(), kImprintHead.end());
  out.insert(out.end(), digest.begin(), digest.end());
  out.insert(out.end(), nonce_el.begin(), nonce_el.end());
  // certReq TRUE asks the authority to include its certificate in the token. The field defaults to
  // FALSE, so it has to be written out.
  out.insert(out.end(), {0x01, 0x01, 0xFF});
  // The length is written before the content, so a change to the fields that misses the sum above
  // would give a broken header; this catches it.
  if (out.size() - head != body) return std::unexpected(malformed("TSQ encode: written length differs from computed"));
  return out;
}

// Reads a request as far as the hashedMessage and returns its bytes. The nonce and certReq after
// the imprint are not looked at.
std::expected<TsaBytes, TsaClientError> parse_tsq(std::span<const std::uint8_t> req) {
  auto outer = der_read_tlv(req, 0);
  if (!outer) return std::unexpected(malformed("TSQ outer TLV"));
  if (outer->tag != 0x30) return std::unexpected(malformed("TSQ not a SEQUENCE"));
  auto version = der_read_tlv(req, outer->content_offset);
  if (!version) return std::unexpected(malformed("TSQ version TLV"));
  if (version->tag != 0x02) return std::unexpected(malformed("TSQ version not an INTEGER"));
  auto imprint = der_read_tlv(req, version->next_offset);
  if (!imprint) return std::unexpected(malformed("messageImprint TLV"));
  if (imprint->tag != 0x30) return std::unexpected(malformed("messageImprint not a SEQUENCE"));
  auto alg = der_read_tlv(req, imprint->content_offset);
  if (!alg) return std::unexpected(malformed("hashAlgorithm TLV"));
  if (alg->tag != 0x30) return std::unexpected(malformed("hashAlgorithm not a SEQUENCE"));
  auto hashed = der_read_tlv(req, alg->next_offset);
  if (!hashed) return std::unexpected(malformed("hashedMessage TLV"));
  if (hashed->tag != 0x04) return std::unexpected(malformed("hashedMessage not an OCTET STRING"));
  auto c = content_of(req, *hashed);
  return TsaBytes(c.begin(), c.end());
}

// Returns the timeStampToken of a response as a complete element, header included, which is the
// form the tst_ functions expect. The status is judged first, so a refusal is reported as Rejected
// even when no token follows.
std::expected<TsaBytes, TsaClientError> parse_tsr(std::span<const std::uint8_t> resp) {
  auto outer = der_read_tlv(resp, 0);
  if (!outer) return std::unexpected(malformed("outer TLV"));
  if (outer->tag != 0x30) return std::unexpected(malformed(fmt::format("outer tag 0x{:02x} != SEQUENCE", outer->tag)));
  auto status_info = read_inside(resp, outer->content_offset, outer->next_offset);
  if (!status_info) return std::unexpected(malformed("statusInfo TLV"));
  if (status_info->tag != 0x30) return std::unexpected(malformed("PKIStatusInfo not a SEQUENCE"));
  auto status = read_inside(resp, status_info->content_offset, status_info->next_offset);
  if (!status) return std::unexpected(malformed("PKIStatus INTEGER"));
  if (status->tag != 0x02) return std::unexpected(malformed("PKIStatus not an INTEGER"));
  std::uint64_t value = 0;
  for (std::uint8_t b : content_of(resp, *status)) {
    // Saturates: any status this large is a refusal all the same.
    value = value > (std::numeric_limits<std::uint64_t>::max() >> 8) ? std::numeric_limits<std::uint64_t>::max()
                                                                       : (value << 8) | b;
  }
  // 0 is granted and 1 is granted with modifications. A negative status such as FF is read as
  // unsigned 255 and so is refused too.
  if (value > 1) {
    // Capped before the cast, as a saturated value would otherwise show as a negative number.
    const auto shown = static_cast<std::int64_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max()));
    return std::unexpected(TsaClientError{TsaClientError::Rejected{shown}});
  }
  // An accepted status with nothing behind it gets its own error, apart from a token that is there
  // but does not read.
  if (status_info->next_offset >= outer->next_offset) return std::unexpected(TsaClientError{TsaClientError::NoToken{}});
  auto token = der_read_tlv(resp, status_info->next_offset);
  if (!token) return std::unexpected(malformed("token TLV"));
  if (token->tag != 0x30) return std::unexpected(malformed("timeStampToken not a SEQUENCE"));
  // The token starts where the status ends, so the slice runs from there and keeps tag and length.
  auto whole = resp.subspan(static_cast<std::size_t>(status_info->next_offset),
                            static_cast<std::size_t>(token->next_offset - status_info->next_offset));
  return TsaBytes(whole.begin(), whole.end());
}

// Returns an owned copy, so the result may outlive the token.
std::optional<TsaBytes> tst_info_from_token(std::span<const std::uint8_t> token) {
  auto v = tst_info_view(token);
  if (!v) return std::nullopt;
  return TsaBytes(v->begin(), v->end());
}

std::optional<TsaBytes> tst_message_imprint(std::span<const std::uint8_t> token) {
  auto tst = tst_info_view(token);
  if (!tst) return std::nullopt;
  std::uint64_t end = 0;
  auto els = tst_elements(*tst, 3, &end);
  // messageImprint is the third TSTInfo field, after version and policy. Its hashedMessage is the
  // element after the algorithm identifier.
  if (els.size() < 3 || els[2].second.tag != 0x30) return std::nullopt;
  const DerTlv& mi = els[2].second;
  auto alg = read_inside(*tst, mi.content_offset, mi.next_offset);
  if (!alg) return std::nullopt;
  auto hashed = read_inside(*tst, alg->next_offset, mi.next_offset);
  if (!hashed || hashed->tag != 0x04) return std::nullopt;
  auto c = content_of(*tst, *hashed);
  return TsaBytes(c.begin(), c.end());
}

std::optional<std::string> tst_imprint_algorithm(std::span<const std::uint8_t> token) {
  auto tst = tst_info_view(token);
  if (!tst) return std::nullopt;
  std::uint64_t end = 0;
  auto els = tst_elements(*tst, 3, &end);
  if (els.size() < 3 || els[2].second.tag != 0x30) return std::nullopt;
  const DerTlv& mi = els[2].second;
  // Same path as tst_message_imprint, but goes into the algorithm SEQUENCE, whose first element is
  // the OID returned as dotted text.
  auto alg = read_inside(*tst, mi.content_offset, mi.next_offset);
  if (!alg || alg->tag != 0x30) return std::nullopt;
  auto oid = read_inside(*tst, alg->content_offset, alg->next_offset);
  if (!oid) return std::nullopt;
  return oid_text(*tst, alg->content_offset, *oid);
}

std::optional<TstSummary> tst_summary(std::span<const std::uint8_t> token) {
  auto tst = tst_info_view(token);
  if (!tst) return std::nullopt;
  std::uint64_t end = 0;
  auto els = tst_elements(*tst, 5, &end);
  // The five mandatory fields are version, policy, messageImprint, serialNumber and genTime, so
  // policy is index 1 and the time is index 4.
  if (els.size() < 5) return std::nullopt;
  auto policy = oid_text(*tst, els[1].first, els[1].second);
  if (!policy) return std::nullopt;
  if (els[4].second.tag != 0x18) return std::nullopt;
  auto c = content_of(*tst, els[4].second);
  // The GeneralizedTime is handed on as text and not parsed as a date.
  std::string text = util::utf8_lossy(std::string_view(reinterpret_cast<const char*>(c.data()), c.size()));
  return TstSummary{std::move(*policy), std::move(text)};
}

// True when the token carries a nonce equal in value to the expected one. An absent nonce and an
// unreadable token both give false. Comparing without leading zeros lets the INTEGER's 00 sign
// octet match raw bytes that lack it.
bool tst_nonce(std::span<const std::uint8_t> token, std::span<const std::uint8_t> expected) {
  auto tst = tst_info_view(token);
  if (!tst) return false;
  std::uint64_t end = 0;
  auto els = tst_elements(*tst, 5, &end);
  if (els.size() < 5) return false;
  for (std::uint64_t p = els[4].second.next_offset;;) {
    auto el = read_inside(*tst, p, end);
    if (!el) return false;
    // After genTime the optional accuracy (SEQUENCE) and ordering (BOOLEAN) may come before the
    // nonce, so they are stepped over. Another tag, such as 0xA0 of the tsa field, means the nonce
    // was left out.
    if (el->tag == 0x01 || el->tag == 0x30) {
      p = el->next_offset;
      continue;
    }
    if (el->tag != 0x02) return false;
    return strip_leading_zeros(content_of(*tst, *el)) == strip_leading_zeros(expected);
  }
}

}  // namespace dravik_qes_core::pades
