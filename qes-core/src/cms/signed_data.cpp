/*
 * Decodes a CMS SignedData into plain values and views, and can rebuild one without its attached
 * content. cms_parse_signed_data cuts the input to its first element, finds the SignedData by
 * walking the DER or, for other layouts, through OpenSSL, takes out an attached content where the
 * layout allows, and hands the rest to decode_signed_data, which converts the OpenSSL structures.
 * Content taken out is not copied, so the result can point into the input, which must then outlive
 * it. cms_signed_data_kept adds shared ownership and, while the verification memo is open, a
 * private copy of those bytes.
 */
#include "cms/signed_data.h"

#include <algorithm>

#include <openssl/asn1t.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include "asn1/der_walk.h"
#include "asn1/oid_text.h"
#include "asn1/openssl_error.h"
#include "x509/cert_form.h"
#include "x509/verification_memo.h"

namespace dravik_qes_core::cms {

namespace {

// RFC 5652 structures for the OpenSSL decoder. Certificates, CRLs and attribute values stay undecoded
// here; they are read one by one below.
struct DRV_ISSUER_SERIAL {
  X509_NAME* issuer;
  ASN1_INTEGER* serial;
};
struct DRV_SID {
  // Set by the decoder to the position of the matched alternative in the DRV_SID template: 0 for
  // issuer_serial, 1 for key_id. Reordering the template would break the test in signer_info_of.
  int type;
  union {
    DRV_ISSUER_SERIAL* issuer_serial;
    ASN1_OCTET_STRING* key_id;
  } d;
};
struct DRV_SIGNER_INFO {
  ASN1_INTEGER* version;
  DRV_SID* sid;
  X509_ALGOR* digest_alg;
  // Null when the optional field is absent, as opposed to an empty stack for a set without
  // members.
  STACK_OF(X509_ATTRIBUTE) * signed_attrs;
  X509_ALGOR* sig_alg;
  ASN1_OCTET_STRING* signature;
  STACK_OF(X509_ATTRIBUTE) * unsigned_attrs;
};
struct DRV_ENCAP {
  ASN1_OBJECT* type;
  ASN1_TYPE* content;
};
struct DRV_SIGNED_DATA {
  ASN1_INTEGER* version;
  STACK_OF(X509_ALGOR) * digest_algs;
  DRV_ENCAP* encap;
  STACK_OF(ASN1_TYPE) * certificates;
  STACK_OF(ASN1_TYPE) * crls;
  STACK_OF(DRV_SIGNER_INFO) * signer_infos;
};
struct DRV_CONTENT_INFO {
  ASN1_OBJECT* type;
  ASN1_TYPE* content;
};


ASN1_SEQUENCE(DRV_ISSUER_SERIAL) = {
    ASN1_SIMPLE(DRV_ISSUER_SERIAL, issuer, X509_NAME),
    ASN1_SIMPLE(DRV_ISSUER_SERIAL, serial, ASN1_INTEGER),
} ASN1_SEQUENCE_END(DRV_ISSUER_SERIAL)

ASN1_CHOICE(DRV_SID) = {
    ASN1_SIMPLE(DRV_SID, d.issuer_serial, DRV_ISSUER_SERIAL),
    ASN1_IMP(DRV_SID, d.key_id, ASN1_OCTET_STRING, 0),
} ASN1_CHOICE_END(DRV_SID)

ASN1_SEQUENCE(DRV_SIGNER_INFO) = {
    ASN1_SIMPLE(DRV_SIGNER_INFO, version, ASN1_INTEGER),
    ASN1_SIMPLE(DRV_SIGNER_INFO, sid, DRV_SID),
    ASN1_SIMPLE(DRV_SIGNER_INFO, digest_alg, X509_ALGOR),
    ASN1_IMP_SET_OF_OPT(DRV_SIGNER_INFO, signed_attrs, X509_ATTRIBUTE, 0),
    ASN1_SIMPLE(DRV_SIGNER_INFO, sig_alg, X509_ALGOR),
    ASN1_SIMPLE(DRV_SIGNER_INFO, signature, ASN1_OCTET_STRING),
    ASN1_IMP_SET_OF_OPT(DRV_SIGNER_INFO, unsigned_attrs, X509_ATTRIBUTE, 1),
} ASN1_SEQUENCE_END(DRV_SIGNER_INFO)

ASN1_SEQUENCE(DRV_ENCAP) = {
    ASN1_SIMPLE(DRV_ENCAP, type, ASN1_OBJECT),
    ASN1_EXP_OPT(DRV_ENCAP, content, ASN1_ANY, 0),
} ASN1_SEQUENCE_END(DRV_ENCAP)

ASN1_SEQUENCE(DRV_SIGNED_DATA) = {
    ASN1_SIMPLE(DRV_SIGNED_DATA, version, ASN1_INTEGER),
    ASN1_SET_OF(DRV_SIGNED_DATA, digest_algs, X509_ALGOR),
    ASN1_SIMPLE(DRV_SIGNED_DATA, encap, DRV_ENCAP),
    ASN1_IMP_SET_OF_OPT(DRV_SIGNED_DATA, certificates, ASN1_ANY, 0),
    ASN1_IMP_SET_OF_OPT(DRV_SIGNED_DATA, crls, ASN1_ANY, 1),
    ASN1_SET_OF(DRV_SIGNED_DATA, signer_infos, DRV_SIGNER_INFO),
} ASN1_SEQUENCE_END(DRV_SIGNED_DATA)

ASN1_SEQUENCE(DRV_CONTENT_INFO) = {
    ASN1_SIMPLE(DRV_CONTENT_INFO, type, ASN1_OBJECT),
    ASN1_EXP_OPT(DRV_CONTENT_INFO, content, ASN1_ANY, 0),
} ASN1_SEQUENCE_END(DRV_CONTENT_INFO)


template <typename T, const ASN1_ITEM* (*Item)()>
struct Decoded {
  // Frees the structure with everything below it through the template; whatever must live longer
  // has to be copied out first.
  struct Free {
    void operator()(T* p) const { ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(p), Item()); }
  };
  using Ptr = std::unique_ptr<T, Free>;
  static Ptr d2i(const unsigned char** p, long len) {
    return Ptr(reinterpret_cast<T*>(ASN1_item_d2i(nullptr, p, len, Item())));
  }
};
using ContentInfoAsn = Decoded<DRV_CONTENT_INFO, DRV_CONTENT_INFO_it>;
using SignedDataAsn = Decoded<DRV_SIGNED_DATA, DRV_SIGNED_DATA_it>;
using SignerInfoAsn = Decoded<DRV_SIGNER_INFO, DRV_SIGNER_INFO_it>;

constexpr std::string_view kIdSignedData = "1.2.840.113549.1.7.2";

template <typename T>
std::optional<Bytes> encode(T* value, int (*i2d)(const T*, unsigned char**)) {
  unsigned char* out = nullptr;
  const int len = i2d(value, &out);
  if (len <= 0) return std::nullopt;
  Bytes bytes(out, out + len);
  OPENSSL_free(out);
  return bytes;
}

// Encoded straight into the result: a value (an attached content) may be large.
std::optional<Bytes> type_der(const ASN1_TYPE* t) {
  // A call without a buffer only measures; the second call writes. It advances the pointer it is
  // given, hence the separate out.
  const int len = i2d_ASN1_TYPE(t, nullptr);
  if (len <= 0) return std::nullopt;
  Bytes bytes(static_cast<std::size_t>(len));
  unsigned char* out = bytes.data();
  if (i2d_ASN1_TYPE(t, &out) != len) return std::nullopt;
  return bytes;
}

std::optional<AlgorithmId> algorithm_of(const X509_ALGOR* alg) {
  if (alg == nullptr) return std::nullopt;
  // The copy outlives the decoded structure that alg belongs to.
  X509_ALGOR* copy = X509_ALGOR_dup(alg);
  if (copy == nullptr) return std::nullopt;
  const ASN1_OBJECT* obj = nullptr;
  X509_ALGOR_get0(&obj, nullptr, nullptr, copy);
  return AlgorithmId{std::unique_ptr<X509_ALGOR, AlgorFree>(copy), asn1::oid_dotted(obj)};
}

// Copies each attribute with its values in stored order, repeated types included. One value that
// cannot be encoded fails the whole list. Callers pass only a non-null stack, so an empty result
// means a set without members, not an absent field.
std::optional<std::vector<Attribute>> attributes_of(const STACK_OF(X509_ATTRIBUTE) * attrs) {
  std::vector<Attribute> out;
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(attrs); ++i) {
    X509_ATTRIBUTE* a = sk_X509_ATTRIBUTE_value(attrs, i);
    Attribute attr;
    attr.type = asn1::oid_dotted(X509_ATTRIBUTE_get0_object(a));
    for (int j = 0; j < X509_ATTRIBUTE_count(a); ++j) {
      auto v = type_der(X509_ATTRIBUTE_get0_type(a, j));
      if (!v) return std::nullopt;
      attr.values.push_back(std::move(*v));
    }
    out.push_back(std::move(attr));
  }
  return out;
}

std::optional<SignerInfo> signer_info_of(const DRV_SIGNER_INFO* si) {
  SignerInfo out;
  out.version = ASN1_INTEGER_get(si->version);
  if (si->sid->type == 0) {
    IssuerAndSerial ias;
    ias.issuer.reset(X509_NAME_dup(si->sid->d.issuer_serial->issuer));
    auto name = encode<X509_NAME>(si->sid->d.issuer_serial->issuer, i2d_X509_NAME);
    if (!ias.issuer || !name) return std::nullopt;
    ias.issuer_der = std::move(*name);
    const ASN1_INTEGER* serial = si->sid->d.issuer_serial->serial;
    const unsigned char* s = ASN1_STRING_get0_data(serial);
    // OpenSSL keeps the magnitude without a leading sign octet: serial 255, encoded 02 02 00 FF,
    // gives FF here, while ess_cert_ids_for_signer keeps 00 FF.
    ias.serial.assign(s, s + ASN1_STRING_length(serial));
    // Negative serials keep their sign apart from the magnitude: compare through the encoding.
    if (ASN1_STRING_type(serial) == V_ASN1_NEG_INTEGER) {
      auto enc = encode<ASN1_INTEGER>(const_cast<ASN1_INTEGER*>(serial), i2d_ASN1_INTEGER);
      if (!enc) return std::nullopt;
      // The whole encoding, tag and length included, stands for the value: -1 becomes 02 01 FF,
      // while 1 is just 01.
      ias.serial = std::move(*enc);
    }
    out.sid = std::move(ias);
  } else {
    const unsigned char* k = ASN1_STRING_get0_data(si->sid->d.key_id);
    out.sid = Bytes(k, k + ASN1_STRING_length(si->sid->d.key_id));
  }
  auto digest = algorithm_of(si->digest_alg);
  auto sig = algorithm_of(si->sig_alg);
  if (!digest || !sig) return std::nullopt;
  out.digest_algorithm = std::move(*digest);
  out.signature_algorithm = std::move(*sig);
  if (si->signed_attrs != nullptr) {
    out.signed_attrs = attributes_of(si->signed_attrs);
    if (!out.signed_attrs) return std::nullopt;
  }
  if (si->unsigned_attrs != nullptr) {
    out.unsigned_attrs = attributes_of(si->unsigned_attrs);
    if (!out.unsigned_attrs) return std::nullopt;
  }
  const unsigned char* s = ASN1_STRING_get0_data(si->signature);
  out.signature.assign(s, s + ASN1_STRING_length(si->signature));
  return out;
}

// The decoder's reading of a SignedData: the structure itself, then each certificate and CRL. `attached`
// is the attached content's element when it was left out of `bytes` before decoding.
std::expected<ParsedSignedData, std::string> decode_signed_data(std::span<const std::uint8_t> bytes,
                                                                std::optional<asn1::walk::View> attached) {
  // The error queue belongs to the thread and may still hold older failures, which must not end up
  // in the texts below.
  ERR_clear_error();
  const unsigned char* p = bytes.data();
  auto sd = SignedDataAsn::d2i(&p, static_cast<long>(bytes.size()));
  if (!sd) return std::unexpected(asn1::openssl_error_text("malformed SignedData"));
  // d2i reads one element and ignores what follows, so the end position has to be compared.
  if (p != bytes.data() + bytes.size()) return std::unexpected("trailing data after SignedData");
  ParsedSignedData out;
  out.version = ASN1_INTEGER_get(sd->version);
  for (int i = 0; i < sk_X509_ALGOR_num(sd->digest_algs); ++i) {
    auto alg = algorithm_of(sk_X509_ALGOR_value(sd->digest_algs, i));
    if (!alg) return std::unexpected(asn1::openssl_error_text("digestAlgorithms unreadable"));
    out.digest_algorithms.push_back(std::move(*alg));
  }
  out.econtent_type = asn1::oid_dotted(sd->encap->type);
  // econtent looks either into the caller's input or into econtent_storage of the same result. A
  // vector keeps its buffer when it is moved, so the second view stays valid when the storage is
  // moved along with the result.
  if (attached) {
    out.econtent = *attached;
  } else if (sd->encap->content != nullptr) {
    auto der = type_der(sd->encap->content);
    if (!der) return std::unexpected(asn1::openssl_error_text("eContent unreadable"));
    out.econtent_storage = std::move(*der);
    out.econtent = std::span<const std::uint8_t>(out.econtent_storage);
  }
  if (sd->certificates != nullptr) {
    out.certificates.emplace();
    for (int i = 0; i < sk_ASN1_TYPE_num(sd->certificates); ++i) {
      const ASN1_TYPE* t = sk_ASN1_TYPE_value(sd->certificates, i);
      auto der = type_der(t);
      if (!der) return std::unexpected(asn1::openssl_error_text("certificate unreadable"));
      CertificateChoice choice;
      // Only an untagged SEQUENCE is a plain X.509 certificate; the tagged alternatives of
      // CertificateChoices keep their bytes and leave cert empty.
      if (ASN1_TYPE_get(t) == V_ASN1_SEQUENCE) {
        const unsigned char* c = der->data();
        X509* cert = d2i_X509(nullptr, &c, static_cast<long>(der->size()));
        // An unreadable certificate fails the entire decoding; only the crls field gets a second
        // chance, in cms_parse_signed_data.
        if (cert == nullptr) return std::unexpected(asn1::openssl_error_text("certificate unreadable"));
        // A certificate that contradicts itself stays in the list as bytes but is no certificate to anyone.
        if (x509::certificate_form_fault(cert)) {
          X509_free(cert);
        } else {
          choice.cert.emplace(cert);
        }
      }
      choice.der = std::move(*der);
      out.certificates->push_back(std::move(choice));
    }
  }
  if (sd->crls != nullptr) {
    out.crls.emplace();
    for (int i = 0; i < sk_ASN1_TYPE_num(sd->crls); ++i) {
      const ASN1_TYPE* t = sk_ASN1_TYPE_value(sd->crls, i);
      auto der = type_der(t);
      if (!der) return std::unexpected(asn1::openssl_error_text("crl unreadable"));
      // The CRL is parsed just to prove it readable; the list holds its DER bytes, not the parsed
      // object.
      if (ASN1_TYPE_get(t) == V_ASN1_SEQUENCE) {
        const unsigned char* c = der->data();
        X509_CRL* crl = d2i_X509_CRL(nullptr, &c, static_cast<long>(der->size()));
        if (crl == nullptr) return std::unexpected(asn1::openssl_error_text("crl unreadable"));
        X509_CRL_free(crl);
      } else if ((*der)[0] != 0xA1 || !asn1::walk::der_sequence_children(std::span(*der).subspan(0))) {
        // OtherRevocationInfoFormat is [1] IMPLICIT SEQUENCE { OID, ANY }.
        return std::unexpected("RevocationInfoChoice unreadable");
      }
      out.crls->push_back(std::move(*der));
    }
  }
  // No typed stack functions are defined here for DRV_SIGNER_INFO, so the generic ones are used
  // and each element is cast back.
  const auto* infos = reinterpret_cast<const OPENSSL_STACK*>(sd->signer_infos);
  for (int i = 0; i < OPENSSL_sk_num(infos); ++i) {
    auto si = signer_info_of(static_cast<const DRV_SIGNER_INFO*>(OPENSSL_sk_value(infos, i)));
    if (!si) return std::unexpected(asn1::openssl_error_text("SignerInfo unreadable"));
    out.signer_infos.push_back(std::move(*si));
  }
  return out;
}

// id-signedData with its identifier and length octets.
constexpr std::uint8_t kSignedDataOid[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};

// The SignedData of a ContentInfo laid out plainly (definite lengths, the type, then a [0] holding exactly one
// SEQUENCE): that element's bytes as stored, which are exactly what decoding the ContentInfo and encoding its
// content again gives, without copying a possibly large content twice. Any other layout takes the decoder's
// way, which also gives its refusal texts.
std::optional<asn1::walk::View> plain_signed_data(asn1::walk::View input) {
  namespace walk = asn1::walk;
  auto children = walk::der_sequence_children(input);
  if (!children || children->size() != 2) return std::nullopt;
  const walk::DerElement& type = (*children)[0];
  const walk::DerElement& content = (*children)[1];
  if (!std::ranges::equal(type.encoding, kSignedDataOid) || content.tag != 0xA0) return std::nullopt;
  // second is what remains after the first element; anything there means that [0] holds more than
  // one.
  auto inner = walk::der_take_tlv(content.content);
  if (!inner || !inner->second.empty() || inner->first.tag != 0x30) return std::nullopt;
  return inner->first.encoding;
}

// A SignedData whose encapContentInfo is { type, [0] { one primitive OCTET STRING } } with definite lengths,
// split into the SignedData without that [0] and the OCTET STRING element as it stands in the input. The
// decoder would copy a large content twice (once decoding, once encoding it again); left out, it is not
// copied at all. Any other layout gives nothing and is decoded whole.
struct SplitContent {
  Bytes without;
  asn1::walk::View element;
};
std::optional<SplitContent> split_content(asn1::walk::View signed_data) {
  namespace walk = asn1::walk;
  auto children = walk::der_sequence_children(signed_data);
  // The fixed order version, digestAlgorithms, encapContentInfo puts the wanted element at index
  // 2, whichever optional fields follow it.
  if (!children || children->size() < 3 || (*children)[2].tag != 0x30) return std::nullopt;
  auto encap = walk::der_sequence_children((*children)[2].encoding);
  if (!encap || encap->size() != 2 || (*encap)[0].tag != 0x06 || (*encap)[1].tag != 0xA0) return std::nullopt;
  auto inner = walk::der_take_tlv((*encap)[1].content);
  // 0x04 is the primitive form; an OCTET STRING in constructed form (0x24) comes in pieces and is
  // left to the decoder.
  if (!inner || !inner->second.empty() || inner->first.tag != 0x04) return std::nullopt;
  const walk::View type = (*encap)[0].encoding;
  Bytes body;
  for (std::size_t i = 0; i < children->size(); ++i) {
    if (i == 2) {
      // The new encapContentInfo holds the type alone: for id-data, whose OID element takes 11
      // bytes, it becomes 30 0B and those 11 bytes. The decoder accepts this because the content
      // is optional in DRV_ENCAP.
      body.push_back(0x30);
      walk::der_encode_length(type.size(), body);
      body.insert(body.end(), type.begin(), type.end());
    } else {
      body.insert(body.end(), (*children)[i].encoding.begin(), (*children)[i].encoding.end());
    }
  }
  SplitContent out{{0x30}, inner->first.encoding};
  walk::der_encode_length(body.size(), out.without);
  out.without.insert(out.without.end(), body.begin(), body.end());
  return out;
}

// The first element of `bytes` when its length reads and fits; else all of `bytes`.
std::span<const std::uint8_t> first_element(std::span<const std::uint8_t> bytes) {
  // Bytes after the element, such as zero padding, are cut off: 30 03 02 01 05 00 00 has an
  // element length of 5 and gives the first five bytes. A length that runs past the end keeps all
  // bytes, so a truncated input still reaches the later checks and fails there.
  if (auto len = asn1::walk::der_element_len(bytes); len && *len <= bytes.size()) {
    return bytes.first(static_cast<std::size_t>(*len));
  }
  return bytes;
}

}  // namespace

// Returns nothing both for a layout that plain_signed_data or split_content does not take and for
// a message without attached content. The other fields are carried over byte for byte, so the
// signed attributes keep their exact encoding.
std::optional<Bytes> cms_without_content(std::span<const std::uint8_t> content_info) {
  namespace walk = asn1::walk;
  auto plain = plain_signed_data(first_element(content_info));
  if (!plain) return std::nullopt;
  auto split = split_content(*plain);
  if (!split) return std::nullopt;
  // Built from the inside out, as each length counts what lies within. With 300 bytes in without,
  // wrapped is A0 82 01 2C, body is 11 + 4 + 300 = 315 bytes, and out begins with 30 82 01 3B, 319
  // bytes in total.
  Bytes wrapped{0xA0};
  walk::der_encode_length(split->without.size(), wrapped);
  Bytes body(std::begin(kSignedDataOid), std::end(kSignedDataOid));
  body.insert(body.end(), wrapped.begin(), wrapped.end());
  body.insert(body.end(), split->without.begin(), split->without.end());
  Bytes out{0x30};
  walk::der_encode_length(body.size(), out);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::expected<ParsedSignedData, std::string> cms_parse_signed_data(std::span<const std::uint8_t> bytes) {
  namespace walk = asn1::walk;
  const std::span<const std::uint8_t> input = first_element(bytes);
  // decoded_content and without_content own the bytes that content may point to, so they stand
  // outside the branches and last until the second decoding.
  std::optional<Bytes> decoded_content;
  walk::View content;
  Bytes without_content;
  std::optional<walk::View> attached;
  if (auto plain = plain_signed_data(input)) {
    content = *plain;
    if (auto split = split_content(content)) {
      without_content = std::move(split->without);
      // Points into input, not into the shortened copy, so moving that copy leaves it valid.
      attached = split->element;
      content = without_content;
    }
  } else {
    ERR_clear_error();
    const unsigned char* p = input.data();
    auto ci = ContentInfoAsn::d2i(&p, static_cast<long>(input.size()));
    if (!ci) return std::unexpected("ContentInfo parse: " + asn1::openssl_error_text("malformed ContentInfo"));
    if (asn1::oid_dotted(ci->type) != kIdSignedData) return std::unexpected("not a SignedData ContentInfo");
    decoded_content = ci->content == nullptr ? std::nullopt : type_der(ci->content);
    if (!decoded_content) return std::unexpected("content to der: " + asn1::openssl_error_text("no content"));
    content = *decoded_content;
  }

  auto first = decode_signed_data(content, attached);
  if (first) return first;

  // A crls field that the decoder cannot read is dropped and the rest read again.
  if (auto children = walk::der_sequence_children(content)) {
    bool has_crls = false;
    Bytes body;
    for (const walk::DerElement& child : *children) {
      if (child.tag == 0xA1) {
        has_crls = true;
        continue;
      }
      body.push_back(child.tag);
      walk::der_encode_length(child.content.size(), body);
      body.insert(body.end(), child.content.begin(), child.content.end());
    }
    if (has_crls) {
      Bytes rebuilt{0x30};
      walk::der_encode_length(body.size(), rebuilt);
      rebuilt.insert(rebuilt.end(), body.begin(), body.end());
      // The same attached view is passed again because content was already without it. On success
      // the result has no crls, as if the field had been absent.
      if (auto second = decode_signed_data(rebuilt, attached)) return second;
    }
  }
  return std::unexpected("SignedData parse: " + first.error());
}

// Reads one SignerInfo on its own and gives no reason on failure; bytes after it are refused. The
// result owns its data, so der need not outlive it.
std::optional<SignerInfo> signer_info_parse(std::span<const std::uint8_t> der) {
  ERR_clear_error();
  const unsigned char* p = der.data();
  auto si = SignerInfoAsn::d2i(&p, static_cast<long>(der.size()));
  ERR_clear_error();
  if (!si || p != der.data() + der.size()) return std::nullopt;
  return signer_info_of(si.get());
}

namespace {

// A decoding kept beside the bytes its views point into.
struct KeptSignedData {
  // Declared before parsed, so it is destroyed after the views into it.
  Bytes bytes;
  ParsedSignedData parsed;
};

}  // namespace

// A failed parse gives null. With the memo closed, the result may still look into the caller's
// bytes, which have to outlive it; with it open, the decoding works on its own copy.
std::shared_ptr<const ParsedSignedData> cms_signed_data_kept(std::span<const std::uint8_t> bytes) {
  if (!x509::verification_memo_open()) {
    auto parsed = cms_parse_signed_data(bytes);
    if (!parsed) return nullptr;
    return std::make_shared<const ParsedSignedData>(std::move(*parsed));
  }
  using Kept = std::shared_ptr<const ParsedSignedData>;
  return x509::memo_decoded<ParsedSignedData>("cms.signed_data", bytes, [&]() -> Kept {
    auto kept = std::make_shared<KeptSignedData>();
    kept->bytes.assign(bytes.begin(), bytes.end());
    // Parses the copy, not bytes, so the views point to memory that kept owns; that buffer is not
    // touched again, so they remain valid.
    auto parsed = cms_parse_signed_data(kept->bytes);
    if (!parsed) return nullptr;
    kept->parsed = std::move(*parsed);
    // The aliasing constructor points at parsed but shares ownership of all of kept, so its bytes
    // live as long as any holder of the decoding.
    return Kept(kept, &kept->parsed);
  });
}

}  // namespace dravik_qes_core::cms
