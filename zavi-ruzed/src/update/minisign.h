// Minisign public keys and signatures (Ed25519, plain or over a BLAKE2b-512
// digest) as update packages are signed, and their verification.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravik_zozo_derez::update {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers BLAKE2b-512 of the data
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The setting's form: Base64 of the whole public-key file (comment line, key line).
std::expected<MinisignKey, std::string> parse_public_key(std::string_view base64_file);
// Base64 of the whole signature file (four lines).
std::expected<MinisignSignature, std::string> parse_signature(std::string_view base64_file);

// Checks the signature over the signature and the trusted comment (the file's bytes are not needed).
std::expected<void, std::string> check_trusted_comment(const MinisignKey& key, const MinisignSignature& sig);

// The version named in the trusted comment: "version:<text>", one of its tokens separated by blanks or tabs.
// Only what check_trusted_comment (or verify_file) accepted is the signer's word.
std::optional<std::string> trusted_comment_version(const MinisignSignature& sig);

// Checks the signature of the file's bytes and the trusted comment; the error
// text (English) names what failed.
std::expected<void, std::string> verify_file(const MinisignKey& key, const MinisignSignature& sig,
                                             const std::filesystem::path& path);
std::expected<void, std::string> verify_bytes(const MinisignKey& key, const MinisignSignature& sig,
                                              std::string_view data);

}  // namespace dravik_zozo_derez::update
