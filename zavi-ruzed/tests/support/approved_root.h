// Approves a root certificate in a data folder as the user would: the PEM file in the trusted-roots folder and
// the SHA-256 of its DER form with the file's name on the approved list. The verification child loads it.
#pragma once

#include <openssl/sha.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace dravik_zozo_derez::testsupport {

inline void approve_root(const std::filesystem::path& data_dir, const std::vector<std::uint8_t>& der,
                         const std::filesystem::path& pem) {
  namespace fs = std::filesystem;
  const fs::path roots = data_dir / "trusted-roots";
  fs::create_directories(roots);
  const std::string name = pem.filename().string();
  fs::copy_file(pem, roots / name, fs::copy_options::overwrite_existing);
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(der.data(), der.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string line;
  for (std::uint8_t b : digest) {
    line.push_back(kHex[b >> 4]);
    line.push_back(kHex[b & 0x0F]);
  }
  std::ofstream(data_dir / "trusted-roots.approved", std::ios::app) << line << " " << name << "\n";
}

}  // namespace dravik_zozo_derez::testsupport
