// Test helper: a CA made for one run and a server certificate it issued for 127.0.0.1,
// for HTTPS servers on the loopback address that clients trust only through that CA.
#pragma once

#include <filesystem>
#include <string>

#include "kit/cert_factory.h"

namespace dravik_test {

struct LoopbackTls {
  Issued ca;
  Issued server;         // CN and subjectAltName IP 127.0.0.1, serverAuth
  std::string ca_pem;    // the CA certificate
  std::string cert_pem;  // the server certificate
  std::string key_pem;   // the server's private key (PKCS#8)
};

// A fresh CA (valid from an hour ago for two days) and its server certificate.
LoopbackTls make_loopback_tls();

// Writes `pem` to `path` (created or replaced).
void write_pem(const std::filesystem::path& path, const std::string& pem);

}  // namespace dravik_test
