// Test helper: keys and X.509 certificates made in memory with chosen names, validity, extensions and issuers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace dravik_test {

using Bytes = std::vector<std::uint8_t>;
using Key = std::shared_ptr<EVP_PKEY>;

Key make_rsa_key(int bits = 2048);
// curve: "P-256", "P-384", "P-521".
Key make_ec_key(const char* curve = "P-256");

// Unix seconds of a UTC calendar date and time.
std::int64_t utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

struct CertSpec {
  // Subject as (short name, value) pairs in RDN order, e.g. {{"O", "Deneme"}, {"CN", "Kök"}} (UTF-8).
  std::vector<std::pair<std::string, std::string>> subject;
  std::int64_t not_before = 0;
  std::int64_t not_after = 0;
  // OpenSSL configuration-style extensions in order, e.g. {"basicConstraints", "critical,CA:TRUE,pathlen:0"},
  // {"keyUsage", "critical,keyCertSign"}, {"1.2.3.4", "critical,DER:0500"}.
  std::vector<std::pair<std::string, std::string>> extensions;
  const EVP_MD* md = nullptr;  // SHA-256 when null; ignored for keys that sign without a digest choice
  std::uint64_t serial = 0;    // 0: a fresh serial from a process counter
  // Optional last change of the certificate before it is signed (for example a PSS padding choice).
  std::function<void(EVP_PKEY_CTX*)> tune_signing;
  // Optional change of the signed certificate, with the signing key at hand: a test may write fields no
  // well-behaved signer writes (and sign the result again itself).
  std::function<void(X509*, EVP_PKEY*)> after_signing;
  // When set, the issuer Name exactly as these DER bytes (an issuer certificate's subject made elsewhere),
  // in place of the issuer pairs given to make_cert.
  std::vector<std::uint8_t> issuer_name_der;
};

struct Issued {
  Bytes der;
  Key key;
  std::vector<std::pair<std::string, std::string>> subject;
};

// Signs `spec` for `key` with `issuer_key` under the issuer name `issuer_subject`
// (self-signed when the issuer is left empty: the subject and `key` sign it).
Bytes make_cert(const CertSpec& spec, const Key& key, const std::vector<std::pair<std::string, std::string>>& issuer_subject = {},
                const Key& issuer_key = nullptr);

// Extensions written as the openssl command's -addext lines ("keyUsage=critical,nonRepudiation").
std::vector<std::pair<std::string, std::string>> extension_lines(const std::vector<std::string>& lines);

// A self-signed certificate for C=TR, CN=`cn` with a fresh EC P-256 key, valid from an hour ago for five
// days, carrying the key identifiers and then `addext_lines` (as extension_lines reads them).
Bytes addext_cert(const std::string& cn, const std::vector<std::string>& addext_lines);

// Common shapes: a CA (cA true, keyCertSign and cRLSign, critical) and a signing leaf
// (cA false, digitalSignature and nonRepudiation).
std::vector<std::pair<std::string, std::string>> ca_extensions(int path_len = -1);
std::vector<std::pair<std::string, std::string>> leaf_extensions();
// The key identifiers the openssl command adds by default: the subject's (hash of its public key)
// and the authority's (hash of the signing key, whatever their place in the list).
std::vector<std::pair<std::string, std::string>> key_id_extensions();

// A self-signed certificate for C=TR, CN=`cn` with `key`, valid for a year from an hour ago and carrying its
// subject key identifier: a CA when `ca`, else an end-entity certificate for digital signatures.
Bytes year_self_signed(const std::string& cn, bool ca, const Key& key);
// A self-signed root with the CA extensions, valid over the given period.
Issued make_root(const std::string& cn, std::int64_t not_before, std::int64_t not_after, Key key = nullptr);
// A certificate for `spec.subject` with a fresh EC P-256 key (unless `key` is given), issued by `issuer`.
Issued issue(const Issued& issuer, CertSpec spec, Key key = nullptr);
// A self-signed certificate for `spec` with a fresh EC P-256 key (unless `key` is given).
Issued self_sign(CertSpec spec, Key key = nullptr);
// A self-signed CA for `subject` as the openssl command makes one: the key identifiers, then the CA
// extensions; a fresh EC P-256 key unless `key` is given.
Issued make_ca(std::vector<std::pair<std::string, std::string>> subject, std::int64_t not_before, std::int64_t not_after,
               Key key = nullptr);

// An empty CRL (version 2, no revoked entries) named for `issuer_subject` and signed with `issuer_key` (SHA-256).
Bytes make_crl(const std::vector<std::pair<std::string, std::string>>& issuer_subject, const Key& issuer_key,
               std::int64_t this_update, std::int64_t next_update);

// A root ("Deneme Kok"), an intermediate CA ("Deneme Ara CA") and a signing leaf ("Deneme Imzaci"), all C=TR and
// valid from `not_before` to `not_after` (the leaf until `leaf_not_after`); `leaf_extra` follows the usual leaf
// extensions (responder and distribution point addresses, for example).
struct ThreeLevelChain {
  Issued root, ca, leaf;
};
ThreeLevelChain three_level_chain(std::int64_t not_before, std::int64_t not_after, std::int64_t leaf_not_after,
                                  const std::vector<std::pair<std::string, std::string>>& leaf_extra = {});

// Parsed copy owned by the caller.
std::unique_ptr<X509, decltype(&X509_free)> parse(const Bytes& der);
std::string to_pem(const Bytes& der);
// The key as unencrypted PKCS#8 PEM text ("BEGIN PRIVATE KEY"), as openssl and SoftHSM read it.
std::string key_pem(const Key& key);

}  // namespace dravik_test
