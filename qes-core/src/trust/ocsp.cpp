/*
 * Decodes OCSP answers, finds the certificate that signed one, and matches answers and CRLs to the
 * certificates they concern. A blob goes through decoded_ocsp_kept, and the result goes with the
 * same blob and an issuer to ocsp_authenticated_kept, while ocsp_cert_id_matches tells whether a
 * single answer is about a given certificate. These are separate questions: decoding proves no
 * signature, and a good signature does not say whose status is given, so a caller needs each step.
 * The functions ending in _kept remember results by input bytes, so the blob and the decoded
 * object passed along must belong together.
 */
#include "trust/ocsp.h"

#include <openssl/evp.h>

#include "asn1/der.h"
#include "asn1/oid_text.h"
#include "asn1/time.h"
#include "logging/log.h"
#include "trust/chain.h"
#include "x509/cert_form.h"
#include "x509/signature_value.h"
#include "x509/verification_memo.h"

namespace dravik_qes_core::trust {
namespace {

constexpr std::string_view kTarget = "dravik_qes_core::verify::revocation";

using Bytes = std::vector<std::uint8_t>;

// Signatures and keys are used here as whole octets. When the BITS_LEFT flag is set, the low three
// flag bits count the unused bits of the last octet: 0 passes, 3 is refused. A null pointer counts
// as unaligned, so callers that test this first may then pass the string to string_view_of.
bool bits_unaligned(const ASN1_BIT_STRING* bits) {
  return bits == nullptr || ((bits->flags & ASN1_STRING_FLAG_BITS_LEFT) != 0 && (bits->flags & 0x07) != 0);
}

Bytes string_bytes(const ASN1_STRING* s) {
  if (s == nullptr) return {};
  const unsigned char* d = ASN1_STRING_get0_data(s);
  return Bytes(d, d + ASN1_STRING_length(s));
}

// The span borrows the string's memory, so `s` must not be null and must outlive it; string_bytes
// is the variant that copies and accepts null.
std::span<const std::uint8_t> string_view_of(const ASN1_STRING* s) {
  return {ASN1_STRING_get0_data(s), static_cast<std::size_t>(ASN1_STRING_length(s))};
}

std::optional<Bytes> digest(const EVP_MD* md, std::span<const std::uint8_t> data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out, &len, md, nullptr) != 1) return std::nullopt;
  return Bytes(out, out + len);
}

// Every digest the verifier supports may name the issuer in a CertID: an answer hashed with another one it
// reads would otherwise be dropped, revoking answers with it.
const EVP_MD* cert_id_digest(std::string_view oid) {
  if (oid == "1.3.14.3.2.26") return EVP_sha1();
  if (oid == "2.16.840.1.101.3.4.2.1") return EVP_sha256();
  if (oid == "2.16.840.1.101.3.4.2.2") return EVP_sha384();
  if (oid == "2.16.840.1.101.3.4.2.3") return EVP_sha512();
  return nullptr;
}

// A response decodes as a whole or not at all: one unreadable time, unknown status or unreadable
// CertID drops it, so no caller sees a shortened list of answers.
std::optional<DecodedOcsp> from_basic(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  const unsigned char* p = bytes.data();
  DecodedOcsp out;
  out.basic.reset(d2i_OCSP_BASICRESP(nullptr, &p, static_cast<long>(bytes.size())));
  // d2i moves `p` past what it consumed. Anything left after the structure makes the blob invalid,
  // so the bytes and the decoded response stand for exactly the same thing.
  if (!out.basic || p != bytes.data() + bytes.size()) return std::nullopt;
  OCSP_BASICRESP* bs = out.basic.get();
  auto produced = asn1::asn1_time_unix(OCSP_resp_get0_produced_at(bs));
  if (!produced) return std::nullopt;
  out.produced_at = *produced;
  const int n = OCSP_resp_count(bs);
  for (int i = 0; i < n; ++i) {
    OCSP_SINGLERESP* s = OCSP_resp_get0(bs, i);
    int reason = -1;
    ASN1_GENERALIZEDTIME* revoked_at = nullptr;
    ASN1_GENERALIZEDTIME* this_update = nullptr;
    ASN1_GENERALIZEDTIME* next_update = nullptr;
    const int status = OCSP_single_get0_status(s, &reason, &revoked_at, &this_update, &next_update);
    OcspSingle single;
    if (status == V_OCSP_CERTSTATUS_GOOD) {
      single.status = OcspCertStatus::Good;
    } else if (status == V_OCSP_CERTSTATUS_REVOKED) {
      single.status = OcspCertStatus::Revoked;
      auto t = asn1::asn1_time_unix(revoked_at);
      if (!t) return std::nullopt;
      single.revocation_time = *t;
      // OpenSSL reports -1 when the answer gives no reason. Reason 0 is a stated reason and is
      // kept, so an absent reason and a stated 0 stay distinct.
      if (reason >= 0) single.revocation_reason = reason;
    } else if (status == V_OCSP_CERTSTATUS_UNKNOWN) {
      single.status = OcspCertStatus::Unknown;
    } else {
      return std::nullopt;
    }
    auto tu = asn1::asn1_time_unix(this_update);
    if (!tu) return std::nullopt;
    single.this_update = *tu;
    // nextUpdate is optional, and its absence makes stale() fall back on thisUpdate. One that is
    // present but unreadable rejects the response instead of passing for absent.
    if (next_update != nullptr) {
      auto nu = asn1::asn1_time_unix(next_update);
      if (!nu) return std::nullopt;
      single.next_update = *nu;
    }
    ASN1_OCTET_STRING* name_hash = nullptr;
    ASN1_OBJECT* md = nullptr;
    ASN1_OCTET_STRING* key_hash = nullptr;
    ASN1_INTEGER* serial = nullptr;
    // The four pointers borrow from the response, which is why the bytes are copied into `single`.
    // The const_cast is there because OpenSSL's getter takes a non-const CertID.
    if (OCSP_id_get0_info(&name_hash, &md, &key_hash, &serial, const_cast<OCSP_CERTID*>(OCSP_SINGLERESP_get0_id(s))) != 1) {
      return std::nullopt;
    }
    single.cert_id.hash_oid = asn1::oid_dotted(md);
    single.cert_id.issuer_name_hash = string_bytes(name_hash);
    single.cert_id.issuer_key_hash = string_bytes(key_hash);
    single.cert_id.serial = integer_content(serial);
    const int ext_count = OCSP_SINGLERESP_get_ext_count(s);
    // These extension pointers lead into the response owned by `out.basic`, so they must not be
    // used after it is freed.
    for (int e = 0; e < ext_count; ++e) single.extensions.push_back(OCSP_SINGLERESP_get_ext(s, e));
    out.responses.push_back(std::move(single));
  }
  return out;
}

// The first extKeyUsage extension that decodes as a SEQUENCE OF OBJECT IDENTIFIER decides.
bool has_ocsp_signing_eku(const X509* cert) {
  const int n = X509_get_ext_count(cert);
  for (int i = 0; i < n; ++i) {
    const X509_EXTENSION* ext = X509_get_ext(cert, i);
    if (extension_oid(ext) != "2.5.29.37") continue;
    auto seq = asn1::der::whole_element(extension_value(ext), 0x30);
    // An extension that does not decode is passed over and the next extKeyUsage is tried; when
    // none decodes, the answer is false.
    if (!seq) continue;
    auto items = asn1::der::split_elements(seq->content);
    if (!items) continue;
    bool all_oids = true;
    bool found = false;
    for (const auto& item : *items) {
      auto oid = item.tag == 0x06 ? asn1::oid_of_element(item.whole.data(), item.whole.size()) : std::nullopt;
      if (!oid) {
        all_oids = false;
        break;
      }
      // The loop goes on after a hit because the list counts only if all of its items are OIDs.
      // OCSP signing followed by an INTEGER does not make this extension decide.
      found = found || *oid == "1.3.6.1.5.5.7.3.9";
    }
    if (all_oids) return found;
  }
  return false;
}

// Gives the bytes that the response signature covers. OpenSSL allocates the buffer, so it is
// copied and freed here.
std::optional<Bytes> respdata_der(const OCSP_BASICRESP* bs) {
  unsigned char* out = nullptr;
  const int len = i2d_OCSP_RESPDATA(const_cast<OCSP_RESPDATA*>(OCSP_resp_get0_respdata(bs)), &out);
  if (len <= 0) return std::nullopt;
  Bytes der(out, out + len);
  OPENSSL_free(out);
  return der;
}

// All times are in seconds. With `now` at 100000, a nextUpdate of 99700 is still fresh thanks to
// the 300 seconds of grace, and 99699 is stale. Without nextUpdate the answer lasts one day from
// thisUpdate, so 13600 is fresh and 13599 is stale.
bool stale(const OcspSingle& s, std::int64_t now) {
  if (s.next_update) return *s.next_update < now - 300;
  return s.this_update < now - 86400;
}

// RDNs of a Name: the entries grouped by their set index, in stored order.
std::vector<std::vector<const X509_NAME_ENTRY*>> rdns(const X509_NAME* name) {
  std::vector<std::vector<const X509_NAME_ENTRY*>> out;
  int last = -1;
  const int n = X509_NAME_entry_count(name);
  for (int i = 0; i < n; ++i) {
    const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
    const int set = X509_NAME_ENTRY_set(e);
    // A new group starts at each change of set index: entries with sets 0, 1, 1, 2 give groups of
    // one, two and one. The test for empty opens the first group whatever its index is.
    if (out.empty() || set != last) out.emplace_back();
    last = set;
    out.back().push_back(e);
  }
  return out;
}

bool utf8_or_printable(const ASN1_STRING* s) {
  return s != nullptr && (ASN1_STRING_type(s) == V_ASN1_UTF8STRING || ASN1_STRING_type(s) == V_ASN1_PRINTABLESTRING);
}

}  // namespace

std::optional<DecodedOcsp> decode_basic_ocsp(std::span<const std::uint8_t> blob) {
  // OCSPResponse ::= SEQUENCE { responseStatus ENUMERATED, responseBytes [0] EXPLICIT SEQUENCE {
  //   responseType OBJECT IDENTIFIER, response OCTET STRING } OPTIONAL }
  if (auto outer = asn1::der::whole_element(blob, 0x30)) {
    auto parts = asn1::der::split_elements(outer->content);
    // A response without responseBytes has a single part, so it does not match here and falls
    // through to the last line.
    if (parts && parts->size() == 2 && (*parts)[0].tag == 0x0A && (*parts)[1].tag == 0xA0) {
      if (auto rb = asn1::der::whole_element((*parts)[1].content, 0x30)) {
        auto fields = asn1::der::split_elements(rb->content);
        if (fields && fields->size() == 2 && (*fields)[0].tag == 0x06 && (*fields)[1].tag == 0x04) {
          if (auto basic = from_basic((*fields)[1].content)) return basic;
        }
      }
    }
  }
  // A blob that is not such a wrapper, or whose inner octets do not decode, is tried as a bare
  // BasicOCSPResponse, so callers may pass either form.
  return from_basic(blob);
}

// Returns null when the blob does not decode. The decoded object is shared between callers, so
// they get it as const.
std::shared_ptr<const DecodedOcsp> decoded_ocsp_kept(std::span<const std::uint8_t> blob) {
  return x509::memo_decoded<DecodedOcsp>("trust.ocsp", blob, [&]() -> std::shared_ptr<const DecodedOcsp> {
    auto decoded = decode_basic_ocsp(blob);
    if (!decoded) return nullptr;
    return std::make_shared<const DecodedOcsp>(std::move(*decoded));
  });
}

namespace {

// What an authentication found: the responder certificate, shared by every caller that asks again.
struct OcspAuthentication {
  // Null when nothing authenticated the response, which makes a failed authentication an answer in
  // its own right, apart from having no result at all.
  std::shared_ptr<X509> responder;
};

}  // namespace

std::optional<x509::ParsedCert> ocsp_authenticated_kept(std::span<const std::uint8_t> blob,
                                                        const DecodedOcsp& response, const X509* issuer) {
  // The answer follows from the response's bytes and the whole issuer certificate (which is the responder when
  // it signed directly).
  const auto found = x509::memo_value<OcspAuthentication>(
      [&]() -> std::optional<x509::MemoKey> {
        const x509::Der issuer_der = x509::cert_der(issuer);
        // An issuer that does not encode cannot name the answer, and a key made without it would
        // mix up different issuers.
        if (issuer_der.empty()) return std::nullopt;
        x509::MemoKey key("trust.ocsp_authenticated");
        key.add(blob).add(issuer_der);
        return key;
      },
      [&] {
        auto out = std::make_shared<OcspAuthentication>();
        // release() hands the certificate over to the shared_ptr, which then frees it with
        // X509_free.
        if (auto responder = ocsp_authenticated(response, issuer)) out->responder.reset(responder->release(), X509_free);
        return std::shared_ptr<const OcspAuthentication>(std::move(out));
      });
  if (!found || !found->responder) return std::nullopt;
  X509* cert = found->responder.get();
  // The returned ParsedCert frees one reference when it goes away. Taking an extra one here keeps
  // the shared certificate alive for later callers.
  if (X509_up_ref(cert) != 1) return std::nullopt;
  return x509::ParsedCert(cert);
}

// Tries the issuer's key on the response first, then each embedded certificate as a delegate, and
// returns a copy of the one that signed, owned by the caller. The delegate's own revocation is not
// weighed here; EvidenceSigners::responder_refuted does that.
std::optional<x509::ParsedCert> ocsp_authenticated(const DecodedOcsp& response, const X509* issuer) {
  const OCSP_BASICRESP* bs = response.basic.get();
  auto tbs = respdata_der(bs);
  if (!tbs) {
    logging::warn(kTarget, "ocsp_authenticated: tbsResponseData did not re-encode — malformed");
    return std::nullopt;
  }
  const ASN1_BIT_STRING* sig = OCSP_resp_get0_signature(bs);
  // This has to come before string_view_of(sig), which cannot take a null signature.
  if (bits_unaligned(sig)) {
    logging::warn(kTarget, "ocsp_authenticated: response signature field is empty/unaligned bits");
    return std::nullopt;
  }
  const X509_ALGOR* alg = OCSP_resp_get0_tbs_sigalg(bs);
  const STACK_OF(X509)* certs = OCSP_resp_get0_certs(bs);
  const int cert_count = certs == nullptr ? 0 : sk_X509_num(certs);
  const ASN1_OBJECT* alg_oid = nullptr;
  X509_ALGOR_get0(&alg_oid, nullptr, nullptr, alg);
  logging::debug(kTarget, "ocsp_authenticated: response.signatureAlgorithm oid={} issuer cert {} embedded_delegate_certs={}",
                 asn1::oid_dotted(alg_oid), x509::cert_short_id(issuer), cert_count);
  const auto sig_bytes = string_view_of(sig);
  // Every result other than Verified, an unsupported algorithm included, leads on to the delegates
  // and is not yet a failure.
  if (x509::verify_signature_value(issuer, *tbs, sig_bytes, alg) == x509::SignatureValueCheck::Verified) {
    logging::debug(kTarget, "ocsp_authenticated: signed directly by the issuer — ok");
    return x509::ParsedCert(X509_dup(const_cast<X509*>(issuer)));
  }
  logging::debug(kTarget,
                 "ocsp_authenticated: NOT directly signed by the issuer (or an unsupported alg) — trying embedded "
                 "delegate cert(s)");
  if (certs == nullptr) {
    logging::debug(kTarget, "ocsp_authenticated: response carries no embedded certs at all");
  }
  // A delegate that fails a test is skipped, not fatal, so one bad embedded certificate does not
  // hide a good one after it.
  for (int i = 0; i < cert_count; ++i) {
    X509* delegate = sk_X509_value(certs, i);
    unsigned char* out = nullptr;
    const int len = i2d_re_X509_tbs(delegate, &out);
    if (len <= 0) {
      OPENSSL_free(out);
      logging::warn(kTarget, "ocsp_authenticated: delegate[{}] tbsCertificate did not re-encode", i);
      continue;
    }
    const Bytes delegate_tbs(out, out + len);
    OPENSSL_free(out);
    const ASN1_BIT_STRING* dsig = nullptr;
    const X509_ALGOR* dalg = nullptr;
    X509_get0_signature(&dsig, &dalg, delegate);
    if (bits_unaligned(dsig)) {
      logging::warn(kTarget, "ocsp_authenticated: delegate[{}] signature field empty/unaligned", i);
      continue;
    }
    const bool issuer_signed = x509::verify_signature_value(issuer, delegate_tbs, string_view_of(dsig), dalg) ==
                               x509::SignatureValueCheck::Verified;
    // The delegate is a certificate like any other: one that contradicts itself or marks critical an
    // extension nothing here reads signs no answer.
    if (const auto fault = x509::certificate_form_fault(delegate)) {
      logging::warn(kTarget, "ocsp_authenticated: delegate[{}] refused: {}", i, *fault);
      continue;
    }
    if (chain::unhandled_critical_extension(delegate, true)) {
      logging::warn(kTarget, "ocsp_authenticated: delegate[{}] carries an unhandled critical extension", i);
      continue;
    }
    const bool eku = has_ocsp_signing_eku(delegate);
    // A delegate needs the issuer's signature on itself, the OCSP signing purpose, and its own
    // signature on this response. Without the purpose test, an ordinary certificate of the same CA
    // could answer for its siblings. The second signature is checked last, once the other two
    // hold.
    const bool signed_this = issuer_signed && eku &&
                             x509::verify_signature_value(delegate, *tbs, sig_bytes, alg) ==
                                 x509::SignatureValueCheck::Verified;
    logging::debug(kTarget,
                   "ocsp_authenticated: delegate[{}] cert {} issuer_signed={} has_ocsp_signing_eku={} "
                   "signed_this_response={}",
                   i, x509::cert_short_id(delegate), issuer_signed, eku, signed_this);
    if (signed_this) return x509::ParsedCert(X509_dup(delegate));
  }
  logging::warn(kTarget, "ocsp_authenticated: FINAL — no authentication path succeeded");
  return std::nullopt;
}

// Compares the serial first, so the issuer's name and key are hashed just for answers that carry
// the right number. The serial is compared byte for byte, so `serial` must use the same content
// encoding as the decoded CertID.
bool ocsp_cert_id_matches(const OcspCertId& cert_id, const X509* issuer, std::span<const std::uint8_t> serial) {
  if (!std::equal(cert_id.serial.begin(), cert_id.serial.end(), serial.begin(), serial.end())) {
    logging::debug(kTarget, "ocsp_cert_id_matches: response CertID is for another certificate");
    return false;
  }
  const x509::Der subject = x509::name_der(X509_get_subject_name(issuer));
  if (subject.empty()) {
    logging::warn(kTarget, "ocsp_cert_id_matches: issuer subject did not re-encode to DER");
    return false;
  }
  // The CertID's key hash covers the content of the subjectPublicKey bit string, without its tag,
  // length and unused-bits octet, and not the whole SubjectPublicKeyInfo.
  const ASN1_BIT_STRING* key = X509_get0_pubkey_bitstr(issuer);
  if (bits_unaligned(key)) {
    logging::warn(kTarget, "ocsp_cert_id_matches: issuer SPKI subjectPublicKey bits unaligned");
    return false;
  }
  const EVP_MD* md = cert_id_digest(cert_id.hash_oid);
  if (md == nullptr) {
    logging::warn(kTarget,
                  "ocsp_cert_id_matches: CertID hash algorithm oid={} is none of SHA-1, SHA-256, SHA-384, SHA-512 — "
                  "unsupported, treated as non-match",
                  cert_id.hash_oid);
    return false;
  }
  auto name_hash = digest(md, subject);
  auto key_hash = digest(md, string_view_of(key));
  const bool name_ok = name_hash && *name_hash == cert_id.issuer_name_hash;
  const bool key_ok = key_hash && *key_hash == cert_id.issuer_key_hash;
  // The serial is unique only within one issuer, and two CAs may share a name, so both the name
  // and the key hash must agree.
  if (name_ok && key_ok) return true;
  logging::debug(kTarget,
                 "ocsp_cert_id_matches: serial matched but issuer hash mismatch (issuer_name_hash_ok={} "
                 "issuer_key_hash_ok={}) — the response's issuer is not the same cert we treated as the leaf's issuer",
                 name_ok, key_ok);
  return false;
}

// Lets a caller tell an unsupported hash from a real mismatch, since ocsp_cert_id_matches returns
// false for both.
bool ocsp_cert_id_digest_known(std::string_view hash_oid) { return cert_id_digest(hash_oid) != nullptr; }

// Equal DER settles it at once. Otherwise the names must have the same RDNs in the same order,
// with equal attribute types and equal value bytes, where only the string type may differ between
// UTF8String and PrintableString. A CN "Root CA" matches across those two types, but "root ca"
// does not, as neither case nor spaces are folded.
bool names_equal(const X509_NAME* a, const X509_NAME* b) {
  if (a == nullptr || b == nullptr) return false;
  const x509::Der da = x509::name_der(a);
  const x509::Der db = x509::name_der(b);
  // The tests for empty keep two names that both failed to encode from passing as equal on that
  // ground.
  if (!da.empty() && !db.empty() && da == db) return true;
  const auto ra = rdns(a);
  const auto rb = rdns(b);
  if (ra.size() != rb.size()) return false;
  for (std::size_t i = 0; i < ra.size(); ++i) {
    if (ra[i].size() != rb[i].size()) return false;
    for (std::size_t j = 0; j < ra[i].size(); ++j) {
      const X509_NAME_ENTRY* ea = ra[i][j];
      const X509_NAME_ENTRY* eb = rb[i][j];
      if (OBJ_cmp(X509_NAME_ENTRY_get_object(ea), X509_NAME_ENTRY_get_object(eb)) != 0) return false;
      const ASN1_STRING* va = X509_NAME_ENTRY_get_data(ea);
      const ASN1_STRING* vb = X509_NAME_ENTRY_get_data(eb);
      // Equal bytes mean equal text only where the encodings agree, as they do for PrintableString
      // and UTF8String. Names with other string types can match through identical DER alone.
      if (!utf8_or_printable(va) || !utf8_or_printable(vb)) return false;
      if (string_bytes(va) != string_bytes(vb)) return false;
    }
  }
  return true;
}

bool may_sign_crls(const X509* cert) {
  auto ku = x509::find_extension(cert, "2.5.29.15");
  // A certificate without keyUsage is refused, not taken as unrestricted.
  if (!ku) return false;
  auto bits = x509::key_usage_bits(*ku);
  // Bit 6 of keyUsage is cRLSign, tested here as the mask value 64; the right to sign certificates
  // alone is not enough.
  return bits && (*bits & (1u << 6)) != 0;
}

// The filter copies just the two pointers in `pair`, the certificate and then its issuer, so both
// must live as long as the sequence may run it. It selects by CertID and age and checks no
// signature, so a selected blob still has to be authenticated.
BlobSequence ocsp_responses_for_cert(std::span<const std::vector<std::uint8_t>> blobs,
                                     std::optional<std::pair<const X509*, const X509*>> pair, std::int64_t now) {
  return BlobSequence(blobs, [pair, now](std::span<const std::uint8_t> blob) {
    if (!pair) return false;
    auto decoded = decoded_ocsp_kept(blob);
    if (!decoded) return false;
    const x509::Der serial = cert_serial_bytes(pair->first);
    bool matched = false;
    for (const OcspSingle& s : decoded->responses) {
      if (!ocsp_cert_id_matches(s.cert_id, pair->second, serial)) continue;
      matched = true;
      // One stale answer about this certificate drops the whole blob, even when another answer in
      // it is fresh. Stale answers about other certificates do not count, because they were
      // skipped above.
      if (stale(s, now)) return false;
    }
    return matched;
  });
}

// Answers for the key alone. Callers compare the issuer name and ask may_sign_crls themselves, as
// a matching key does not show that the certificate may sign CRLs.
bool crl_signature_verifies(X509_CRL* crl, const X509* cert) {
  const ASN1_BIT_STRING* sig = nullptr;
  const X509_ALGOR* alg = nullptr;
  X509_CRL_get0_signature(crl, &sig, &alg);
  if (bits_unaligned(sig)) return false;
  unsigned char* out = nullptr;
  const int len = i2d_re_X509_CRL_tbs(crl, &out);
  if (len <= 0) {
    OPENSSL_free(out);
    return false;
  }
  const Bytes tbs(out, out + len);
  OPENSSL_free(out);
  return x509::verify_signature_value(cert, tbs, string_view_of(sig), alg) == x509::SignatureValueCheck::Verified;
}

// `der` must be the encoding `crl` was parsed from, because the answer is remembered under `der`
// but computed from `crl`.
bool crl_signature_verifies_kept(std::span<const std::uint8_t> der, X509_CRL* crl, const X509* cert) {
  // The answer reads only the CRL's own encoding and the certificate's key.
  const auto verified = x509::memo_value<bool>(
      [&]() -> std::optional<x509::MemoKey> {
        const x509::Der spki = x509::spki_der(cert);
        if (spki.empty()) return std::nullopt;
        x509::MemoKey key("trust.crl_signature");
        key.add(der).add(spki);
        return key;
      },
      [&] { return std::make_shared<const bool>(crl_signature_verifies(crl, cert)); });
  // The function that computes the answer returns a non-null pointer for false as well, so a
  // failed signature is a value and not a missing one.
  return *verified;
}

// Returns first the number of CRLs and then the number of OCSP blobs for which no certificate in
// `certs` vouches. A blob that does not decode counts too: of three CRLs with one verified, one
// unreadable and one of an unknown issuer, two are counted.
std::pair<std::uint64_t, std::uint64_t> count_unauthenticated_revocation(
    std::span<const std::vector<std::uint8_t>> crls, std::span<const std::vector<std::uint8_t>> ocsps,
    std::span<const std::vector<std::uint8_t>> certs) {
  // Nothing to count: the pool is not decoded for nothing.
  if (crls.empty() && ocsps.empty()) return {0, 0};
  std::vector<x509::ParsedCert> pool;
  for (const auto& c : certs) {
    // Certificates that do not parse are left out without being counted; they simply vouch for
    // nothing.
    if (auto parsed = x509::parse_certificate(c)) pool.push_back(std::move(*parsed));
  }
  std::uint64_t crl_count = 0;
  for (const auto& blob : crls) {
    bool ok = false;
    if (auto crl = crl_kept(blob)) {
      for (const auto& cand : pool) {
        if (names_equal(X509_get_subject_name(cand.get()), X509_CRL_get_issuer(crl.get())) &&
            may_sign_crls(cand.get()) && crl_signature_verifies_kept(blob, crl.get(), cand.get())) {
          ok = true;
          break;
        }
      }
    }
    if (!ok) ++crl_count;
  }
  std::uint64_t ocsp_count = 0;
  for (const auto& blob : ocsps) {
    bool ok = false;
    if (auto decoded = decoded_ocsp_kept(blob)) {
      const ASN1_OCTET_STRING* by_key = nullptr;
      const X509_NAME* by_name = nullptr;
      OCSP_resp_get0_id(decoded->basic.get(), &by_key, &by_name);
      const STACK_OF(X509)* carried = OCSP_resp_get0_certs(decoded->basic.get());
      for (const auto& cand : pool) {
        const X509_NAME* subject = X509_get_subject_name(cand.get());
        // A candidate here is a possible issuer, found in three ways: by the responder's name, by
        // the hash of its key, or as the issuer named in a carried certificate. The last is needed
        // for delegated answers, where the responder ID points at the delegate and not at its CA.
        bool candidate = by_name != nullptr && names_equal(by_name, subject);
        // A responder key hash is a SHA-1 digest of the key bits, hence the length of 20; another
        // length cannot match and is not hashed for.
        if (!candidate && by_key != nullptr && ASN1_STRING_length(by_key) == 20 &&
            X509_get0_pubkey_bitstr(cand.get()) != nullptr) {
          auto h = digest(EVP_sha1(), string_view_of(X509_get0_pubkey_bitstr(cand.get())));
          candidate = h && *h == string_bytes(by_key);
        }
        if (!candidate && carried != nullptr) {
          for (int i = 0; i < sk_X509_num(carried) && !candidate; ++i) {
            candidate = names_equal(X509_get_issuer_name(sk_X509_value(carried, i)), subject);
          }
        }
        // The matching above merely saves signature checks. What clears the blob is authentication
        // with this certificate as issuer, and a candidate that fails leaves the search running.
        if (candidate && ocsp_authenticated_kept(blob, *decoded, cand.get())) {
          ok = true;
          break;
        }
      }
    }
    if (!ok) ++ocsp_count;
  }
  return {crl_count, ocsp_count};
}

}  // namespace dravik_qes_core::trust
