// The small certificate readers.
#include "x509/cert_readers.h"
#include "x509/cert_form.h"
#include "x509/name_attrs.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "app_dirs/digest.h"
#include "asn1/der.h"
#include "asn1/oid_text.h"
#include "util/utf8.h"

namespace dravik_qes_core::x509 {
namespace {

template <typename T, typename F>
Der encode_with(const T* value, F&& i2d) {
  if (value == nullptr) return {};
  unsigned char* enc = nullptr;
  int len = i2d(value, &enc);
  if (len <= 0 || enc == nullptr) {
    ERR_clear_error();
    return {};
  }
  Der out(enc, enc + len);
  OPENSSL_free(enc);
  return out;
}

std::string short_hex(std::span<const std::uint8_t> bytes) { return app_dirs::sha256_hex(bytes).substr(0, 8); }

}  // namespace

Der name_der(const X509_NAME* name) {
  return encode_with(name, [](const X509_NAME* n, unsigned char** out) { return i2d_X509_NAME(n, out); });
}

Der spki_der(const X509* cert) {
  if (cert == nullptr) return {};
  return encode_with(X509_get_X509_PUBKEY(cert),
                     [](const X509_PUBKEY* k, unsigned char** out) { return i2d_X509_PUBKEY(k, out); });
}

namespace {

std::atomic<std::uint64_t> decode_count{0};

// OpenSSL 3.0 sets its key decoder up afresh for every certificate it decodes (about 0.2 ms each, the first one
// about 2 ms), and one verification reads the same few certificates from their bytes many times over: the signer
// and its chain by each of its checks, the roots by the path search and the trust listing. The certificates
// decoded last are kept with their exact bytes and handed out again as further references to the same object,
// which is never changed after its decode (see parse_certificate), so every caller reads the same answer a
// decode would give it. The bytes are compared whole (a digest of them would cost more than the comparison);
// bytes that do not decode are not kept.
class DecodedCerts {
 public:
  // A further reference to the certificate decoded from exactly these bytes, or null.
  X509* find(std::span<const std::uint8_t> der) {
    std::lock_guard lock(mu_);
    for (const Kept& k : kept_) {
      if (k.cert != nullptr && k.der.size() == der.size() && std::equal(der.begin(), der.end(), k.der.begin())) {
        X509_up_ref(k.cert);
        return k.cert;
      }
    }
    return nullptr;
  }
  void keep(std::span<const std::uint8_t> der, X509* cert) {
    X509_up_ref(cert);
    Kept dropped;
    {
      std::lock_guard lock(mu_);
      Kept& slot = kept_[next_];
      next_ = (next_ + 1) % kept_.size();
      dropped = std::move(slot);
      slot = Kept{Der(der.begin(), der.end()), cert};
    }
    X509_free(dropped.cert);
  }

 private:
  struct Kept {
    Der der;
    X509* cert = nullptr;
  };
  std::mutex mu_;
  std::array<Kept, 32> kept_{};
  std::size_t next_ = 0;
};

// Never destroyed: the kept certificates must not be freed after the library's own clean-up at exit.
DecodedCerts& decoded_certs() {
  static DecodedCerts* kept = new DecodedCerts();
  return *kept;
}

}  // namespace

std::uint64_t certificate_decode_count() { return decode_count.load(std::memory_order_relaxed); }

std::optional<ParsedCert> parse_certificate(std::span<const std::uint8_t> der_bytes) {
  if (der_bytes.empty()) return std::nullopt;
  if (X509* kept = decoded_certs().find(der_bytes)) return ParsedCert(kept);
  decode_count.fetch_add(1, std::memory_order_relaxed);
  const unsigned char* p = der_bytes.data();
  ParsedCert cert(d2i_X509(nullptr, &p, static_cast<long>(der_bytes.size())));
  if (!cert || p != der_bytes.data() + der_bytes.size()) {
    ERR_clear_error();
    return std::nullopt;
  }
  // A certificate that contradicts itself is refused here, for every reader of every road at once.
  if (certificate_form_fault(cert.get())) return std::nullopt;
  // Drop the kept input encoding of the signed part, once, while the certificate has a single owner:
  // from here on every DER output and signature check re-encodes it from the decoded fields, which
  // reads the certificate without changing it (so a parsed certificate may be shared between threads).
  if (i2d_re_X509_tbs(cert.get(), nullptr) <= 0) {
    ERR_clear_error();
    return std::nullopt;
  }
  decoded_certs().keep(der_bytes, cert.get());
  return cert;
}

Der cert_der(const X509* cert) {
  return encode_with(cert, [](const X509* c, unsigned char** out) { return i2d_X509(c, out); });
}

std::optional<std::string> name_common_name(const X509_NAME* name) {
  if (name == nullptr) return std::nullopt;
  const int count = X509_NAME_entry_count(name);
  for (int i = 0; i < count; ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    if (OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)) != NID_commonName) continue;
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
    const int type = ASN1_STRING_type(value);
    if (type != V_ASN1_UTF8STRING && type != V_ASN1_PRINTABLESTRING) continue;
    std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                     static_cast<std::size_t>(ASN1_STRING_length(value)));
    if (!util::utf8_valid(text)) continue;
    return text;
  }
  return std::nullopt;
}

std::string cert_short_id(const X509* cert) { return short_hex(cert_der(cert)); }

std::string short_id_of(std::span<const std::uint8_t> der) { return short_hex(der); }

std::string dn_short_id(const X509_NAME* name) { return short_hex(name_der(name)); }

CertIdentity cert_identity(const X509* cert) {
  if (cert == nullptr) return {};
  return CertIdentity{name_der(X509_get_subject_name(cert)), spki_der(cert)};
}

std::optional<CertIdentity> cert_identity_from_der(std::span<const std::uint8_t> der_bytes) {
  auto cert = parse_certificate(der_bytes);
  if (!cert) return std::nullopt;
  return cert_identity(cert->get());
}

bool is_self_issued(const X509* cert) {
  if (cert == nullptr) return false;
  return name_der(X509_get_subject_name(cert)) == name_der(X509_get_issuer_name(cert));
}

std::optional<Der> find_extension(const X509* cert, std::string_view dotted_oid) {
  if (cert == nullptr) return std::nullopt;
  const int count = X509_get_ext_count(cert);
  for (int i = 0; i < count; ++i) {
    const X509_EXTENSION* ext = extension_by_oid(dotted_oid, X509_get_ext(cert, i));
    if (ext == nullptr) continue;
    const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(const_cast<X509_EXTENSION*>(ext));
    const unsigned char* data = ASN1_STRING_get0_data(value);
    return Der(data, data + ASN1_STRING_length(value));
  }
  return std::nullopt;
}

std::optional<BasicConstraints> basic_constraints(const X509* cert) {
  auto value = find_extension(cert, "2.5.29.19");
  if (!value) return std::nullopt;
  auto seq = asn1::der::read_element(value->data(), value->size());
  if (!seq || seq->tag != 0x30 || seq->total() != value->size()) return std::nullopt;
  const std::uint8_t* p = value->data() + seq->header_len;
  std::size_t left = seq->content_len;
  BasicConstraints out;
  auto next = asn1::der::read_element(p, left);
  if (left > 0 && !next) return std::nullopt;
  if (next && next->tag == 0x01) {
    if (next->content_len != 1 || (p[next->header_len] != 0x00 && p[next->header_len] != 0xff)) return std::nullopt;
    out.ca = p[next->header_len] == 0xff;
    p += next->total();
    left -= next->total();
    next = asn1::der::read_element(p, left);
    if (left > 0 && !next) return std::nullopt;
  }
  if (next && left > 0) {
    if (next->tag != 0x02 || next->total() != left || next->content_len == 0) return std::nullopt;
    const std::uint8_t* c = p + next->header_len;
    if (c[0] & 0x80) return std::nullopt;  // negative
    if (next->content_len > 1 && c[0] == 0 && (c[1] & 0x80) == 0) return std::nullopt;  // not minimal
    unsigned value_int = 0;
    for (std::size_t i = 0; i < next->content_len; ++i) {
      value_int = (value_int << 8) | c[i];
      if (value_int > 255) return std::nullopt;
    }
    out.path_len = static_cast<std::uint8_t>(value_int);
  }
  return out;
}

std::optional<std::uint16_t> key_usage_bits(std::span<const std::uint8_t> extn_value) {
  auto bits = asn1::der::read_element(extn_value.data(), extn_value.size());
  if (!bits || bits->tag != 0x03 || bits->total() != extn_value.size() || bits->content_len == 0) {
    return std::nullopt;
  }
  const std::uint8_t* c = extn_value.data() + bits->header_len;
  const std::size_t unused = c[0];
  const std::size_t bytes = bits->content_len - 1;
  if (unused > 7 || (bytes == 0 && unused != 0)) return std::nullopt;
  if (bytes * 8 - unused > 16) return std::nullopt;
  std::uint16_t out = 0;
  for (std::size_t bit = 0; bit < bytes * 8 - unused && bit <= 8; ++bit) {
    if (c[1 + bit / 8] & (0x80 >> (bit % 8))) out = static_cast<std::uint16_t>(out | (1u << bit));
  }
  return out;
}

std::optional<std::pair<Der, Der>> cert_name_ders(std::span<const std::uint8_t> cert_der) {
  auto cert = parse_certificate(cert_der);
  if (!cert) return std::nullopt;
  Der subject = name_der(X509_get_subject_name(cert->get()));
  Der issuer = name_der(X509_get_issuer_name(cert->get()));
  if (subject.empty() || issuer.empty()) return std::nullopt;
  return std::pair{std::move(subject), std::move(issuer)};
}

namespace {

// An element whose every layer reads as strict DER and whose BIT STRINGs carry zero padding bits: the
// decoder re-encodes such an element to exactly its bytes.
bool strict_tree(std::span<const std::uint8_t> element, int depth) {
  if (element.empty() || depth > 8) return false;
  auto tlv = asn1::der::whole_element(element, element[0]);
  if (!tlv) return false;
  if (tlv->tag == 0x03) {
    if (tlv->content.empty() || tlv->content[0] > 7) return false;
    const std::uint8_t unused = tlv->content[0];
    if (unused > 0 && (tlv->content.size() < 2 || (tlv->content.back() & ((1u << unused) - 1)) != 0)) return false;
    return true;
  }
  if ((tlv->tag & 0x20) == 0) return true;
  auto items = asn1::der::split_elements(tlv->content);
  if (!items) return false;
  for (const asn1::der::Tlv& item : *items) {
    if (!strict_tree(item.whole, depth + 1)) return false;
  }
  return true;
}

}  // namespace

std::optional<RawCertFields> raw_cert_fields(std::span<const std::uint8_t> bytes) {
  namespace der = asn1::der;
  // Certificate ::= SEQUENCE { tbsCertificate, signatureAlgorithm, signatureValue }, nothing behind it.
  auto cert = der::whole_element(bytes, 0x30);
  if (!cert) return std::nullopt;
  auto tbs_head = der::read_element(cert->content.data(), cert->content.size());
  if (!tbs_head || tbs_head->tag != 0x30) return std::nullopt;
  const std::span<const std::uint8_t> tbs = cert->content.subspan(tbs_head->header_len, tbs_head->content_len);
  std::size_t pos = 0;
  auto next = [&](std::uint8_t tag) -> std::optional<std::span<const std::uint8_t>> {
    auto e = der::read_element(tbs.data() + pos, tbs.size() - pos);
    if (!e || e->tag != tag) return std::nullopt;
    const std::span<const std::uint8_t> whole = tbs.subspan(pos, e->total());
    pos += e->total();
    return whole;
  };
  // version [0] EXPLICIT (optional), serialNumber, signature, issuer, validity, subject, subjectPublicKeyInfo.
  if (pos < tbs.size() && tbs[0] == 0xA0 && !next(0xA0)) return std::nullopt;
  if (!next(0x02) || !next(0x30) || !next(0x30) || !next(0x30)) return std::nullopt;
  auto subject = next(0x30);
  auto spki = subject ? next(0x30) : std::nullopt;
  if (!spki || !strict_tree(*subject, 0) || !strict_tree(*spki, 0)) return std::nullopt;
  return RawCertFields{*subject, *spki};
}

}  // namespace dravik_qes_core::x509
