// Test helpers of the signing engine: signer keys and certificates made at test time, small PDF fixtures, oracles.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>

namespace dravik_test {

using Bytes = std::vector<std::uint8_t>;

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// A signer: key, its certificate (issued by a CA made alongside) and the CA certificate.
struct TestSigner {
  Pkey key;
  Bytes cert_der;
  Bytes ca_der;
  std::string ca_pem;
  std::string cert_pem;
};

enum class TestKey { Rsa2048, P256, P384, P521, Rsa1024 };

TestSigner make_signer(TestKey kind, const std::string& common_name = "Ayşe Test");
// A certificate for a public key held elsewhere (a token's SubjectPublicKeyInfo, DER),
// issued by a test CA made alongside; the CA comes back in ca_der / ca_pem, `key` stays empty.
TestSigner certify_public_key(const Bytes& spki_der, const std::string& common_name);
// A self-signed certificate for an existing key.
Bytes self_signed_cert(EVP_PKEY* key, const std::string& common_name, bool pss = false);
Pkey generate_key(TestKey kind);
Pkey generate_rsa_pss_key(int bits);

// The raw signature a card returns over a digest: PKCS#1 v1.5 over the
// DigestInfo for RSA (with or without NULL parameters), DER ECDSA-Sig-Value for EC.
Bytes sign_digest(EVP_PKEY* key, const Bytes& digest, bool rsa_digest_info_without_null = false);

// A PDF built from object texts with a classic cross-reference table; objects
// are numbered from 1 in the given order; the trailer gets /Size, /Root 1 0 R and `trailer_extra`.
std::string build_pdf(const std::vector<std::string>& objects, const std::string& trailer_extra = "",
                      const std::string& header = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
// One A4 page with a little text.
std::string one_page_pdf();
// Two pages, the second rotated by 90 degrees.
std::string rotated_page_pdf(int rotate = 90);
// One page with an AcroForm holding a text field.
std::string acroform_pdf();

// Runs a command with a deadline; stdout and stderr together.
struct Run {
  int exit_code = -1;
  std::string out;
};
Run run_with_deadline(const std::vector<std::string>& argv, int seconds = 60);

// Writes bytes to a file in a folder and answers the path.
std::filesystem::path put_file(const std::filesystem::path& dir, const std::string& name, const std::string& bytes);

std::string to_string(const Bytes& b);
Bytes to_bytes(const std::string& s);

}  // namespace dravik_test
