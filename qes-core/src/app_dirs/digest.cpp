/*
 * Computes SHA-256 by three routes: one call for bytes in memory, Sha256Stream for text that
 * arrives in pieces, and a read loop for open descriptors. file_sha256_hex only opens and closes
 * the file around that loop. Each route ends in util::hex_lower, so a digest is 64 characters. The
 * algorithm object fetched for the one-call route is the only state shared between calls.
 */
#include "app_dirs/digest.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <new>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "util/hex.h"

namespace dravik_qes_core::app_dirs {

namespace {

// Fetched once: OpenSSL 3 looks the implementation up again for every one-shot SHA256() call, which costs more
// than hashing a certificate.
const EVP_MD* sha256_md() {
  // The static is initialised once, even with several threads. A failed fetch is kept as null too,
  // and sha256_hex then uses SHA256() on each call.
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

}  // namespace

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  std::uint8_t md[SHA256_DIGEST_LENGTH];
  const EVP_MD* fetched = sha256_md();
  if (fetched == nullptr || EVP_Digest(bytes.data(), bytes.size(), md, nullptr, fetched, nullptr) != 1) {
    SHA256(bytes.data(), bytes.size(), md);
  }
  return util::hex_lower(std::span<const std::uint8_t>(md, sizeof md));
}

std::string sha256_hex(std::string_view bytes) {
  return sha256_hex(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Defined here so that the header needs no OpenSSL types; the destructor is therefore also defined
// in this file, where State is complete.
struct Sha256Stream::State {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

// SHA-256 is always present in the OpenSSL this links against; a context that
// cannot be made is an allocation failure, as anywhere else.
Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {
  if (!state_->ctx || EVP_DigestInit_ex(state_->ctx.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(std::string_view bytes) { EVP_DigestUpdate(state_->ctx.get(), bytes.data(), bytes.size()); }

std::string Sha256Stream::hex() {
  std::uint8_t md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(state_->ctx.get(), md, &len);
  return util::hex_lower(std::span<const std::uint8_t>(md, len));
}

std::expected<std::string, util::IoError> fd_sha256_hex(int fd) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return std::unexpected(util::IoError{util::IoErrorKind::Other, 0, "digest: sha256 unavailable"});
  }
  std::uint8_t buf[8192];
  for (;;) {
    // Reading moves the descriptor's offset, so a caller that wants the bytes again must seek
    // back. A regular file of 20000 bytes typically arrives as 8192, 8192 and 3616, then 0 ends
    // the loop.
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // An interrupted read has consumed nothing, so repeating it neither skips nor doubles bytes.
      if (errno == EINTR) continue;
      return std::unexpected(util::IoError::from_errno(errno, "digest: read"));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf, static_cast<std::size_t>(n));
  }
  std::uint8_t md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  return util::hex_lower(std::span<const std::uint8_t>(md, len));
}

std::expected<std::string, util::IoError> file_sha256_hex(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(util::IoError::from_errno(errno, path, "digest: open"));
  // Any read error is already stored in result, so the close cannot overwrite its errno.
  auto result = fd_sha256_hex(fd);
  ::close(fd);
  return result;
}

}  // namespace dravik_qes_core::app_dirs
