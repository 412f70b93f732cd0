// Times the trust-root listing and the approved-root read of the event-loop thread over a folder of 64
// approved RSA-4096 roots, beside `openssl storeutl -noout -certs` over the same certificates (the 64 and the
// built-in anchors this build embeds, counted as it runs), and prints the peak memory.
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app_dirs/digest.h"
#include "commands/trust_roots.h"
#include "trust/anchors.h"
#include "trust_store/extra_roots.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Shared ownership with EVP_PKEY_free as the deleter: the key lives until its last holder is gone.
std::shared_ptr<EVP_PKEY> rsa_key(int bits) {
  std::shared_ptr<EVP_PKEY> key(EVP_RSA_gen(static_cast<unsigned>(bits)), EVP_PKEY_free);
  if (!key) {
    std::fprintf(stderr, "trust-bench: key generation failed\n");
    std::exit(1);
  }
  return key;
}

// Builds a self-signed CA certificate and returns its DER bytes. The caller keeps ownership of the
// key.
std::vector<std::uint8_t> make_root(const std::string& cn, EVP_PKEY* key, long serial) {
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                             0);
  // Copies the subject into the issuer, so it has to come after the CN is added.
  X509_set_issuer_name(cert.get(), name);
  // Starting an hour in the past keeps a small clock difference from making the certificate not
  // yet valid.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 86400);
  X509_set_pubkey(cert.get(), key);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  for (auto [n, v] : {std::pair{"basicConstraints", "critical,CA:TRUE"}, std::pair{"keyUsage", "critical,keyCertSign,cRLSign"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf(nullptr, &ctx, n, v);
    // X509_add_ext stores a copy, so the extension made here must still be freed.
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  // The signature covers all fields and extensions, so signing comes last; a later change would
  // invalidate it.
  X509_sign(cert.get(), key, EVP_sha256());
  // A null pointer makes i2d_X509 allocate the buffer, which is copied into the vector and then
  // freed.
  unsigned char* out = nullptr;
  const int len = i2d_X509(cert.get(), &out);
  std::vector<std::uint8_t> der(out, out + len);
  OPENSSL_free(out);
  return der;
}

std::string pem_of(const std::vector<std::uint8_t>& der) {
  // d2i_X509 moves the pointer it is given past the parsed bytes, so it gets a separate variable.
  const unsigned char* p = der.data();
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(bio.get(), cert.get());
  char* data = nullptr;
  // data points into memory the BIO still owns, so the string copies it before the BIO is freed.
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  const fs::path home = fs::temp_directory_path() / ("dravik-trust-bench-" + std::to_string(::getpid()));
  const fs::path folder = home / ".dravik-qes" / "trusted-roots";
  fs::create_directories(folder);
  ::setenv("HOME", home.c_str(), 1);

  std::fprintf(stderr, "trust-bench: making 64 RSA-4096 roots\n");
  std::vector<std::shared_ptr<EVP_PKEY>> keys;
  // Generating RSA-4096 keys is slow, so 64 roots share four keys, 16 each by i % 4. Name and
  // serial still make each certificate distinct.
  for (int i = 0; i < 4; ++i) keys.push_back(rsa_key(4096));
  std::string list, all_pem;
  for (int i = 0; i < 64; ++i) {
    const auto der = make_root("Bench Kok " + std::to_string(i), keys[i % 4].get(), 1000 + i);
    // Counting from 100 keeps the numbers at three digits, kok-100 to kok-163, so name order
    // equals creation order.
    const std::string name = "kok-" + std::to_string(100 + i) + ".crt";
    std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(der.data()),
                                                          static_cast<std::streamsize>(der.size()));
    // An approval line is the SHA-256 of the DER bytes, a space and the file name. It must match
    // the bytes written just above.
    list += dravik_qes_core::app_dirs::sha256_hex(std::span<const std::uint8_t>(der)) + " " + name + "\n";
    all_pem += pem_of(der);
  }
  std::ofstream(home / ".dravik-qes" / "trusted-roots.approved") << list;
  const auto built_in = dravik_qes_core::trust::embedded_anchor_set();
  // The built-in anchors join the PEM file so that openssl reads as many certificates as the label
  // reports.
  for (const auto& der : built_in) all_pem += pem_of(der);
  const std::size_t bundled = 64 + built_in.size();
  const fs::path bundle = home / "all.pem";
  std::ofstream(bundle) << all_pem;

  // Warm-up: the built-in tables are built once per process.
  const auto check = dravik_zozo_derez::commands::trust_roots_list_build();
  // Both calls must see all 64 roots before anything is timed; a rejected root would make the work
  // smaller and the figures too good.
  if (check.extra.size() != 64 || dravik_zozo_derez::trust_store::approved_extra_root_ders().size() != 64) {
    std::fprintf(stderr, "trust-bench: expected 64 approved roots, got %zu\n", check.extra.size());
    return 1;
  }
  auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) (void)dravik_zozo_derez::commands::trust_roots_list_build();
  // An average over the rounds, not a best or a median.
  const double list_ms = ms_since(start) / rounds;
  start = Clock::now();
  for (int i = 0; i < rounds; ++i) (void)dravik_zozo_derez::trust_store::approved_extra_root_ders();
  const double ders_ms = ms_since(start) / rounds;
  // Each round starts a shell and a new openssl process, so the peer's time includes process
  // start.
  const std::string peer = "openssl storeutl -noout -certs '" + bundle.string() + "' >/dev/null 2>&1";
  start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    if (std::system(peer.c_str()) != 0) {
      std::fprintf(stderr, "trust-bench: openssl storeutl failed\n");
      return 1;
    }
  }
  const double peer_ms = ms_since(start) / rounds;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("rounds                         %d\n", rounds);
  std::printf("trust_roots_list               %.2f ms  (%.2fx openssl)\n", list_ms, list_ms / peer_ms);
  std::printf("approved_extra_root_ders       %.2f ms  (%.2fx openssl)\n", ders_ms, ders_ms / peer_ms);
  const std::string peer_label = "openssl storeutl -certs (" + std::to_string(bundled) + ")";
  std::printf("%-30s %.2f ms\n", peer_label.c_str(), peer_ms);
  // Linux reports this in KiB, and the openssl children are not part of it.
  std::printf("peak RSS                       %ld KiB\n", usage.ru_maxrss);
  fs::remove_all(home);
  // Exit 0 needs both reads to take at most twice the openssl time: with openssl at 10 ms, 20 ms
  // passes and 21 ms gives 2. Exit 1 is kept for failures.
  return list_ms <= 2 * peer_ms && ders_ms <= 2 * peer_ms ? 0 : 2;
}
