/*
 * Makes a short-lived CA and a server certificate signed by it, and keeps both with the server key
 * as PEM text, which write_pem can put on disk.
 */
#include "kit/loopback_tls.h"

#include <ctime>
#include <fstream>
#include <memory>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/pem.h>

namespace dravik_test {

LoopbackTls make_loopback_tls() {
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  LoopbackTls out;
  out.ca = make_ca({{"O", "Deneme"}, {"CN", "Deneme Yerel CA"}}, now - 3600, now + 2 * 86400);
  CertSpec spec;
  spec.subject = {{"CN", "127.0.0.1"}};
  spec.not_before = now - 3600;
  spec.not_after = now + 2 * 86400;
  // A client that connects by address checks the IP entry in subjectAltName, so that entry has to
  // match 127.0.0.1.
  spec.extensions = {{"basicConstraints", "critical,CA:FALSE"},
                     {"keyUsage", "critical,digitalSignature"},
                     {"extendedKeyUsage", "serverAuth"},
                     {"subjectAltName", "IP:127.0.0.1"}};
  out.server = issue(out.ca, spec);
  out.ca_pem = to_pem(out.ca.der);
  out.cert_pem = to_pem(out.server.der);
  out.key_pem = key_pem(out.server.key);
  return out;
}

void write_pem(const std::filesystem::path& path, const std::string& pem) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << pem;
  // Flushing here brings out a failed open or a full disk, which the stream's destructor would not
  // report.
  if (!f.flush()) throw std::runtime_error("loopback_tls: cannot write " + path.string());
}

}  // namespace dravik_test
