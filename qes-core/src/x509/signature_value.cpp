/*
 * Checks signature values over DER messages through OpenSSL, accepting ECDSA on three named
 * curves, RSA PKCS#1 v1.5 and RSASSA-PSS with SHA-256, SHA-384 or SHA-512. verify_signature_value
 * is the memoised entry: it calls signature_value_now, which picks the scheme by the algorithm's
 * OID. verify_link_signature cuts the signed part out of a child certificate and goes through that
 * entry, while verify_link_signature_by_key is a separate ECDSA path that works from bare key
 * bytes and keeps nothing. Input that cannot be read or is not accepted ends as CannotVerify or as
 * no answer, apart from NotVerified.
 */
#include "x509/signature_value.h"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>

#include "asn1/der.h"
#include "asn1/oid_text.h"
#include "x509/cert_readers.h"
#include "x509/public_key_bits.h"
#include "x509/verification_memo.h"

namespace dravik_qes_core::x509 {
namespace {

constexpr std::string_view kRsaEncryption = "1.2.840.113549.1.1.1";
constexpr std::string_view kRsaPss = "1.2.840.113549.1.1.10";
constexpr std::string_view kMgf1 = "1.2.840.113549.1.1.8";
constexpr std::string_view kEcPublicKey = "1.2.840.10045.2.1";
constexpr std::string_view kP256 = "1.2.840.10045.3.1.7";
constexpr std::string_view kP384 = "1.3.132.0.34";
constexpr std::string_view kP521 = "1.3.132.0.35";
// Inclusive bound: a 4096-bit modulus passes and a 4097-bit one does not.
constexpr std::size_t kMaxRsaBits = 4096;

// The inverse of digest_alg_of_oid. The empty view for other ids is what pss_params_check tests to
// refuse them.
std::string_view digest_oid(DigestAlgId id) {
  switch (id) {
    case DigestAlgId::Sha256: return "2.16.840.1.101.3.4.2.1";
    case DigestAlgId::Sha384: return "2.16.840.1.101.3.4.2.2";
    case DigestAlgId::Sha512: return "2.16.840.1.101.3.4.2.3";
    default: return {};
  }
}

// Null for an id without a digest; pss_verify_digest turns that into a failed check.
const EVP_MD* digest_md(DigestAlgId id) {
  switch (id) {
    case DigestAlgId::Sha256: return EVP_sha256();
    case DigestAlgId::Sha384: return EVP_sha384();
    case DigestAlgId::Sha512: return EVP_sha512();
    default: return nullptr;
  }
}

struct AlgId {
  std::string oid;
  // A view into the bytes given to parse_alg_id, so it must not be used after that buffer is gone;
  // the OID text is an own copy.
  std::optional<std::span<const std::uint8_t>> params;  // the whole parameters element
};

// An AlgorithmIdentifier that fills `bytes` exactly.
std::optional<AlgId> parse_alg_id(std::span<const std::uint8_t> bytes) {
  auto seq = asn1::der::read_element(bytes.data(), bytes.size());
  // The total must equal the input size, so bytes after the SEQUENCE are refused as well as a
  // cut-off one.
  if (!seq || seq->tag != 0x30 || seq->total() != bytes.size()) return std::nullopt;
  const std::uint8_t* p = bytes.data() + seq->header_len;
  std::size_t left = seq->content_len;
  auto oid = asn1::der::read_element(p, left);
  if (!oid || oid->tag != 0x06) return std::nullopt;
  auto text = asn1::oid_of_element(p, oid->total());
  if (!text) return std::nullopt;
  AlgId out{*text, std::nullopt};
  p += oid->total();
  left -= oid->total();
  // Absent parameters stay nullopt, while an explicit NULL (05 00) becomes a two-byte span, so
  // callers can tell the two apart.
  if (left > 0) {
    auto params = asn1::der::read_element(p, left);
    // One element must use up all that is left; a second one after the parameters is refused.
    if (!params || params->total() != left) return std::nullopt;
    out.params = std::span<const std::uint8_t>(p, left);
  }
  return out;
}

// A non-negative INTEGER element that fits 16 bits.
std::optional<std::uint16_t> parse_u16(std::span<const std::uint8_t> bytes) {
  auto el = asn1::der::read_element(bytes.data(), bytes.size());
  if (!el || el->tag != 0x02 || el->total() != bytes.size() || el->content_len == 0) return std::nullopt;
  const std::uint8_t* c = bytes.data() + el->header_len;
  // A set top bit in the first byte means a negative number in DER.
  if (c[0] & 0x80) return std::nullopt;
  // DER allows a leading zero only to keep the sign bit clear: 00 80 is read as 128, while 00 14
  // is refused because 14 alone encodes 20.
  if (el->content_len > 1 && c[0] == 0 && (c[1] & 0x80) == 0) return std::nullopt;
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < el->content_len; ++i) {
    v = (v << 8) | c[i];
    // Checking at each step keeps v at 16 bits or fewer before the next shift, so the 32-bit value
    // cannot overflow however long the content is.
    if (v > 0xffff) return std::nullopt;
  }
  return static_cast<std::uint16_t>(v);
}

// RSASSA-PSS-params as read here: every field optional, no defaults filled in.
struct PssParams {
  std::optional<AlgId> hash;
  std::optional<AlgId> mgf;
  std::optional<std::uint16_t> salt;
  std::optional<std::uint16_t> trailer;
};

// Views inside the result point into `bytes`, so the caller keeps that buffer alive for as long as
// it reads the mgf parameters.
std::optional<PssParams> parse_pss_params(std::span<const std::uint8_t> bytes) {
  auto seq = asn1::der::read_element(bytes.data(), bytes.size());
  if (!seq || seq->tag != 0x30 || seq->total() != bytes.size()) return std::nullopt;
  const std::uint8_t* p = bytes.data() + seq->header_len;
  std::size_t left = seq->content_len;
  PssParams out;
  int last = -1;
  while (left > 0) {
    auto field = asn1::der::read_element(p, left);
    // Only the context tags 0 to 3 in constructed form, A0 to A3, are fields of this structure.
    if (!field || field->tag < 0xa0 || field->tag > 0xa3) return std::nullopt;
    const int n = field->tag - 0xa0;
    // Field numbers must rise strictly, which refuses both duplicates and wrong order: A0 then A2
    // gives 0 and 2 and passes, A2 then A1 stops here.
    if (n <= last) return std::nullopt;
    last = n;
    // The tags are explicit, so the content of each field is itself a complete element, read by
    // the same strict parsers.
    std::span<const std::uint8_t> inner(p + field->header_len, field->content_len);
    if (n <= 1) {
      auto alg = parse_alg_id(inner);
      if (!alg) return std::nullopt;
      (n == 0 ? out.hash : out.mgf) = std::move(*alg);
    } else {
      auto v = parse_u16(inner);
      if (!v) return std::nullopt;
      (n == 2 ? out.salt : out.trailer) = *v;
    }
    p += field->total();
    left -= field->total();
  }
  return out;
}

// Encodes OpenSSL's structure again and reads it with parse_alg_id, so the OID text comes from the
// same reader as everywhere else. Null or unencodable input gives nothing.
std::optional<AlgId> alg_id_of(const X509_ALGOR* alg) {
  if (alg == nullptr) return std::nullopt;
  unsigned char* enc = nullptr;
  int len = i2d_X509_ALGOR(alg, &enc);
  if (len <= 0) {
    ERR_clear_error();
    return std::nullopt;
  }
  // Copied and freed before parsing, so the early return below cannot leak the OpenSSL buffer.
  std::vector<std::uint8_t> bytes(enc, enc + len);
  OPENSSL_free(enc);
  auto parsed = parse_alg_id(bytes);
  if (!parsed) return std::nullopt;
  // The parameters pointed into the temporary encoding; readers of parameters use alg_params_of.
  parsed->params.reset();
  return parsed;
}

// The DER of the parameters of an AlgorithmIdentifier, when present.
std::optional<std::vector<std::uint8_t>> alg_params_of(const X509_ALGOR* alg) {
  const ASN1_OBJECT* obj = nullptr;
  int ptype = 0;
  const void* pval = nullptr;
  X509_ALGOR_get0(&obj, &ptype, &pval, alg);
  // OpenSSL reports absent parameters as V_ASN1_UNDEF; an explicit NULL has its own type and is
  // encoded below.
  if (ptype == V_ASN1_UNDEF) return std::nullopt;
  // A wrapper on the stack that only borrows the value from `alg`. It must not be freed as an
  // ASN1_TYPE, since the value still belongs to the algorithm.
  ASN1_TYPE type{};
  type.type = ptype;
  type.value.ptr = static_cast<char*>(const_cast<void*>(pval));
  unsigned char* enc = nullptr;
  int len = i2d_ASN1_TYPE(&type, &enc);
  if (len <= 0) {
    ERR_clear_error();
    return std::nullopt;
  }
  std::vector<std::uint8_t> out(enc, enc + len);
  OPENSSL_free(enc);
  return out;
}

// Returns an empty string on failure and then leaves algor_out unwritten, so callers start it at
// null. The pointer handed out belongs to the certificate.
std::string spki_alg_oid(const X509* cert, const X509_ALGOR** algor_out = nullptr) {
  X509_PUBKEY* pub = X509_get_X509_PUBKEY(cert);
  ASN1_OBJECT* alg = nullptr;
  X509_ALGOR* algor = nullptr;
  if (pub == nullptr || X509_PUBKEY_get0_param(&alg, nullptr, nullptr, &algor, pub) != 1) return {};
  if (algor_out != nullptr) *algor_out = algor;
  return asn1::oid_dotted(alg);
}

std::string ec_curve_oid(const X509* cert) {
  const X509_ALGOR* algor = nullptr;
  if (spki_alg_oid(cert, &algor) != kEcPublicKey || algor == nullptr) return {};
  int ptype = 0;
  const void* pval = nullptr;
  X509_ALGOR_get0(nullptr, &ptype, &pval, algor);
  // Only a curve given by its OID counts. Curve parameters spelled out as a SEQUENCE have another
  // type and give an empty string, which matches none of the accepted curves.
  if (ptype != V_ASN1_OBJECT || pval == nullptr) return {};
  return asn1::oid_dotted(static_cast<const ASN1_OBJECT*>(pval));
}

// The certificate's RSA key (rsaEncryption only, no unused bits, modulus at most 4096 bits), or null.
EVP_PKEY* rsa_key_of(const X509* cert) {
  if (spki_alg_oid(cert) != kRsaEncryption) return nullptr;
  const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(cert);
  if (bits == nullptr) return nullptr;
  // With this flag set, the low three bits of the flags hold the number of unused bits in the last
  // byte; a key must end on a whole byte.
  if ((bits->flags & ASN1_STRING_FLAG_BITS_LEFT) != 0 && (bits->flags & 0x07) != 0) return nullptr;
  // The modulus size is read from the raw key bits, so an oversized key is refused before the key
  // object is asked for.
  auto modulus_bits = public_key_bits(
      std::span<const std::uint8_t>(ASN1_STRING_get0_data(bits), static_cast<std::size_t>(ASN1_STRING_length(bits))));
  if (!modulus_bits || *modulus_bits > kMaxRsaBits) return nullptr;
  EVP_PKEY* key = X509_get0_pubkey(cert);
  // Clears what a failed key decode may have queued, so that it does not show up as the error of a
  // later, unrelated OpenSSL call on this thread.
  ERR_clear_error();
  if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return nullptr;
  return key;
}

// The digest follows the signature algorithm and not the curve, so SHA-256 with a P-384 key is
// accepted. ECDSA itself uses only the leftmost bits of a digest longer than the curve order, such
// as 256 bits of a SHA-512 digest on P-256.
SignatureValueCheck verify_ecdsa(const X509* cert, DigestAlgId id, std::span<const std::uint8_t> message,
                                 std::span<const std::uint8_t> signature) {
  const auto digest = compute_digest(id, message);
  if (!is_p256_key(cert) && !is_p384_key(cert) && !is_p521_key(cert)) return SignatureValueCheck::CannotVerify;
  EVP_PKEY* key = X509_get0_pubkey(cert);
  ERR_clear_error();
  if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return SignatureValueCheck::CannotVerify;
  // A signature in another encoding is CannotVerify, not NotVerified: the check has not run at
  // that point.
  if (!ecdsa_sig_is_der(signature)) return SignatureValueCheck::CannotVerify;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) {
    ERR_clear_error();
    return SignatureValueCheck::CannotVerify;
  }
  // No digest is set on the context: the digest is checked as a prehash on the key's own curve.
  int r = EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(), digest.size());
  ERR_clear_error();
  // An OpenSSL error (a negative result) counts as NotVerified here, whereas
  // verify_link_signature_by_key gives no answer for it.
  return r == 1 ? SignatureValueCheck::Verified : SignatureValueCheck::NotVerified;
}

// The hash named in the parameters picks the digest, and pss_params_check then holds the whole
// parameter set against that same hash. sig_alg must not be null, which signature_value_now has
// established by reading its OID first.
SignatureValueCheck verify_pss(const X509* cert, const X509_ALGOR* sig_alg, std::span<const std::uint8_t> message,
                               std::span<const std::uint8_t> signature) {
  auto params_der = alg_params_of(sig_alg);
  if (!params_der) return SignatureValueCheck::CannotVerify;
  auto params = parse_pss_params(*params_der);
  // A missing hash field stands for SHA-1 in the PSS standard, which is not an accepted digest, so
  // it is refused and not defaulted.
  if (!params || !params->hash) return SignatureValueCheck::CannotVerify;
  const DigestAlgId id = digest_alg_of_oid(params->hash->oid);
  if (id == DigestAlgId::None) return SignatureValueCheck::CannotVerify;
  EVP_PKEY* key = rsa_key_of(cert);
  if (key == nullptr) return SignatureValueCheck::CannotVerify;
  const auto digest = compute_digest(id, message);
  const PssParamsCheck check = pss_params_check(sig_alg, id);
  switch (check.kind) {
    case PssParamsCheck::Kind::Explicit:
      return pss_verify_digest(key, id, check.salt_length, digest, signature) ? SignatureValueCheck::Verified
                                                                              : SignatureValueCheck::NotVerified;
    case PssParamsCheck::Kind::SaltOmitted:
      return pss_verify_salt_candidates(key, id, digest, signature) ? SignatureValueCheck::Verified
                                                                    : SignatureValueCheck::NotVerified;
    case PssParamsCheck::Kind::Refused:
      break;
  }
  return SignatureValueCheck::CannotVerify;
}

}  // namespace

// Compares the exact dotted text, and gives None for anything else, the empty string included.
DigestAlgId digest_alg_of_oid(std::string_view dotted) {
  if (dotted == "2.16.840.1.101.3.4.2.1") return DigestAlgId::Sha256;
  if (dotted == "2.16.840.1.101.3.4.2.2") return DigestAlgId::Sha384;
  if (dotted == "2.16.840.1.101.3.4.2.3") return DigestAlgId::Sha512;
  return DigestAlgId::None;
}

DigestAlgId digest_alg_id(const X509_ALGOR* alg) {
  auto parsed = alg_id_of(alg);
  return parsed ? digest_alg_of_oid(parsed->oid) : DigestAlgId::None;
}

// Decodes the value, encodes it again and compares the bytes. Looseness that the decoder
// tolerates, such as a padded integer, comes out different the second time and fails the
// comparison.
bool ecdsa_sig_is_der(std::span<const std::uint8_t> sig) {
  const unsigned char* p = sig.data();
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> s(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(sig.size())),
                                                         ECDSA_SIG_free);
  ERR_clear_error();
  // The decoder moves p past what it read, so p short of the end means trailing bytes.
  if (!s || p != sig.data() + sig.size()) return false;
  unsigned char* enc = nullptr;
  int len = i2d_ECDSA_SIG(s.get(), &enc);
  if (len <= 0) {
    ERR_clear_error();
    return false;
  }
  bool same = static_cast<std::size_t>(len) == sig.size() && std::equal(sig.begin(), sig.end(), enc);
  OPENSSL_free(enc);
  return same;
}

EVP_PKEY* rsa_public_key(const X509* cert) { return cert == nullptr ? nullptr : rsa_key_of(cert); }
std::string spki_algorithm_oid(const X509* cert) { return cert == nullptr ? std::string() : spki_alg_oid(cert); }

bool is_p256_key(const X509* cert) { return ec_curve_oid(cert) == kP256; }
bool is_p384_key(const X509* cert) { return ec_curve_oid(cert) == kP384; }
bool is_p521_key(const X509* cert) { return ec_curve_oid(cert) == kP521; }

PssParamsCheck pss_params_check(const X509_ALGOR* sig_alg, DigestAlgId id) {
  // Starts as Kind::Refused with salt 0 through the defaults of the struct.
  const PssParamsCheck refused{};
  auto alg = alg_id_of(sig_alg);
  if (!alg || alg->oid != kRsaPss) return refused;
  auto params_der = alg_params_of(sig_alg);
  if (!params_der) return refused;
  auto params = parse_pss_params(*params_der);
  const std::string_view want = digest_oid(id);
  if (!params || want.empty()) return refused;
  // Only the hash's OID is compared; its own parameters play no part, so NULL and absent read
  // alike.
  if (!params->hash || params->hash->oid != want) return refused;
  // An omitted mask generation field would mean MGF1 with SHA-1, so it has to be present and name
  // its hash.
  if (!params->mgf || params->mgf->oid != kMgf1 || !params->mgf->params) return refused;
  // The parameters of MGF1 are themselves an AlgorithmIdentifier. The span points into params_der,
  // which therefore has to stay alive up to here.
  auto mgf_hash = parse_alg_id(*params->mgf->params);
  if (!mgf_hash || mgf_hash->oid != want) return refused;
  // Trailer field 1 stands for the 0xBC byte and is also the default, so absent and 1 are equal.
  if (params->trailer && *params->trailer != 1) return refused;
  // An explicit salt of 32 gives {Explicit, 32}. The range is 0 to 65535 by parse_u16, and the
  // length is not tied to the hash length here.
  if (params->salt) return {PssParamsCheck::Kind::Explicit, *params->salt};
  return {PssParamsCheck::Kind::SaltOmitted, 0};
}

bool pss_verify_digest(EVP_PKEY* rsa_key, DigestAlgId id, std::uint16_t salt_length,
                       std::span<const std::uint8_t> digest, std::span<const std::uint8_t> signature) {
  const EVP_MD* md = digest_md(id);
  // The digest must have the length of its hash: 32, 48 or 64 bytes. The null test on md comes
  // first, so digest_length is not asked about an id without a digest.
  if (md == nullptr || rsa_key == nullptr || digest.size() != digest_length(id)) return false;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(rsa_key, nullptr),
                                                                  EVP_PKEY_CTX_free);
  // The order matters: verify_init must precede the settings, and OpenSSL takes the MGF1 hash and
  // salt length only once PSS padding is set. The unsigned salt length also keeps out OpenSSL's
  // negative special values, such as automatic detection, so the salt must match exactly.
  bool ok = ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING) == 1 &&
            EVP_PKEY_CTX_set_signature_md(ctx.get(), md) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), md) == 1 &&
            EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), salt_length) == 1 &&
            EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(), digest.size()) == 1;
  ERR_clear_error();
  return ok;
}

bool pss_verify_salt_candidates(EVP_PKEY* rsa_key, DigestAlgId id, std::span<const std::uint8_t> digest,
                                std::span<const std::uint8_t> signature) {
  // For SHA-384 this tries 48, then 20, then 0. A signature that fits none costs three RSA
  // operations, one that fits the hash length only one.
  for (std::uint16_t salt : {static_cast<std::uint16_t>(digest_length(id)), std::uint16_t{20}, std::uint16_t{0}}) {
    if (pss_verify_digest(rsa_key, id, salt, digest, signature)) return true;
  }
  return false;
}

namespace {

// The check itself, without the memo. The OID alone selects the branch, and each branch then tests
// that the certificate's key is of the matching kind; a mismatch, like an unknown OID, gives
// CannotVerify.
SignatureValueCheck signature_value_now(const X509* cert, std::span<const std::uint8_t> message,
                                        std::span<const std::uint8_t> signature, const X509_ALGOR* sig_alg) {
  if (cert == nullptr) return SignatureValueCheck::CannotVerify;
  auto alg = alg_id_of(sig_alg);
  if (!alg) return SignatureValueCheck::CannotVerify;
  const std::string& oid = alg->oid;
  if (oid == "1.2.840.10045.4.3.2") return verify_ecdsa(cert, DigestAlgId::Sha256, message, signature);
  if (oid == "1.2.840.10045.4.3.3") return verify_ecdsa(cert, DigestAlgId::Sha384, message, signature);
  if (oid == "1.2.840.10045.4.3.4") return verify_ecdsa(cert, DigestAlgId::Sha512, message, signature);
  // At most one of the three comparisons can match, and None left over means the OID is not an RSA
  // PKCS#1 v1.5 one.
  DigestAlgId rsa_id = DigestAlgId::None;
  if (oid == "1.2.840.113549.1.1.11") rsa_id = DigestAlgId::Sha256;
  if (oid == "1.2.840.113549.1.1.12") rsa_id = DigestAlgId::Sha384;
  if (oid == "1.2.840.113549.1.1.13") rsa_id = DigestAlgId::Sha512;
  if (rsa_id != DigestAlgId::None) {
    EVP_PKEY* key = rsa_key_of(cert);
    if (key == nullptr) return SignatureValueCheck::CannotVerify;
    const auto digest = compute_digest(rsa_id, message);
    return pkcs1v15_verify_digest(key, rsa_id, digest, signature, false) ? SignatureValueCheck::Verified
                                                                         : SignatureValueCheck::NotVerified;
  }
  if (oid == kRsaPss) return verify_pss(cert, sig_alg, message, signature);
  return SignatureValueCheck::CannotVerify;
}

}  // namespace

Der algorithm_identifier_der(const X509_ALGOR* alg) {
  if (alg == nullptr) return {};
  // With a null output pointer OpenSSL allocates the buffer, which is copied into the result and
  // freed here.
  unsigned char* out = nullptr;
  const int len = i2d_X509_ALGOR(alg, &out);
  if (len <= 0) {
    OPENSSL_free(out);
    return {};
  }
  Der der(out, out + len);
  OPENSSL_free(out);
  return der;
}

SignatureValueCheck verify_signature_value(const X509* cert, std::span<const std::uint8_t> message,
                                           std::span<const std::uint8_t> signature, const X509_ALGOR* sig_alg) {
  // The memo key needs both the certificate and the algorithm, so null input goes straight to the
  // plain check, which answers CannotVerify.
  if (cert == nullptr || sig_alg == nullptr) return signature_value_now(cert, message, signature, sig_alg);
  // The outcome follows from the key, the algorithm with its parameters, the value and the signed bytes alone,
  // so within one verification the same check is made once, whichever certificate carries the key.
  const auto check = memo_value<SignatureValueCheck>(
      [&]() -> std::optional<MemoKey> {
        const Der spki = spki_der(cert);
        const Der alg = algorithm_identifier_der(sig_alg);
        // An empty encoding could not tell one key or algorithm from another, so no memo key is
        // built from it.
        if (spki.empty() || alg.empty()) return std::nullopt;
        // The label keeps these entries apart from other kinds of results in the same memo, whose
        // values have other types.
        MemoKey key("x509.signature_value");
        // Everything signature_value_now depends on must go in here. If the check starts to read
        // another property of the certificate, that has to join the key, or one certificate would
        // get the answer for another.
        key.add(spki).add(alg).add(signature).add(message);
        return key;
      },
      [&] { return std::make_shared<const SignatureValueCheck>(signature_value_now(cert, message, signature, sig_alg)); });
  return *check;
}

SignatureValueCheck verify_link_signature(const X509* child, const X509* issuer) {
  if (child == nullptr || issuer == nullptr) return SignatureValueCheck::CannotVerify;
  const ASN1_BIT_STRING* sig = nullptr;
  const X509_ALGOR* alg = nullptr;
  // Both pointers belong to the child and stay valid only as long as it does.
  X509_get0_signature(&sig, &alg, child);
  if (sig == nullptr || alg == nullptr) return SignatureValueCheck::CannotVerify;
  if ((sig->flags & ASN1_STRING_FLAG_BITS_LEFT) != 0 && (sig->flags & 0x07) != 0) {
    return SignatureValueCheck::CannotVerify;
  }
  // The signed part is the first element of the certificate's encoding; certificates from parse_certificate
  // hold no input encoding, so this is its re-encoding from the decoded fields.
  const Der whole = cert_der(child);
  auto outer = asn1::der::read_element(whole.data(), whole.size());
  if (!outer || outer->tag != 0x30 || outer->total() != whole.size()) return SignatureValueCheck::CannotVerify;
  const std::uint8_t* inner = whole.data() + outer->header_len;
  auto tbs = asn1::der::read_element(inner, outer->content_len);
  if (!tbs || tbs->tag != 0x30) return SignatureValueCheck::CannotVerify;
  // The signature covers the whole tbsCertificate element, tag and length included. The span
  // points into `whole`, which lives until the check returns.
  const std::span<const std::uint8_t> message(inner, tbs->total());
  return verify_signature_value(
      issuer, message,
      std::span<const std::uint8_t>(ASN1_STRING_get0_data(sig), static_cast<std::size_t>(ASN1_STRING_length(sig))),
      alg);
}

namespace {

// The named curve and the encoded point of an id-ecPublicKey SubjectPublicKeyInfo; nothing otherwise.
std::optional<std::pair<std::string, std::span<const std::uint8_t>>> ec_spki_parts(std::span<const std::uint8_t> spki) {
  namespace der = asn1::der;
  auto seq = der::whole_element(spki, 0x30);
  auto items = seq ? der::split_elements(seq->content) : std::nullopt;
  // The structure is exactly an algorithm SEQUENCE and a BIT STRING.
  if (!items || items->size() != 2 || (*items)[0].tag != 0x30 || (*items)[1].tag != 0x03) return std::nullopt;
  auto alg = der::split_elements((*items)[0].content);
  // Two OIDs are required, the key type and the named curve, so a curve with spelled-out
  // parameters is turned away.
  if (!alg || alg->size() != 2 || (*alg)[0].tag != 0x06 || (*alg)[1].tag != 0x06) return std::nullopt;
  auto alg_oid = asn1::oid_of_element((*alg)[0].whole.data(), (*alg)[0].whole.size());
  auto curve = asn1::oid_of_element((*alg)[1].whole.data(), (*alg)[1].whole.size());
  if (!alg_oid || *alg_oid != kEcPublicKey || !curve) return std::nullopt;
  const std::span<const std::uint8_t> bits = (*items)[1].content;
  // The first content byte of a BIT STRING counts its unused bits and must be 0. An uncompressed
  // P-256 point is 65 bytes, so the content is 66 and the part after the first byte is returned as
  // a view into `spki`.
  if (bits.size() < 2 || bits[0] != 0) return std::nullopt;
  return std::pair{*curve, bits.subspan(1)};
}

}  // namespace

std::optional<SignatureValueCheck> verify_link_signature_by_key(const X509* child,
                                                                std::span<const std::uint8_t> issuer_spki) {
  if (child == nullptr) return std::nullopt;
  const ASN1_BIT_STRING* sig = nullptr;
  const X509_ALGOR* alg = nullptr;
  X509_get0_signature(&sig, &alg, child);
  if (sig == nullptr || alg == nullptr) return std::nullopt;
  if ((sig->flags & ASN1_STRING_FLAG_BITS_LEFT) != 0 && (sig->flags & 0x07) != 0) return std::nullopt;
  auto alg_id = alg_id_of(alg);
  if (!alg_id) return std::nullopt;
  DigestAlgId id = DigestAlgId::None;
  if (alg_id->oid == "1.2.840.10045.4.3.2") id = DigestAlgId::Sha256;
  if (alg_id->oid == "1.2.840.10045.4.3.3") id = DigestAlgId::Sha384;
  if (alg_id->oid == "1.2.840.10045.4.3.4") id = DigestAlgId::Sha512;
  // RSA algorithms end here too, and the caller falls back to the full check.
  if (id == DigestAlgId::None) return std::nullopt;
  auto parts = ec_spki_parts(issuer_spki);
  if (!parts) return std::nullopt;
  // OpenSSL takes the group by name, so the curve OID is mapped; another curve gives no answer.
  const char* group = parts->first == kP256 ? "P-256" : parts->first == kP384 ? "P-384" : parts->first == kP521 ? "P-521" : nullptr;
  if (group == nullptr) return std::nullopt;
  const std::span<const std::uint8_t> signature(ASN1_STRING_get0_data(sig), static_cast<std::size_t>(ASN1_STRING_length(sig)));
  // Tested before the key is built, so a badly encoded signature does not cost a key construction.
  if (!ecdsa_sig_is_der(signature)) return std::nullopt;

  // The key from its parameters: the point is checked to lie on the curve, as a decode would check it.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(group), 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<std::uint8_t*>(parts->second.data()),
                                        parts->second.size()),
      OSSL_PARAM_construct_end()};
  // The parameter list above only borrows the group name and the point, so issuer_spki must stay
  // valid until EVP_PKEY_fromdata has run.
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> make(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr),
                                                                    EVP_PKEY_CTX_free);
  EVP_PKEY* raw_key = nullptr;
  if (!make || EVP_PKEY_fromdata_init(make.get()) != 1 ||
      EVP_PKEY_fromdata(make.get(), &raw_key, EVP_PKEY_PUBLIC_KEY, params) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  // Takes ownership of the new key, so each return below frees it.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(raw_key, EVP_PKEY_free);

  // The signed part, as verify_link_signature takes it.
  const Der whole = cert_der(child);
  auto outer = asn1::der::read_element(whole.data(), whole.size());
  if (!outer || outer->tag != 0x30 || outer->total() != whole.size()) return std::nullopt;
  const std::uint8_t* inner = whole.data() + outer->header_len;
  auto tbs = asn1::der::read_element(inner, outer->content_len);
  if (!tbs || tbs->tag != 0x30) return std::nullopt;
  // The digest is passed to EVP_PKEY_verify as a prehash, just as verify_ecdsa does; the two must
  // agree for both paths to give the same answer.
  const auto digest = compute_digest(id, std::span<const std::uint8_t>(inner, tbs->total()));
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                   EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  const int r = EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(), digest.size());
  ERR_clear_error();
  // A negative answer is an error, left to the full check.
  if (r == 1) return SignatureValueCheck::Verified;
  if (r == 0) return SignatureValueCheck::NotVerified;
  return std::nullopt;
}

}  // namespace dravik_qes_core::x509
