// Test helper: timestamp tokens with chosen TSTInfo fields (imprint algorithm, genTime text, accuracy), signed
// by `openssl cms -sign -cades` as an authority whose certificates are made with fixed dates; and real
// `openssl ts -reply` tokens with `openssl ts -verify` as the oracle.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "asn1/der.h"
#include "cms/openssl_cms.h"
#include "kit/cert_factory.h"
#include "support/revocation_pki.h"
#include "support/temp_dir.h"

namespace dravik_test {

inline std::string cert_pem_of(const Bytes& der) {
  const unsigned char* p = der.data();
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(bio.get(), cert.get());
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(len));
}

struct TsaPki {
  Issued root, tsa;
  std::filesystem::path root_pem, tsa_pem, tsa_key;
  // How `openssl ts -reply` names the authority's certificate: "sha256" writes signingCertificateV2, "sha1" the
  // older signingCertificate (v1) that RFC 3161 asks for and most authorities still write.
  std::string ess_cert_id_alg = "sha256";
};

// A root (2020-2040) and an authority certificate under it (by default 2021-2030, critical timeStamping usage).
inline TsaPki make_tsa_pki(const std::filesystem::path& dir, const std::string& tag, bool timestamping = true,
                           std::int64_t not_before = utc(2021, 1, 1), std::int64_t not_after = utc(2030, 1, 1)) {
  TsaPki p;
  p.root = make_root("Deneme TSA Kok " + tag, utc(2020, 1, 1), utc(2040, 1, 1));
  CertSpec spec;
  spec.subject = {{"C", "TR"}, {"CN", "Deneme Zaman Damgasi " + tag}};
  spec.not_before = not_before;
  spec.not_after = not_after;
  spec.extensions = {{"basicConstraints", "critical,CA:FALSE"}, {"keyUsage", "critical,digitalSignature,nonRepudiation"}};
  if (timestamping) spec.extensions.emplace_back("extendedKeyUsage", "critical,timeStamping");
  p.tsa = issue(p.root, spec);
  p.root_pem = dir / (tag + "-tsa-root.pem");
  p.tsa_pem = dir / (tag + "-tsa.pem");
  p.tsa_key = dir / (tag + "-tsa.key");
  write_file(p.root_pem, cert_pem_of(p.root.der));
  write_file(p.tsa_pem, cert_pem_of(p.tsa.der));
  write_file(p.tsa_key, key_pem(p.tsa.key));
  return p;
}

// A root, an issuing CA and an authority certificate under the CA (2021-2030, critical timeStamping).
struct TsaChainPki {
  Issued root, ca, tsa;
  TsaPki signer;  // the authority's files for sign_tst (its `root` member is the issuing CA)
};
// `tsa_extensions` are added to the authority's certificate (revocation endpoints, for example).
inline TsaChainPki make_tsa_chain_pki(const std::filesystem::path& dir, const std::string& tag,
                                      const std::vector<std::pair<std::string, std::string>>& tsa_extensions = {}) {
  TsaChainPki p;
  p.root = make_root("Deneme TSA Kok " + tag, utc(2020, 1, 1), utc(2040, 1, 1));
  CertSpec ca;
  ca.subject = {{"C", "TR"}, {"CN", "Deneme TSA Ara " + tag}};
  ca.not_before = utc(2020, 6, 1);
  ca.not_after = utc(2035, 1, 1);
  ca.extensions = ca_extensions();
  p.ca = issue(p.root, ca);
  CertSpec spec;
  spec.subject = {{"C", "TR"}, {"CN", "Deneme Zaman Damgasi " + tag}};
  spec.not_before = utc(2021, 1, 1);
  spec.not_after = utc(2030, 1, 1);
  spec.extensions = {{"basicConstraints", "critical,CA:FALSE"}, {"keyUsage", "critical,digitalSignature,nonRepudiation"},
                     {"extendedKeyUsage", "critical,timeStamping"}};
  spec.extensions.insert(spec.extensions.end(), tsa_extensions.begin(), tsa_extensions.end());
  p.tsa = issue(p.ca, spec);
  p.signer.root = p.ca;
  p.signer.tsa = p.tsa;
  p.signer.root_pem = dir / (tag + "-tsa-ca.pem");
  p.signer.tsa_pem = dir / (tag + "-tsa.pem");
  p.signer.tsa_key = dir / (tag + "-tsa.key");
  write_file(p.signer.root_pem, cert_pem_of(p.ca.der));
  write_file(p.signer.tsa_pem, cert_pem_of(p.tsa.der));
  write_file(p.signer.tsa_key, key_pem(p.tsa.key));
  return p;
}

struct TstSpec {
  std::string policy = "1.2.3.4.1";
  std::string imprint_oid = "2.16.840.1.101.3.4.2.1";  // SHA-256
  Bytes hashed;
  std::string gen_time = "20250601120000Z";
  std::optional<Bytes> after_gen_time;  // whole elements written after genTime (accuracy, ordering, ...)
};

inline Bytes tst_info_der(const TstSpec& s) {
  namespace der = dravik_qes_core::asn1::der;
  std::vector<Bytes> fields = {
      der::integer_from_content({1}),
      der::oid(s.policy),
      der::sequence({der::sequence({der::oid(s.imprint_oid), der::null_value()}), der::octet_string(s.hashed)}),
      der::integer_from_content({0x2a}),
      der::tlv(0x18, s.gen_time),
  };
  Bytes body;
  for (const auto& f : fields) body.insert(body.end(), f.begin(), f.end());
  if (s.after_gen_time) body.insert(body.end(), s.after_gen_time->begin(), s.after_gen_time->end());
  return der::tlv(0x30, body);
}

// The TSTInfo signed as a token (content type id-ct-TSTInfo, signingCertificateV2); empty on failure.
inline Bytes sign_tst(const std::filesystem::path& dir, const TsaPki& pki, const Bytes& tst) {
  write_bytes(dir / "tst.der", tst);
  return openssl_output({"openssl", "cms", "-sign", "-binary", "-nodetach", "-cades", "-md", "sha256", "-econtent_type",
                         "1.2.840.113549.1.9.16.1.4", "-in", dir / "tst.der", "-signer", pki.tsa_pem, "-inkey",
                         pki.tsa_key, "-outform", "DER", "-out", dir / "token.der"},
                        dir / "token.der");
}

// `openssl ts -reply` over `data` (SHA-256 imprint) signed by the authority, its certificate named by ESS as
// `pki.ess_cert_id_alg` says; the token alone, empty on failure.
inline Bytes openssl_ts_token(const std::filesystem::path& dir, const TsaPki& pki, const std::filesystem::path& data,
                              const std::string& extra_config = "") {
  write_file(dir / "tsa.cnf", "[ tsa ]\ndefault_tsa = t1\n[ t1 ]\nserial = " + (dir / "tsa-serial").string() +
                                  "\nsigner_digest = sha256\ndefault_policy = 1.2.3.4.1\ndigests = sha256\n"
                                  "ess_cert_id_alg = " + pki.ess_cert_id_alg + "\ness_cert_id_chain = no\n" + extra_config);
  write_file(dir / "tsa-serial", "01\n");
  if (run_command({"openssl", "ts", "-query", "-data", data, "-sha256", "-cert", "-out", dir / "q.tsq"}).exit_code != 0) {
    return {};
  }
  return openssl_output({"openssl", "ts", "-reply", "-config", dir / "tsa.cnf", "-queryfile", dir / "q.tsq", "-inkey",
                         pki.tsa_key, "-signer", pki.tsa_pem, "-token_out", "-out", dir / "ts-token.der"},
                        dir / "ts-token.der");
}

// Whether `openssl ts -verify -data -CAfile` accepts the token over `data`.
inline bool openssl_ts_verifies(const std::filesystem::path& dir, const Bytes& token, const std::filesystem::path& data,
                                const std::filesystem::path& root_pem) {
  write_bytes(dir / "verify-token.der", token);
  return run_command({"openssl", "ts", "-verify", "-token_in", "-in", dir / "verify-token.der", "-data", data, "-CAfile",
                      root_pem})
             .exit_code == 0;
}

// The CMS with unsigned attributes [1] appended to its first SignerInfo (openssl writes none), every length
// around it written anew.
inline Bytes cms_with_unsigned_attrs(const Bytes& cms, const std::vector<Bytes>& attrs) {
  namespace der = dravik_qes_core::asn1::der;
  auto rebuild = [](std::uint8_t tag, const std::vector<der::Tlv>& parts, std::size_t replace, const Bytes& with) {
    Bytes body;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i == replace) {
        body.insert(body.end(), with.begin(), with.end());
      } else {
        body.insert(body.end(), parts[i].whole.begin(), parts[i].whole.end());
      }
    }
    return der::tlv(tag, body);
  };
  auto ci = der::split_elements(der::whole_element(cms, 0x30)->content).value();
  auto wrapper = der::whole_element(ci[1].whole, 0xA0).value();
  auto sd = der::split_elements(der::whole_element(wrapper.content, 0x30)->content).value();
  auto sis = der::split_elements(sd.back().content).value();
  auto si = der::split_elements(sis[0].content).value();
  Bytes extra;
  for (const auto& a : attrs) extra.insert(extra.end(), a.begin(), a.end());
  Bytes si_body;
  for (const auto& p : si) si_body.insert(si_body.end(), p.whole.begin(), p.whole.end());
  const Bytes unsigned_attrs = der::tlv(0xA1, extra);
  si_body.insert(si_body.end(), unsigned_attrs.begin(), unsigned_attrs.end());
  const Bytes new_si = der::tlv(0x30, si_body);
  const Bytes new_sis = rebuild(0x31, sis, 0, new_si);
  const Bytes new_sd = rebuild(0x30, sd, sd.size() - 1, new_sis);
  return rebuild(0x30, ci, 1, der::tlv(0xA0, new_sd));
}

// A signature-timestamp attribute holding these tokens.
inline Bytes signature_timestamp_attr(const std::vector<Bytes>& tokens) {
  namespace der = dravik_qes_core::asn1::der;
  Bytes set;
  for (const auto& t : tokens) set.insert(set.end(), t.begin(), t.end());
  return der::sequence({der::oid("1.2.840.113549.1.9.16.2.14"), der::tlv(0x31, set)});
}

}  // namespace dravik_test
