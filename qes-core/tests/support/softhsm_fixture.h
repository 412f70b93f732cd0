// Test tokens: a SoftHSM2 configuration per test with keys and certificates made at test time,
// copies of the fault-injecting module, and running the command-line tools with a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace dravik_test {

inline constexpr const char* kSoftHsmModule = "/usr/lib/softhsm/libsofthsm2.so";

struct ToolResult {
  int exit_code = -1;  // -1 when it did not exit normally
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Runs argv (no shell) with extra environment entries; kills it after `timeout`.
ToolResult run_tool(const std::vector<std::string>& argv,
                    const std::vector<std::pair<std::string, std::string>>& extra_env = {},
                    std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Runs a tool that must succeed; throws std::runtime_error with its output otherwise.
std::string run_tool_checked(const std::vector<std::string>& argv,
                             const std::vector<std::pair<std::string, std::string>>& extra_env = {});

enum class TestKeyKind { Rsa2048, P256, P384, P521 };

struct TestCertificate {
  std::string id_hex;
  std::filesystem::path der_path;
  std::filesystem::path key_path;  // PKCS#8 PEM
  std::vector<std::uint8_t> der;
};

// A private SoftHSM2 installation for one test: its own configuration and
// token folder, with SOFTHSM2_CONF pointing at it for as long as it lives.
class SoftHsmFixture {
 public:
  SoftHsmFixture();
  ~SoftHsmFixture();
  SoftHsmFixture(const SoftHsmFixture&) = delete;
  SoftHsmFixture& operator=(const SoftHsmFixture&) = delete;

  const std::filesystem::path& dir() const { return dir_->path(); }
  const std::filesystem::path& conf() const { return conf_; }
  static std::string user_pin() { return "1234"; }

  // Initialises a token with this label in the next free slot.
  void init_token(const std::string& label);

  // Makes a key pair of the kind and a self-signed certificate (subject in
  // OpenSSL's "/C=TR/CN=..." form, UTF-8 allowed), and writes the certificate
  // and, when asked, the private key to the token under CKA_ID `id_hex`.
  TestCertificate add_certificate(const std::string& token_label, TestKeyKind kind, const std::string& id_hex,
                                  const std::string& subject, bool import_key = true);

  // Writes a DER certificate object; `id_hex` may be empty for none.
  void write_certificate(const std::string& token_label, const std::filesystem::path& der,
                         const std::string& id_hex, const std::string& object_label);

  // A copy of the SoftHSM2 library under a fresh name: a separate instance when
  // loaded in this process, which reads this fixture's configuration.
  std::filesystem::path module_copy();

 private:
  std::unique_ptr<TempDir> dir_;
  std::filesystem::path conf_;
  std::unique_ptr<ScopedEnv> env_;
  int copies_ = 0;
  int keys_ = 0;
};

// Makes a self-signed certificate without a token (for fault-module objects).
TestCertificate make_certificate(const std::filesystem::path& dir, TestKeyKind kind, const std::string& subject,
                                 const std::string& name);

// The fault-injecting test module as built, and a private copy of it with its
// configuration (see fault_pkcs11.cpp for the lines). Points FAULT_P11_CONFIG
// at the new configuration (left set afterwards: only the fault module reads
// it, at the first call of each copy).
std::filesystem::path fault_module_built();

struct FaultModule {
  std::filesystem::path path;
  std::filesystem::path config;
};
FaultModule make_fault_module(const std::filesystem::path& dir, const std::string& config_text);

// Calls the exported counters of a loaded fault module copy.
unsigned long fault_calls(const std::filesystem::path& module, const char* function);
std::string fault_init_log(const std::filesystem::path& module);
unsigned long fault_open_sessions(const std::filesystem::path& module);
unsigned long fault_active_searches(const std::filesystem::path& module);

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);

}  // namespace dravik_test
