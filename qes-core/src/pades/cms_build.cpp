/*
 * Assembles a CMS signature container from a prepared document and a raw signature. The signature
 * is first checked against the signer certificate; only then is that certificate parsed for its
 * issuer and serial, and the signed attributes checked for strict DER form. The SignerInfo is put
 * together from these, the leaf and chain certificates are gathered into one sorted set, and the
 * whole is wrapped in a ContentInfo. Each failing step returns an error at once, so no partial
 * container leaves this code.
 */
#include "pades/cms_build.h"

#include <algorithm>
#include <memory>
#include <string>

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "asn1/der.h"
#include "asn1/openssl_error.h"
#include "cms/signed_attrs.h"
#include "pades/signer_key.h"
#include "x509/sig_alg.h"

namespace dravik_qes_core::pades {

namespace der = asn1::der;

namespace {

std::string openssl_reason() { return asn1::openssl_error_text("malformed DER"); }

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// The decoder advances its pointer argument, so it gets a local copy; the result is null when
// decoding fails.
X509Ptr parse_cert(std::span<const std::uint8_t> der_bytes) {
  const unsigned char* p = der_bytes.data();
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der_bytes.size())), X509_free);
}

std::optional<Bytes> cert_der(X509* cert) {
  // A null output pointer makes OpenSSL allocate the buffer, which therefore has to be released
  // with OPENSSL_free once copied.
  unsigned char* out = nullptr;
  int len = i2d_X509(cert, &out);
  if (len <= 0) return std::nullopt;
  Bytes b(out, out + len);
  OPENSSL_free(out);
  return b;
}

// Inserts keeping DER order; false when the element is already there.
bool insert_sorted(std::vector<Bytes>& set, Bytes element) {
  // Vectors of bytes compare lexicographically, which is the order DER asks of SET OF elements.
  // The search yields the first element not less than the new one, so an equal element can only be
  // at that position.
  auto it = std::lower_bound(set.begin(), set.end(), element);
  if (it != set.end() && *it == element) return false;
  set.insert(it, std::move(element));
  return true;
}

}  // namespace

std::expected<void, PadesError> signer_cert_info(std::span<const std::uint8_t> signed_attrs,
                                                 std::span<const std::uint8_t> signer_cert, KeyKind key_kind,
                                                 std::span<const std::uint8_t> signature) {
  // The hash is chosen by the caller's key kind, before the certificate has been looked at; the
  // comparison of the two kinds below is what makes this digest the right one for the
  // certificate's key.
  auto digest = x509::digest_for_key_kind(key_kind, signed_attrs);
  auto kind = pades_signer_key_kind(signer_cert);
  if (!kind) return std::unexpected(kind.error());
  if (*kind != key_kind) return std::unexpected(PadesError(PadesError::SignatureInvalid{}));
  X509Ptr cert = parse_cert(signer_cert);
  if (!cert) return std::unexpected(PadesError::cms("signer cert: " + openssl_reason()));
  EVP_PKEY* key = X509_get0_pubkey(cert.get());
  if (key == nullptr) {
    // Drops the queued OpenSSL errors, so that a later error text does not report this failure.
    ERR_clear_error();
    return std::unexpected(PadesError(PadesError::SignatureInvalid{}));
  }
  bool ok = false;
  if (*kind == KeyKind::Rsa) {
    // The digest is already computed, so both branches verify the digest itself and do not hash
    // the attributes again.
    ok = x509::pkcs1v15_verify_digest(key, x509::digest_id_for_key_kind(key_kind), digest, signature, true);
  } else {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr),
                                                                    EVP_PKEY_CTX_free);
    // Only a result of 1 counts: OpenSSL returns 0 for a mismatch and a negative value for other
    // failures, and both end as SignatureInvalid.
    ok = ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
         EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(), digest.size()) == 1;
    ERR_clear_error();
  }
  if (!ok) return std::unexpected(PadesError(PadesError::SignatureInvalid{}));
  return {};
}

std::expected<void, PadesError> signer_cert_info(const PreparedPdf& prepared, std::span<const std::uint8_t> signature) {
  return signer_cert_info(prepared.signed_attrs, prepared.signer_cert, prepared.key_kind, signature);
}

std::expected<Bytes, PadesError> cms_build(const PreparedPdf& prepared, std::span<const std::uint8_t> signature) {
  // This check has to stay first: everything below embeds the signature without looking at it
  // again.
  if (auto ok = signer_cert_info(prepared, signature); !ok) return std::unexpected(ok.error());

  X509Ptr leaf = parse_cert(prepared.signer_cert);
  if (!leaf) return std::unexpected(PadesError::cms("leaf parse: " + openssl_reason()));

  // sid: IssuerAndSerialNumber.
  unsigned char* name = nullptr;
  // Both encodings are allocated by OpenSSL and are freed on the error path as well as after the
  // copy into sid; OPENSSL_free accepts null, so one failed encoding needs no separate case.
  int name_len = i2d_X509_NAME(X509_get_issuer_name(leaf.get()), &name);
  unsigned char* serial = nullptr;
  int serial_len = i2d_ASN1_INTEGER(X509_get0_serialNumber(leaf.get()), &serial);
  if (name_len <= 0 || serial_len <= 0) {
    OPENSSL_free(name);
    OPENSSL_free(serial);
    return std::unexpected(PadesError::cms("leaf parse: " + openssl_reason()));
  }
  Bytes sid = der::sequence({Bytes(name, name + name_len), Bytes(serial, serial + serial_len)});
  OPENSSL_free(name);
  OPENSSL_free(serial);

  // The signed attributes: one SET whose elements are in DER order without repeats.
  const Bytes& sa = prepared.signed_attrs;
  auto set_el = der::read_element(sa.data(), sa.size());
  // The element must fill the buffer exactly, because the bytes are copied whole into the
  // SignerInfo below.
  if (!set_el || set_el->tag != 0x31 || set_el->total() != sa.size()) {
    return std::unexpected(PadesError::cms("signed-attrs re-parse: not one DER SET"));
  }
  {
    const std::uint8_t* p = sa.data() + set_el->header_len;
    std::size_t left = set_el->content_len;
    std::optional<Bytes> prev;
    while (left > 0) {
      auto el = der::read_element(p, left);
      if (!el || el->tag != 0x30) return std::unexpected(PadesError::cms("signed-attrs re-parse: malformed attribute"));
      Bytes cur(p, p + el->total());
      // Strictly less covers both faults at once: an equal neighbour is a repeat, a greater one is
      // out of order. Comparing neighbours is enough, since the order is transitive.
      if (prev && !(*prev < cur)) {
        return std::unexpected(PadesError::cms("signed-attrs re-parse: attributes not in DER order or repeated"));
      }
      prev = std::move(cur);
      p += el->total();
      left -= el->total();
    }
  }
  Bytes signed_attrs_implicit(sa);
  // The signature covers the attributes under the SET tag 0x31, while SignerInfo carries them as
  // [0] IMPLICIT. Only the tag byte differs; length and content must stay byte for byte the same,
  // or a verifier that restores 0x31 would get another digest.
  signed_attrs_implicit[0] = 0xA0;

  Bytes digest_alg = cms::digest_algorithm_identifier(prepared.key_kind);
  auto sig_alg = cms::signature_algorithm_identifier(prepared.key_kind);
  if (!sig_alg) return std::unexpected(PadesError::cms(sig_alg.error().text));

  // Version 1 is the one that goes with an issuer and serial identifier; the field order is fixed
  // by the CMS syntax.
  Bytes signer_info = der::sequence({der::integer_from_content({0x01}), sid, digest_alg, signed_attrs_implicit,
                                     *sig_alg, der::octet_string(Bytes(signature.begin(), signature.end()))});

  std::vector<Bytes> certs;
  auto leaf_der = cert_der(leaf.get());
  if (!leaf_der || !insert_sorted(certs, *leaf_der)) {
    return std::unexpected(PadesError::cms("cert set (leaf): " + openssl_reason()));
  }
  for (const Bytes& c : prepared.chain) {
    X509Ptr parsed = parse_cert(c);
    if (!parsed) return std::unexpected(PadesError::cms("chain cert parse: " + openssl_reason()));
    auto enc = cert_der(parsed.get());
    if (!enc) return std::unexpected(PadesError::cms("chain cert parse: " + openssl_reason()));
    // The leaf is already in the set, so a chain that repeats it is refused here just like a chain
    // with the same certificate twice.
    if (!insert_sorted(certs, std::move(*enc))) {
      return std::unexpected(PadesError::cms("cert set (chain): duplicate certificate"));
    }
  }
  Bytes cert_content;
  // The sorted encodings are joined without a SET header, because the [0] IMPLICIT tag added below
  // takes the place of that header.
  for (const Bytes& c : certs) cert_content.insert(cert_content.end(), c.begin(), c.end());

  auto digest_algs = der::set_of({digest_alg});
  if (!digest_algs) return std::unexpected(PadesError::cms("digalgs: duplicate"));
  auto signer_infos = der::set_of({signer_info});
  if (!signer_infos) return std::unexpected(PadesError::cms("signer infos: duplicate"));

  // The inner sequence holds only the id-data type and no content octets, which is what makes the
  // signature detached.
  Bytes signed_data = der::sequence({der::integer_from_content({0x01}), *digest_algs,
                                     der::sequence({der::oid("1.2.840.113549.1.7.1")}), der::tlv(0xA0, cert_content),
                                     *signer_infos});
  return der::sequence({der::oid("1.2.840.113549.1.7.2"), der::tlv(0xA0, signed_data)});
}

}  // namespace dravik_qes_core::pades
