/*
 * Signs digests for the benchmark through one interface with two sources: a PKCS#11 token or a
 * private key held in memory. For the token, the certificates are listed in this process, the
 * first usable one is kept with the module path and PIN, and each signature is then made by a
 * separate child. For the key in memory, OpenSSL signs directly. Callers pass a finished digest,
 * not the document, and get failures back as text in std::unexpected.
 */
#include "card_signer.h"

#include <cstdio>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <filesystem>

#include <openssl/crypto.h>

#include "app_dirs/atomic_write.h"
#include "pades/signer_key.h"
#include "pkcs11/certs.h"
#include "pkcs11/loader.h"
#include "pkcs11/module_file.h"
#include "worker/sign_child.h"
#include "x509/sig_alg.h"

namespace dravik_bench {

namespace pkcs11 = dravik_qes_core::pkcs11;
namespace pades = dravik_qes_core::pades;
namespace x509 = dravik_qes_core::x509;
namespace worker = dravik_qes_core::worker;

namespace {

// Looks beside the benchmark first, then in the build tree. The second path is returned unchecked,
// so a missing program shows only when a signature is asked for. Without /proc/self/exe the bare
// name is all that is left.
std::string sealrunner_beside_bench() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "sealrunner";
  // Build tree: <build>/bench/pades-bench and <build>/sealrunner/sealrunner.
  auto beside = self.parent_path() / "sealrunner";
  if (std::filesystem::exists(beside)) return beside.string();
  return (self.parent_path().parent_path() / "sealrunner" / "sealrunner").string();
}

// Holds values only, no open module or session, so each sign call stands alone. The PIN has to
// stay in memory for as long as the signer lives, because each child needs it.
class SealrunnerSigner : public CardSigner {
 public:
  SealrunnerSigner(std::string module, pkcs11::CertInfo cert, std::string pin)
      : module_(std::move(module)), cert_(std::move(cert)), pin_(std::move(pin)) {}
  // OPENSSL_cleanse and not memset, which a compiler may drop for memory that is about to be
  // freed.
  ~SealrunnerSigner() override { OPENSSL_cleanse(pin_.data(), pin_.size()); }
  const std::vector<std::uint8_t>& certificate() const override { return cert_.der; }
  std::expected<std::vector<std::uint8_t>, std::string> sign(const std::vector<std::uint8_t>& digest) override {
    auto kind = pades::pades_signer_key_kind(cert_.der);
    if (!kind) return std::unexpected(kind.error().display());
    worker::SignChildArgs args;
    args.program = sealrunner_beside_bench();
    args.module_path = module_;
    args.digest = digest;
    args.ckaid = cert_.ckaid;
    args.key_kind = *kind;
    args.slot_id = cert_.slot_id;
    // A slot number can come to hold another card after the listing, so the serial and label seen
    // then go along with it.
    args.expected = pkcs11::ExpectedToken{cert_.token.serial, cert_.token.label};
    // A view of pin_, not a copy, so no second buffer has to be wiped.
    args.pin = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(pin_.data()), pin_.size());
    args.cert_der = cert_.der;
    auto sig = worker::run_sign_child(args);
    if (!sig) return std::unexpected("pades-bench: " + pkcs11::token_worker_error_text(sig.error()));
    return std::move(*sig);
  }

 private:
  std::string module_;
  pkcs11::CertInfo cert_;
  std::string pin_;
};

}  // namespace

// Takes the PIN by value and owns that copy: each error return wipes it, and success moves it into
// the signer. A new early return has to wipe it too.
std::expected<std::unique_ptr<CardSigner>, std::string> open_card_signer(const std::string& module_path,
                                                                         std::string pin) {
  // The certificate list, read in process; the signature itself comes from sealrunner.
  auto file = pkcs11::open_module_file(module_path);
  if (!file) {
    OPENSSL_cleanse(pin.data(), pin.size());
    return std::unexpected("pades-bench: cannot open module " + module_path + ": " + file.error().message);
  }
  auto module = pkcs11::pkcs11_load_module(*file, std::nullopt);
  if (!module) {
    OPENSSL_cleanse(pin.data(), pin.size());
    return std::unexpected("pades-bench: " + pkcs11::token_worker_error_text(module.error()));
  }
  auto scan = pkcs11::pkcs11_list_certs(*module);
  if (!scan || scan->certs.empty()) {
    OPENSSL_cleanse(pin.data(), pin.size());
    return std::unexpected("pades-bench: no signing certificate on the first token");
  }
  // The first certificate of the first token that the engine can sign with.
  const pkcs11::CertInfo* chosen = nullptr;
  for (const auto& c : scan->certs) {
    // The first entry's slot stands for the first token; the search ends at the first certificate
    // from another slot.
    if (c.slot_id != scan->certs.front().slot_id) break;
    if (pades::pades_signer_key_kind(c.der)) {
      chosen = &c;
      break;
    }
  }
  if (chosen == nullptr) {
    OPENSSL_cleanse(pin.data(), pin.size());
    return std::unexpected("pades-bench: no signing certificate on the first token");
  }
  // `chosen` points into the scan result, so the certificate is copied into the signer before that
  // result goes away.
  return std::make_unique<SealrunnerSigner>(module_path, *chosen, std::move(pin));
}

namespace {

// Owns the key from construction on and frees it once, in the destructor.
class SoftSigner : public CardSigner {
 public:
  SoftSigner(EVP_PKEY* key, std::vector<std::uint8_t> cert) : key_(key), cert_(std::move(cert)) {}
  ~SoftSigner() override { EVP_PKEY_free(key_); }
  const std::vector<std::uint8_t>& certificate() const override { return cert_; }
  std::expected<std::vector<std::uint8_t>, std::string> sign(const std::vector<std::uint8_t>& digest) override {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key_, nullptr);
    if (ctx == nullptr || EVP_PKEY_sign_init(ctx) != 1) return std::unexpected("pades-bench: sign init failed");
    // RSA needs the hash named so that OpenSSL can wrap the digest in its DigestInfo. The length
    // decides: 32 bytes is SHA-256, 48 is SHA-384, anything else is taken as SHA-512. Other key
    // types sign the digest as given.
    if (EVP_PKEY_get_base_id(key_) == EVP_PKEY_RSA) {
      EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
      EVP_PKEY_CTX_set_signature_md(ctx, digest.size() == 32 ? EVP_sha256()
                                         : digest.size() == 48 ? EVP_sha384()
                                                               : EVP_sha512());
    }
    // The first call only reports the largest possible size. The second sets the real length,
    // which for ECDSA can be shorter, hence the resize at the end.
    std::size_t len = 0;
    EVP_PKEY_sign(ctx, nullptr, &len, digest.data(), digest.size());
    std::vector<std::uint8_t> sig(len);
    int ok = EVP_PKEY_sign(ctx, sig.data(), &len, digest.data(), digest.size());
    EVP_PKEY_CTX_free(ctx);
    if (ok != 1) return std::unexpected("pades-bench: signing failed");
    sig.resize(len);
    return sig;
  }

 private:
  EVP_PKEY* key_;
  std::vector<std::uint8_t> cert_;
};

}  // namespace

std::expected<std::unique_ptr<CardSigner>, std::string> open_soft_signer(const std::string& key_pem_path,
                                                                         const std::string& cert_der_path) {
  FILE* f = std::fopen(key_pem_path.c_str(), "rb");
  if (f == nullptr) return std::unexpected("pades-bench: cannot open " + key_pem_path);
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (key == nullptr) return std::unexpected("pades-bench: not a PEM private key: " + key_pem_path);
  auto cert = dravik_qes_core::app_dirs::read_file_bytes(cert_der_path);
  if (!cert) {
    // No signer owns the key yet, so it is freed here by hand; from the return below on, the
    // SoftSigner does that.
    EVP_PKEY_free(key);
    return std::unexpected("pades-bench: cannot read " + cert_der_path);
  }
  return std::make_unique<SoftSigner>(key, std::vector<std::uint8_t>(cert->begin(), cert->end()));
}

}  // namespace dravik_bench
