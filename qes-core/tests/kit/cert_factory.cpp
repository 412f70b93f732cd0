/*
 * Makes X.509 certificates and CRLs in memory with OpenSSL and returns them as DER. The
 * certificate helpers fill a CertSpec and end in make_cert, which writes the fields, adds the
 * extensions and then signs. An Issued result keeps the key and subject next to the DER, so it can
 * serve as the issuer of the next certificate. OpenSSL failures that are checked here are thrown
 * as std::runtime_error, and a process-wide counter supplies serials when a spec names none.
 */
#include "kit/cert_factory.h"

#include <atomic>
#include <ctime>
#include <stdexcept>

#include <openssl/bn.h>
#include <openssl/conf.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace dravik_test {
namespace {

// Atomic, so make_cert calls on different threads draw different serials. The first one drawn is
// 1000; a spec with its own serial does not advance the counter.
std::atomic<std::uint64_t> g_serial{1000};

// Takes the oldest entry off OpenSSL's per-thread error queue and adds its text to the message.
[[noreturn]] void fail(const std::string& what) {
  char buf[256] = {};
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  throw std::runtime_error("cert_factory: " + what + ": " + buf);
}

// Takes ownership of `k`. A shared_ptr type does not name its deleter, so EVP_PKEY_free has to be
// given here, where the pointer is first wrapped.
Key wrap(EVP_PKEY* k) {
  if (k == nullptr) fail("key generation");
  return Key(k, EVP_PKEY_free);
}

// The caller owns the returned name and must free it. The arguments -1 and 0 append each pair as
// an RDN of its own, which keeps the order of `parts`. A common name of 65 characters is over the
// usual limit of 64, so it fails the first call and goes in through the second.
X509_NAME* build_name(const std::vector<std::pair<std::string, std::string>>& parts) {
  X509_NAME* name = X509_NAME_new();
  for (const auto& [field, value] : parts) {
    const auto* data = reinterpret_cast<const unsigned char*>(value.data());
    const int len = static_cast<int>(value.size());
    // Values longer than the attribute's usual upper bound are written as they are, as a UTF8String.
    if (X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8, data, len, -1, 0) != 1 &&
        X509_NAME_add_entry_by_txt(name, field.c_str(), V_ASN1_UTF8STRING, data, len, -1, 0) != 1) {
      X509_NAME_free(name);
      fail("name entry " + field);
    }
  }
  return name;
}

}  // namespace

Key make_rsa_key(int bits) { return wrap(EVP_RSA_gen(static_cast<unsigned>(bits))); }
Key make_ec_key(const char* curve) { return wrap(EVP_EC_gen(curve)); }

std::int64_t utc(int year, int month, int day, int hour, int minute, int second) {
  using namespace std::chrono;
  const sys_days d = year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                    std::chrono::day{static_cast<unsigned>(day)}};
  // The LL suffix makes the day product 64-bit. For 1970-01-02 01:00:00 the result is 1 * 86400 +
  // 3600 = 90000.
  return d.time_since_epoch().count() * 86400LL + hour * 3600 + minute * 60 + second;
}

// The signature covers the encoded fields and extensions, so everything is set before signing.
// Issuer name and signing key are chosen separately: issuer_name_der wins over `issuer_subject`,
// which wins over the spec's own subject, while the signer depends only on whether `issuer_key` is
// set.
Bytes make_cert(const CertSpec& spec, const Key& key, const std::vector<std::pair<std::string, std::string>>& issuer_subject,
                const Key& issuer_key) {
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  // The version field counts from zero: 2 means v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), spec.serial != 0 ? spec.serial : g_serial++);
  X509_NAME* subject = build_name(spec.subject);
  X509_set_subject_name(cert.get(), subject);
  X509_NAME* issuer = nullptr;
  if (!spec.issuer_name_der.empty()) {
    // d2i moves the pointer it is given past what it read, so it gets a local copy.
    const unsigned char* p = spec.issuer_name_der.data();
    issuer = d2i_X509_NAME(nullptr, &p, static_cast<long>(spec.issuer_name_der.size()));
    if (issuer == nullptr) fail("issuer name");
  } else {
    issuer = build_name(issuer_subject.empty() ? spec.subject : issuer_subject);
  }
  X509_set_issuer_name(cert.get(), issuer);
  // The certificate holds its own copies of both names by now, so these are released here.
  X509_NAME_free(subject);
  X509_NAME_free(issuer);
  ASN1_TIME_set(X509_getm_notBefore(cert.get()), static_cast<time_t>(spec.not_before));
  ASN1_TIME_set(X509_getm_notAfter(cert.get()), static_cast<time_t>(spec.not_after));
  // Must come before the extensions: a subjectKeyIdentifier of "hash" is computed from the public
  // key already in the certificate.
  X509_set_pubkey(cert.get(), key.get());
  // An empty configuration: some extensions (certificatePolicies) are only read with one at hand.
  std::unique_ptr<CONF, decltype(&NCONF_free)> conf(NCONF_new(nullptr), NCONF_free);
  if (!conf) fail("configuration");
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate fills both the issuer and the subject slot. This call has to precede
  // X509V3_set_issuer_pkey, since it resets the issuer key in the context.
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  X509V3_set_nconf(&ctx, conf.get());
  EVP_PKEY* signer = issuer_key ? issuer_key.get() : key.get();
  // The issuer certificate is not at hand: its key stands in for it, so that an authority key
  // identifier names the signing key rather than the subject's own.
  if (X509V3_set_issuer_pkey(&ctx, signer) != 1) fail("issuer key");
  for (const auto& [name, value] : spec.extensions) {
    X509_EXTENSION* ext = X509V3_EXT_nconf(conf.get(), &ctx, name.c_str(), value.c_str());
    if (ext == nullptr) fail("extension " + name + "=" + value);
    // -1 appends, so the extensions keep the order of the spec. The certificate stores a copy,
    // which is why `ext` is freed on each round.
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md_ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Belongs to md_ctx once the init call has set it and must not be freed separately.
  EVP_PKEY_CTX* pctx = nullptr;
  if (EVP_DigestSignInit(md_ctx.get(), &pctx, spec.md ? spec.md : EVP_sha256(), nullptr, signer) != 1) {
    fail("sign init");
  }
  // The signing context exists only after EVP_DigestSignInit, and a padding choice has to be in
  // place before X509_sign_ctx uses it.
  if (spec.tune_signing) spec.tune_signing(pctx);
  // Success returns the signature's length, not 1, hence the test for zero or less.
  if (X509_sign_ctx(cert.get(), md_ctx.get()) <= 0) fail("sign");
  // Runs before encoding, so whatever the callback changes ends up in the returned DER.
  if (spec.after_signing) spec.after_signing(cert.get(), signer);
  // A null pointer makes i2d allocate the buffer itself; it is copied into `der` and then released
  // with OPENSSL_free.
  unsigned char* out = nullptr;
  int len = i2d_X509(cert.get(), &out);
  if (len <= 0) fail("encode");
  Bytes der(out, out + len);
  OPENSSL_free(out);
  return der;
}

std::vector<std::pair<std::string, std::string>> ca_extensions(int path_len) {
  std::string bc = "critical,CA:TRUE";
  // Zero is a real limit, allowing no further CA below this one; only a negative value leaves
  // pathlen out.
  if (path_len >= 0) bc += ",pathlen:" + std::to_string(path_len);
  return {{"basicConstraints", bc}, {"keyUsage", "critical,keyCertSign,cRLSign"}};
}

std::vector<std::pair<std::string, std::string>> leaf_extensions() {
  return {{"basicConstraints", "critical,CA:FALSE"}, {"keyUsage", "critical,digitalSignature,nonRepudiation"}};
}

std::vector<std::pair<std::string, std::string>> key_id_extensions() {
  return {{"subjectKeyIdentifier", "hash"}, {"authorityKeyIdentifier", "keyid:always"}};
}

Issued make_root(const std::string& cn, std::int64_t not_before, std::int64_t not_after, Key key) {
  if (!key) key = make_ec_key("P-256");
  CertSpec spec;
  spec.subject = {{"O", "Deneme Kök"}, {"CN", cn}};
  spec.not_before = not_before;
  spec.not_after = not_after;
  spec.extensions = ca_extensions();
  // The subject travels with the key so that issue() can write it as the issuer name of the
  // certificates below.
  return Issued{make_cert(spec, key), key, spec.subject};
}

Bytes year_self_signed(const std::string& cn, bool ca, const Key& key) {
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  CertSpec spec;
  spec.subject = {{"C", "TR"}, {"CN", cn}};
  spec.not_before = now - 3600;
  spec.not_after = now + 365 * 86400LL;
  if (ca) {
    spec.extensions = ca_extensions();
  } else {
    spec.extensions = {{"basicConstraints", "critical,CA:FALSE"}, {"keyUsage", "critical,digitalSignature"}};
  }
  spec.extensions.push_back({"subjectKeyIdentifier", "hash"});
  return make_cert(spec, key);
}

// A non-empty issuer_name_der in `spec` still replaces the issuer's subject, though the issuer's
// key signs.
Issued issue(const Issued& issuer, CertSpec spec, Key key) {
  if (!key) key = make_ec_key("P-256");
  Bytes der = make_cert(spec, key, issuer.subject, issuer.key);
  return Issued{std::move(der), key, spec.subject};
}

std::vector<std::pair<std::string, std::string>> extension_lines(const std::vector<std::string>& lines) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& line : lines) {
    const auto eq = line.find('=');
    // Splits at the first '=' only: "a=b=c" gives {"a", "b=c"}. Without an '=' the whole line
    // becomes the name, with an empty value.
    out.emplace_back(line.substr(0, eq), eq == std::string::npos ? std::string() : line.substr(eq + 1));
  }
  return out;
}

Bytes addext_cert(const std::string& cn, const std::vector<std::string>& addext_lines) {
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  CertSpec spec;
  spec.subject = {{"C", "TR"}, {"CN", cn}};
  spec.not_before = now - 3600;
  spec.not_after = now + 5 * 86400;
  spec.extensions = key_id_extensions();
  for (auto& e : extension_lines(addext_lines)) spec.extensions.push_back(std::move(e));
  return self_sign(std::move(spec)).der;
}

Issued self_sign(CertSpec spec, Key key) {
  if (!key) key = make_ec_key("P-256");
  Bytes der = make_cert(spec, key);
  // The subject may be moved out only now, after make_cert has read it.
  return Issued{std::move(der), key, std::move(spec.subject)};
}

Issued make_ca(std::vector<std::pair<std::string, std::string>> subject, std::int64_t not_before, std::int64_t not_after,
               Key key) {
  CertSpec spec;
  spec.subject = std::move(subject);
  spec.not_before = not_before;
  spec.not_after = not_after;
  spec.extensions = key_id_extensions();
  for (auto& e : ca_extensions()) spec.extensions.push_back(std::move(e));
  return self_sign(std::move(spec), std::move(key));
}

Bytes make_crl(const std::vector<std::pair<std::string, std::string>>& issuer_subject, const Key& issuer_key,
               std::int64_t this_update, std::int64_t next_update) {
  std::unique_ptr<X509_CRL, decltype(&X509_CRL_free)> crl(X509_CRL_new(), X509_CRL_free);
  // Counted from zero as well: 1 means a version 2 CRL.
  X509_CRL_set_version(crl.get(), 1);
  std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> name(build_name(issuer_subject), X509_NAME_free);
  X509_CRL_set_issuer_name(crl.get(), name.get());
  // One time object serves both dates, because the set1 calls copy it.
  std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> t(ASN1_TIME_new(), ASN1_TIME_free);
  ASN1_TIME_set(t.get(), static_cast<time_t>(this_update));
  X509_CRL_set1_lastUpdate(crl.get(), t.get());
  ASN1_TIME_set(t.get(), static_cast<time_t>(next_update));
  X509_CRL_set1_nextUpdate(crl.get(), t.get());
  if (X509_CRL_sign(crl.get(), issuer_key.get(), EVP_sha256()) <= 0) fail("crl sign");
  unsigned char* out = nullptr;
  const int len = i2d_X509_CRL(crl.get(), &out);
  if (len <= 0) fail("crl encode");
  Bytes der(out, out + len);
  OPENSSL_free(out);
  return der;
}

std::unique_ptr<X509, decltype(&X509_free)> parse(const Bytes& der) {
  const unsigned char* p = der.data();
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
  if (!cert) fail("parse");
  return cert;
}

// The DER is decoded first, so input that is not a certificate throws from parse().
std::string to_pem(const Bytes& der) {
  auto cert = parse(der);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(bio.get(), cert.get());
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  // The memory belongs to the BIO, so the text is copied out before the BIO is freed on return.
  return std::string(data, static_cast<std::size_t>(len));
}

std::string key_pem(const Key& key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    throw std::runtime_error("cert_factory: the key could not be written as PEM");
  }
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(len));
}

ThreeLevelChain three_level_chain(std::int64_t not_before, std::int64_t not_after, std::int64_t leaf_not_after,
                                  const std::vector<std::pair<std::string, std::string>>& leaf_extra) {
  // Built from the top down, since each issue() call needs the key and subject of the level above.
  // Key identifiers are not added here; a leaf gets them only through `leaf_extra`.
  ThreeLevelChain c;
  c.root = make_root("Deneme Kok", not_before, not_after);
  CertSpec ca;
  ca.subject = {{"C", "TR"}, {"CN", "Deneme Ara CA"}};
  ca.not_before = not_before;
  ca.not_after = not_after;
  ca.extensions = ca_extensions();
  c.ca = issue(c.root, ca);
  CertSpec leaf;
  leaf.subject = {{"C", "TR"}, {"CN", "Deneme Imzaci"}};
  leaf.not_before = not_before;
  leaf.not_after = leaf_not_after;
  leaf.extensions = leaf_extensions();
  leaf.extensions.insert(leaf.extensions.end(), leaf_extra.begin(), leaf_extra.end());
  c.leaf = issue(c.ca, leaf);
  return c;
}

}  // namespace dravik_test
