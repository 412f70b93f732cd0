/*
 * Reads typed values out of a SignerInfo's signed attributes and rebuilds the bytes their
 * signature covers. The readers go through first_signed_attr_value, so they agree on which
 * attribute counts when a type is repeated. Unreadable values come back as nothing, and the
 * callers turn that into an outcome.
 */
#include "cms/signer_attrs_read.h"

#include <algorithm>

#include "asn1/der.h"
#include "asn1/der_walk.h"
#include "asn1/oid_text.h"
#include "x509/signature_value.h"

namespace dravik_qes_core::cms {

// The pointer leads into `si` and is valid only while its attributes stay unchanged. The search
// ends at the first attribute of the type, so one without values hides a later one that has some.
const Bytes* first_signed_attr_value(const SignerInfo& si, std::string_view type) {
  if (!si.signed_attrs) return nullptr;
  for (const Attribute& a : *si.signed_attrs) {
    if (a.type != type) continue;
    return a.values.empty() ? nullptr : &a.values.front();
  }
  return nullptr;
}

std::optional<Bytes> message_digest_attr(const SignerInfo& si) {
  const Bytes* v = first_signed_attr_value(si, kOidMessageDigest);
  if (v == nullptr) return std::nullopt;
  // 0x04 is the OCTET STRING tag; a value of another type counts as unreadable.
  auto octets = asn1::der::whole_element(*v, 0x04);
  if (!octets) return std::nullopt;
  return Bytes(octets->content.begin(), octets->content.end());
}

std::optional<std::string> content_type_attr(const SignerInfo& si) {
  const Bytes* v = first_signed_attr_value(si, kOidContentType);
  if (v == nullptr) return std::nullopt;
  return asn1::oid_of_element(v->data(), v->size());
}

// Present but empty attributes still give an encoding, the empty set 31 00; nothing is returned
// only when they are absent or a type has no OID encoding.
std::optional<Bytes> signed_attrs_der(const SignerInfo& si) {
  if (!si.signed_attrs) return std::nullopt;
  Bytes content;
  for (const Attribute& a : *si.signed_attrs) {
    Bytes values;
    for (const Bytes& v : a.values) values.insert(values.end(), v.begin(), v.end());
    Bytes type;
    try {
      type = asn1::der::oid(a.type);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    // Each attribute becomes SEQUENCE (0x30) of its OID and a SET (0x31) of its values. Sorting
    // here would change the digest of a signature made over unsorted attributes.
    Bytes set = asn1::der::tlv(0x31, values);
    Bytes attr = asn1::der::tlv(0x30, asn1::der::concat({&type, &set}));
    content.insert(content.end(), attr.begin(), attr.end());
  }
  return asn1::der::tlv(0x31, content);
}

Bytes digest_for_signer(const SignerInfo& si, std::span<const std::uint8_t> content) {
  x509::DigestAlgId id = x509::digest_alg_id(si.digest_algorithm.alg.get());
  if (id == x509::DigestAlgId::None) id = x509::DigestAlgId::Sha256;
  return x509::compute_digest(id, content);
}

std::optional<BasicCheckError> signed_attrs_basic_check(const SignerInfo& si, std::span<const std::uint8_t> content_digest,
                                                        std::optional<std::string_view> expected_content_type) {
  if (!si.signed_attrs) return BasicCheckError{false, "no signedAttrs"};
  const x509::DigestAlgId id = x509::digest_alg_id(si.digest_algorithm.alg.get());
  // Another digest algorithm is reported by the algorithm-consistency check that runs afterwards.
  if (id == x509::DigestAlgId::None) return std::nullopt;
  if (expected_content_type) {
    // Keeps an absent attribute apart from one that is present but unreadable; the latter is
    // reported as a mismatch below.
    if (first_signed_attr_value(si, kOidContentType) == nullptr) {
      return BasicCheckError{false, "missing content-type signed attr"};
    }
    auto ct = content_type_attr(si);
    if (!ct || *ct != *expected_content_type) return BasicCheckError{false, "content-type mismatch"};
  }
  auto md = message_digest_attr(si);
  if (!md) return BasicCheckError{false, "no message-digest attr"};
  const std::size_t want = x509::digest_length(id);
  // A digest of the wrong length passes on purpose: 20 bytes under SHA-256 is left to
  // check_signer_algorithms, which calls it unsupported. Only a digest of the right length can be
  // a mismatch here.
  if (md->size() == want && !std::ranges::equal(*md, content_digest)) return BasicCheckError{true, {}};
  return std::nullopt;
}

// With `sha1` set, `id` is ignored.
bool DigestMatcher::operator()(std::span<const std::uint8_t> bytes) const {
  const auto d = sha1 ? x509::sha1_digest(bytes) : x509::compute_digest(id, bytes);
  return std::ranges::equal(d, expected);
}

}  // namespace dravik_qes_core::cms
