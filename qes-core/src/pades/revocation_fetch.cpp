/*
 * Gathers OCSP answers and CRLs for a certificate chain, for use in long-term validation. The walk
 * asks OCSP first when a certificate's issuer is in the chain and it names a responder, and turns
 * to the CRL distribution points when that gives no body that decodes. Small readers take URLs and
 * key bytes out of the certificate, the request builder wraps them into an OCSPRequest, and the
 * trust fetch functions do the network work. One attempt counter and one CRL cache are shared by
 * all certificates of a call. Bodies are kept once they decode; judging what they say is left to
 * the caller.
 */
#include "pades/revocation_fetch.h"

#include <algorithm>
#include <map>

#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/x509v3.h>

#include "asn1/der.h"
#include "logging/log.h"
#include "trust/anchors.h"
#include "trust/crl_read.h"
#include "trust/distribution_points.h"

namespace dravik_qes_core::pades {
namespace {

namespace der = asn1::der;
using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kTarget = "dravik_qes_core::pades::revocation_fetch";

// Reads the URI member of the GENERAL_NAME union without looking at its type, so the caller must
// have tested for GEN_URI first. The length comes from the ASN.1 string, not from a terminator.
std::string uri_text(const GENERAL_NAME* name) {
  const ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                     static_cast<std::size_t>(ASN1_STRING_length(uri)));
}

Bytes sha1(std::span<const std::uint8_t> bytes) {
  Bytes out(20);
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, EVP_sha1(), nullptr);
  return out;
}

// The subjectPublicKey BIT STRING of a certificate: unused-bits octet first, then the key bytes.
std::optional<Bytes> public_key_bit_string(const X509* cert) {
  const x509::Der spki = x509::spki_der(cert);
  auto seq = der::whole_element(spki, 0x30);
  if (!seq) return std::nullopt;
  auto parts = der::split_elements(seq->content);
  // A SubjectPublicKeyInfo holds exactly two elements, the algorithm and the BIT STRING (tag
  // 0x03). Refusing empty content lets the caller read the unused-bits octet at index 0 without a
  // size check.
  if (!parts || parts->size() != 2 || (*parts)[1].tag != 0x03 || (*parts)[1].content.empty()) return std::nullopt;
  return Bytes((*parts)[1].content.begin(), (*parts)[1].content.end());
}

// A body counts as an OCSP answer when it decodes as an OCSPResponse of any status, or as a bare
// BasicOCSPResponse.
bool ocsp_body_parses(std::span<const std::uint8_t> body) {
  const unsigned char* p = body.data();
  if (OCSP_RESPONSE* r = d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(body.size()))) {
    OCSP_RESPONSE_free(r);
    return true;
  }
  // The d2i functions advance the pointer they are given, so the second decode is set back to the
  // first byte.
  p = body.data();
  if (OCSP_BASICRESP* b = d2i_OCSP_BASICRESP(nullptr, &p, static_cast<long>(body.size()))) {
    OCSP_BASICRESP_free(b);
    return true;
  }
  return false;
}

// Returns the unwrapped DER rather than the bytes received, so a CRL served as PEM is stored in
// the same form as one served as DER.
std::optional<Bytes> crl_der(std::span<const std::uint8_t> bytes) {
  auto unwrapped = trust::pem_to_der(bytes);
  if (!unwrapped || !trust::parse_crl(*unwrapped)) return std::nullopt;
  return std::move(*unwrapped);
}

}  // namespace

std::optional<std::string> cert_aia_urls(const X509* cert) {
  auto* aia = static_cast<AUTHORITY_INFO_ACCESS*>(X509_get_ext_d2i(cert, NID_info_access, nullptr, nullptr));
  if (aia == nullptr) return std::nullopt;
  std::optional<std::string> out;
  for (int i = 0; i < sk_ACCESS_DESCRIPTION_num(aia) && !out; ++i) {
    const ACCESS_DESCRIPTION* ad = sk_ACCESS_DESCRIPTION_value(aia, i);
    if (OBJ_obj2nid(ad->method) == NID_ad_OCSP && ad->location->type == GEN_URI) out = uri_text(ad->location);
  }
  // The text in out is a copy, so it outlives the structure freed here.
  AUTHORITY_INFO_ACCESS_free(aia);
  return out;
}

std::vector<std::string> cert_crl_urls(const X509* cert) {
  std::vector<std::string> out;
  const trust::DistributionPoints points = trust::cert_distribution_points(cert);
  for (const GENERAL_NAME* name : trust::distribution_point_full_names(points)) {
    if (name->type == GEN_URI) out.push_back(uri_text(name));
  }
  return out;
}

std::optional<Bytes> ocsp_request_build(const X509* cert, const X509* issuer) {
  const x509::Der issuer_name = x509::name_der(X509_get_subject_name(issuer));
  if (issuer_name.empty()) return std::nullopt;
  auto key_bits = public_key_bit_string(issuer);
  // The first octet counts unused bits. It must be 0 because the key hash below covers whole bytes
  // only.
  if (!key_bits || (*key_bits)[0] != 0) return std::nullopt;
  // OpenSSL refuses padded INTEGERs when it reads a certificate, so its encoding is the stored one.
  const Bytes serial = trust::cert_serial_bytes(cert);
  if (serial.empty()) return std::nullopt;
  const Bytes hash_alg = der::sequence({der::oid("1.3.14.3.2.26"), der::null_value()});
  // The key hash leaves out the unused-bits octet, as the CertID definition asks; with it
  // included, a responder would not recognise the issuer.
  const Bytes cert_id = der::sequence({hash_alg, der::octet_string(sha1(issuer_name)),
                                       der::octet_string(sha1(std::span(*key_bits).subspan(1))),
                                       der::integer_from_content(serial)});
  const Bytes request = der::sequence({cert_id});
  // From the inside out: the list of requests with its single entry, the TBSRequest, the
  // OCSPRequest. The version is left out because v1 is the default and DER omits defaults.
  return der::sequence({der::sequence({der::sequence({request})})});
}

bool crl_parses(std::span<const std::uint8_t> bytes) { return crl_der(bytes).has_value(); }

RevocationMaterial revocation_collect(std::span<const x509::ParsedCert> chain, const net::HttpClient& fetcher,
                                      const trust::FetchPause& pause) {
  // The caller's client for every URL; it outlives the walk, so it is lent, not owned.
  const std::shared_ptr<const net::HttpClient> lent(std::shared_ptr<const net::HttpClient>(), &fetcher);
  // The lent pointer owns nothing but is not null, so no URL counts as refused on this path.
  return revocation_collect(chain, [&lent](std::string_view url) { return FetchRoute{lent, std::string(url)}; }, pause);
}

RevocationMaterial revocation_collect(std::span<const x509::ParsedCert> chain, const FetchClientFor& client_for,
                                      const trust::FetchPause& pause) {
  RevocationMaterial out;
  std::map<Bytes, const X509*> by_subject;
  for (const auto& cert : chain) {
    const x509::Der subject = x509::name_der(X509_get_subject_name(cert.get()));
    // When two certificates share a subject, the later one in the chain wins. The pointers are
    // borrowed from chain.
    if (!subject.empty()) by_subject[subject] = cert.get();
  }
  std::map<std::string, Bytes> crl_cache;
  // Counts OCSP and CRL fetches together. If every certificate has a failing responder and four
  // distinct CRL URLs that fail, each costs 5: three use 15, the fourth's OCSP request is the
  // 16th, and its CRL loop stops at once.
  std::size_t attempts = 0;
  for (std::size_t index = 0; index < chain.size(); ++index) {
    const X509* cert = chain[index].get();
    const std::string label = "zincir[" + std::to_string(index) + "]";
    if (attempts >= MAX_FETCH_ATTEMPTS) {
      logging::warn(kTarget,
                    "revocation_fetch: MAX_FETCH_ATTEMPTS ({}) reached — {} and any remaining chain certs were not "
                    "attempted",
                    MAX_FETCH_ATTEMPTS, label);
      break;
    }
    const x509::Der subject = x509::name_der(X509_get_subject_name(cert));
    const x509::Der issuer_name = x509::name_der(X509_get_issuer_name(cert));
    if (subject.empty() || issuer_name.empty()) {
      logging::warn(kTarget, "revocation_fetch: {} subject/issuer DER encode failed — skipped", label);
      continue;
    }
    // Only the encoded names are compared; no signature is verified to establish a root.
    if (subject == issuer_name) {
      logging::debug(kTarget, "revocation_fetch: {} is self-signed (root) — no LTV revocation needed", label);
      continue;
    }

    // OCSP, when the issuer is in the chain and the certificate names a responder.
    const auto issuer = by_subject.find(issuer_name);
    // The CertID is built from the issuer's name and key, so OCSP needs the issuer's certificate
    // at hand, while a CRL needs only its URL.
    if (issuer == by_subject.end()) {
      logging::debug(kTarget,
                     "revocation_fetch: {} issuer not present in the collected chain (root-less token?) — OCSP "
                     "skipped, falling back to CRL",
                     label);
    } else {
      const auto url = cert_aia_urls(cert);
      const auto request = ocsp_request_build(cert, issuer->second);
      if (!url) {
        logging::debug(kTarget, "revocation_fetch: {} has an issuer in the chain but no AIA OCSP URL — falling back to CRL",
                       label);
      } else if (!request) {
        logging::warn(kTarget,
                      "revocation_fetch: {} has an AIA OCSP URL but the request could not be built (issuer SPKI/serial "
                      "encode failed) — falling back to CRL",
                      label);
      } else if (const auto route = client_for(*url); route == nullptr) {
        logging::warn(kTarget, "revocation_fetch: {} OCSP URL {} may not be contacted — falling back to CRL", label, *url);
      } else {
        auto body = trust::revocation_fetch_ocsp(*route.client, route.url, *request, pause);
        ++attempts;
        if (body && ocsp_body_parses(*body)) {
          logging::debug(kTarget, "revocation_fetch: {} OCSP ok via {}", label, *url);
          out.ocsp_responses.push_back(std::move(*body));
          // A decoded answer settles this certificate, so its distribution points are not
          // contacted.
          continue;
        }
        if (body) {
          logging::warn(kTarget, "revocation_fetch: {} OCSP response from {} did not parse as OCSPResponse/BasicOCSPResponse",
                        label, *url);
        } else {
          logging::warn(kTarget, "revocation_fetch: {} OCSP fetch from {} failed: {}", label, *url, body.error().debug());
        }
      }
    }

    // CRLs from the first distribution points.
    std::vector<std::string> urls = cert_crl_urls(cert);
    if (urls.empty()) {
      logging::warn(kTarget,
                    "revocation_fetch: {} has no CDP (CRL Distribution Point) either — no revocation source at all for "
                    "this cert",
                    label);
      continue;
    }
    // The cut comes before the client is chosen, so a refused URL still takes one of the four
    // places and a fifth is not tried in its stead.
    if (urls.size() > kMaxCrlUrlsPerCert) urls.resize(kMaxCrlUrlsPerCert);
    for (const std::string& url : urls) {
      // The cache is consulted before the budget, so a CRL already obtained costs no attempt and
      // is found even when none are left. The loop goes on after a success, trying the remaining
      // URLs too.
      if (auto cached = crl_cache.find(url); cached != crl_cache.end()) {
        if (std::find(out.crls.begin(), out.crls.end(), cached->second) == out.crls.end()) {
          out.crls.push_back(cached->second);
        }
        continue;
      }
      if (attempts >= MAX_FETCH_ATTEMPTS) {
        logging::warn(kTarget, "revocation_fetch: MAX_FETCH_ATTEMPTS reached mid-CRL-loop for {}", label);
        break;
      }
      const auto route = client_for(url);
      if (route == nullptr) {
        logging::warn(kTarget, "revocation_fetch: {} CRL URL {} may not be contacted — skipped", label, url);
        continue;
      }
      auto body = trust::revocation_fetch_crl(*route.client, route.url, pause);
      ++attempts;
      if (!body) {
        logging::warn(kTarget, "revocation_fetch: {} CRL fetch from {} failed: {}", label, url, body.error().debug());
        continue;
      }
      if (auto crl = crl_der(*body)) {
        logging::debug(kTarget, "revocation_fetch: {} CRL ok via {}", label, url);
        // Keyed by the certificate's URL text, not route.url, to match the lookup above. The copy
        // must precede the move on the next line. Failures are not cached, so another certificate
        // naming the same URL spends a new attempt.
        crl_cache[url] = *crl;
        out.crls.push_back(std::move(*crl));
      } else {
        logging::warn(kTarget, "revocation_fetch: {} CRL fetched from {} but did not parse as a CertificateList (DER or PEM)",
                      label, url);
      }
    }
  }
  // An empty chain, or one of self-signed certificates alone, also ends here; the empty result is
  // still returned normally.
  if (out.ocsp_responses.empty() && out.crls.empty()) {
    logging::warn(kTarget,
                  "revocation_fetch: FINAL — no revocation material collected for any cert in the chain ({} cert(s) "
                  "considered) — this is exactly what turns into PresignVerdict::RevocationUnavailable",
                  chain.size());
  }
  return out;
}

}  // namespace dravik_qes_core::pades
