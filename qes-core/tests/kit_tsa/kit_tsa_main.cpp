// The kit TSA as a program, for benchmarks by hand: listens on 127.0.0.1, prints its port and writes its
// root certificate (DER) to the given file, and serves until its standard input closes.
//   kit-tsa <root-out.der>
//   kit-tsa --ltv-pki <dir>: one root issues the authority and a signer, both naming the root's CRL, which a
//     loopback CRL server hands out; writes <dir>/root.der, <dir>/signer.der and <dir>/signer.key (PEM), so
//     that `pades-bench --key … --cert … --tsa … --tsa-root … --ltv` reaches B-LTA.
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include <openssl/pem.h>

#include "kit/cert_factory.h"
#include "kit/crl_server.h"
#include "kit/tsa_server.h"

namespace {

void write_bytes(const std::string& path, const dravik_test::Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool write_key(const std::string& path, const dravik_test::Key& key) {
  std::unique_ptr<FILE, decltype(&std::fclose)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
  return f && PEM_write_PrivateKey(f.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
}

void serve_until_stdin_closes(std::uint16_t port) {
  std::printf("port %u\n", static_cast<unsigned>(port));
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  namespace t = dravik_test;
  if (argc == 3 && std::string(argv[1]) == "--ltv-pki") {
    const std::string dir = argv[2];
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    t::CrlServer crls;
    t::Issued root = t::make_ca({{"C", "TR"}, {"O", "Deneme"}, {"CN", "Deneme Uzun Vade Kök"}}, now - 86400,
                                now + 30 * 86400);
    crls.serve("/root.crl", t::make_crl(root.subject, root.key, now - 60, now + 86400), t::CrlServe::Der);
    t::CertSpec tsa;
    tsa.subject = {{"C", "TR"}, {"O", "Deneme"}, {"CN", "Deneme Uzun Vade Zaman Damgası"}};
    tsa.not_before = now - 3600;
    tsa.not_after = now + 10 * 86400;
    tsa.extensions = {{"basicConstraints", "critical,CA:FALSE"},
                      {"keyUsage", "critical,digitalSignature,nonRepudiation"},
                      {"extendedKeyUsage", "critical,timeStamping"},
                      {"crlDistributionPoints", "URI:" + crls.url("/root.crl")}};
    t::CertSpec signer;
    signer.subject = {{"C", "TR"}, {"CN", "Deneme İmzacı"}};
    signer.not_before = now - 3600;
    signer.not_after = now + 10 * 86400;
    signer.extensions = t::leaf_extensions();
    signer.extensions.emplace_back("crlDistributionPoints", "URI:" + crls.url("/root.crl"));
    const t::Issued signer_cert = t::issue(root, signer, t::make_rsa_key(2048));
    t::KitTsa server(t::TsaIdentity{root, t::issue(root, tsa, t::make_ec_key())});
    write_bytes(dir + "/root.der", root.der);
    write_bytes(dir + "/signer.der", signer_cert.der);
    if (!write_key(dir + "/signer.key", signer_cert.key)) {
      std::fprintf(stderr, "kit-tsa: cannot write %s/signer.key\n", dir.c_str());
      return 1;
    }
    serve_until_stdin_closes(server.port());
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: kit-tsa <root-out.der> | kit-tsa --ltv-pki <dir>\n");
    return 2;
  }
  t::KitTsa tsa(t::make_tsa_identity());
  write_bytes(argv[1], tsa.identity().root.der);
  serve_until_stdin_closes(tsa.port());
  return 0;
}
