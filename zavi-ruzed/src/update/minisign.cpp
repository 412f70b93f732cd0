/*
 * Reads minisign public keys and signatures and checks a package, in memory or on disk, against
 * them. Both inputs are whole minisign files wrapped once more in Base64; parsing unwraps them
 * into fixed-size fields. Verification picks the message, the raw data or its BLAKE2b-512 digest,
 * from the signature's prehashed flag. It then checks the key id, the package signature and the
 * signature over the trusted comment, in that order, and the first failure ends it with an error
 * text.
 */
#include "update/minisign.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cstring>
#include <memory>

#include "util/base64.h"

namespace dravik_zozo_derez::update {
namespace {

// The lines are views into text, which must outlive them. A final line break adds no empty line:
// "a\nb\n" gives 2 lines, but "a\n\n" gives "a" and an empty one, which matters to the exact line
// counts in the parsers.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::expected<std::string, std::string> decode_text(std::string_view base64_file, std::string_view what) {
  auto raw = dravik_qes_core::util::base64_decode(base64_file);
  if (!raw) return std::unexpected("updater: the " + std::string(what) + " is not valid Base64");
  return std::string(raw->begin(), raw->end());
}

// sig must point to 64 bytes. A key OpenSSL refuses and a failed allocation also count as not
// verified.
bool ed25519_verify(const std::array<std::uint8_t, 32>& key, const std::uint8_t* sig, const std::uint8_t* msg,
                    std::size_t len) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // No digest is named because Ed25519 hashes internally; it also takes the message in one call,
  // not in pieces.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Compared with 1 because OpenSSL can also return negative values for errors, which would pass
  // as true.
  return EVP_DigestVerify(ctx.get(), sig, 64, msg, len) == 1;
}

}  // namespace

// Checks the comment without needing the package; success says nothing about the package's bytes.
std::expected<void, std::string> check_trusted_comment(const MinisignKey& key, const MinisignSignature& sig) {
  if (sig.key_id != key.key_id) return std::unexpected("updater: the package was signed with another key");
  // The second signature covers the 64 bytes of the first followed by the comment, so a comment
  // cannot be moved over from another signature.
  std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global += sig.trusted_comment;
  if (!ed25519_verify(key.public_key, sig.global_signature.data(),
                      reinterpret_cast<const std::uint8_t*>(global.data()), global.size())) {
    return std::unexpected("updater: the trusted comment signature does not verify");
  }
  return {};
}

// Does no verification itself: the result is worth only as much as an earlier
// check_trusted_comment. For "timestamp:1 version:1.2.3" the first token does not match and the
// second gives "1.2.3". The first match wins; a bare "version:" is skipped.
std::optional<std::string> trusted_comment_version(const MinisignSignature& sig) {
  constexpr std::string_view kField = "version:";
  std::string_view rest(sig.trusted_comment);
  while (!rest.empty()) {
    const auto end = rest.find_first_of(" \t");
    const std::string_view token = rest.substr(0, end);
    if (token.starts_with(kField) && token.size() > kField.size()) return std::string(token.substr(kField.size()));
    // Needed before the removal below: npos + 1 wraps to 0, so nothing would be removed and the
    // loop would not end.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::nullopt;
}

namespace {

std::expected<void, std::string> check_signature(const MinisignKey& key, const MinisignSignature& sig,
                                                 const std::uint8_t* msg, std::size_t len) {
  // Gives a clearer error for a foreign key; the proof is the signature check that follows.
  if (sig.key_id != key.key_id) return std::unexpected("updater: the package was signed with another key");
  if (!ed25519_verify(key.public_key, sig.signature.data(), msg, len)) {
    return std::unexpected("updater: the package signature does not verify");
  }
  return check_trusted_comment(key, sig);
}

}  // namespace

std::expected<MinisignKey, std::string> parse_public_key(std::string_view base64_file) {
  auto text = decode_text(base64_file, "public key");
  if (!text) return std::unexpected(text.error());
  auto lines = lines_of(*text);
  if (lines.size() != 2 || !lines[0].starts_with("untrusted comment: ")) {
    return std::unexpected("updater: the public key is not a minisign public-key file");
  }
  auto raw = dravik_qes_core::util::base64_decode(lines[1]);
  // 42 bytes: the 2 letters "Ed", an 8-byte key id and the 32-byte key, hence the offsets 2 and 10
  // below.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return std::unexpected("updater: the public key is not an Ed25519 minisign key");
  }
  MinisignKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.public_key.data(), raw->data() + 10, 32);
  return key;
}

std::expected<MinisignSignature, std::string> parse_signature(std::string_view base64_file) {
  auto text = decode_text(base64_file, "signature");
  if (!text) return std::unexpected(text.error());
  auto lines = lines_of(*text);
  constexpr std::string_view kTrusted = "trusted comment: ";
  // Exactly four lines: untrusted comment, package signature, trusted comment, signature over that
  // comment.
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment: ") || !lines[2].starts_with(kTrusted)) {
    return std::unexpected("updater: the signature is not a minisign signature file");
  }
  auto raw = dravik_qes_core::util::base64_decode(lines[1]);
  // 74 bytes: 2 letters, the 8-byte key id and the 64-byte signature. "Ed" signs the data itself,
  // "ED" its BLAKE2b-512 digest.
  if (!raw || raw->size() != 74 || (*raw)[0] != 'E' || ((*raw)[1] != 'd' && (*raw)[1] != 'D')) {
    return std::unexpected("updater: the signature is not an Ed25519 minisign signature");
  }
  auto global = dravik_qes_core::util::base64_decode(lines[3]);
  if (!global || global->size() != 64) return std::unexpected("updater: the signature's trusted comment is damaged");
  MinisignSignature sig;
  sig.prehashed = (*raw)[1] == 'D';
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  // The prefix is cut off because the second signature covers only the text after it.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

std::expected<void, std::string> verify_bytes(const MinisignKey& key, const MinisignSignature& sig,
                                              std::string_view data) {
  if (!sig.prehashed) {
    return check_signature(key, sig, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  }
  std::uint8_t digest[64];
  unsigned int len = 0;
  // The signed message is then the 64 raw digest bytes, not their hex form.
  if (EVP_Digest(data.data(), data.size(), digest, &len, EVP_blake2b512(), nullptr) != 1 || len != 64) {
    return std::unexpected("updater: BLAKE2b is not available");
  }
  return check_signature(key, sig, digest, sizeof digest);
}

std::expected<void, std::string> verify_file(const MinisignKey& key, const MinisignSignature& sig,
                                             const std::filesystem::path& path) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected("updater: the downloaded package cannot be read");
  struct stat st{};
  // Asks the open descriptor, not the path, so the test applies to the very file that is read.
  // Directories, pipes and devices are refused.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected("updater: the downloaded package cannot be read");
  }
  // Starts out as success, so each branch below must assign it.
  std::expected<void, std::string> result;
  if (sig.prehashed) {
    // Streams through the digest in 64 KiB pieces.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1) {
      ::close(fd);
      return std::unexpected("updater: BLAKE2b is not available");
    }
    std::vector<char> buf(64 * 1024);
    for (;;) {
      ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n < 0) {
        ::close(fd);
        return std::unexpected("updater: the downloaded package cannot be read");
      }
      if (n == 0) break;
      EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
    }
    std::uint8_t digest[64];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &len);
    result = check_signature(key, sig, digest, sizeof digest);
  } else if (st.st_size == 0) {
    result = check_signature(key, sig, reinterpret_cast<const std::uint8_t*>(""), 0);
  } else {
    // Plain Ed25519 needs the whole message at once: map the file instead of copying it.
    void* map = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) {
      ::close(fd);
      return std::unexpected("updater: the downloaded package cannot be read");
    }
    // The check reads straight from the mapping, so it must finish before the munmap.
    result = check_signature(key, sig, static_cast<const std::uint8_t*>(map), static_cast<std::size_t>(st.st_size));
    ::munmap(map, static_cast<std::size_t>(st.st_size));
  }
  ::close(fd);
  return result;
}

}  // namespace dravik_zozo_derez::update
