// Test helpers for the signing child: SoftHSM2 slots as softhsm2-util lists them, the approved module in a
// temporary HOME, running a program with stdin bytes, and openssl pkeyutl as the signature oracle.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace dravik_test {

// One initialised token as `softhsm2-util --show-slots` shows it.
struct ListedToken {
  std::uint64_t slot = 0;
  std::string serial;
  std::string label;
};

// The initialised tokens of the SoftHSM2 configuration in SOFTHSM2_CONF.
std::vector<ListedToken> softhsm_tokens();
ListedToken softhsm_token(const std::string& label);  // throws when there is none

// The canonical path of the system's SoftHSM2 module.
std::string softhsm_module_canonical();

// Writes HOME/.dravik-qes/config.json approving `module` (canonical path and SHA-256).
void approve_module(const std::filesystem::path& home, const std::string& module);

// The built signing child.
std::string sealrunner_binary();

struct ProgramRun {
  bool started = false;
  bool timed_out = false;
  dravik_platform::ExitStatus status;
  std::string out;
  std::string err;
  std::chrono::milliseconds took{0};
  int exit_code() const { return status.code_or_negative_signal(); }
};

// Runs argv with `input` on stdin (then closed, unless `hold_stdin_open`, in
// which case the pipe stays open until the program has ended or the limit passed).
ProgramRun run_program(const std::vector<std::string>& argv, const std::string& input,
                       const std::vector<std::pair<std::string, std::optional<std::string>>>& env = {},
                       std::chrono::milliseconds limit = std::chrono::seconds(60), bool hold_stdin_open = false);

// Bytes 0, 1, 2, ... of the given length.
std::vector<std::uint8_t> test_digest(std::size_t length, std::uint8_t salt = 0);

// `openssl pkeyutl -verify` with the certificate's public key over the digest:
// RSA PKCS#1 v1.5 with the SHA-256 DigestInfo, or ECDSA over the raw digest.
bool openssl_verifies(const std::filesystem::path& cert_der, bool rsa, const std::vector<std::uint8_t>& digest,
                      const std::vector<std::uint8_t>& signature);

}  // namespace dravik_test
