/*
 * Copies OpenSSL digest contexts so that one hashed prefix can be continued several times. Each
 * helper works on a duplicate, which leaves the state it was given unfinished and reusable.
 */
#include "pades/input_digests.h"

#include <openssl/evp.h>

namespace dravik_qes_core::pades {

void MdCtxFree::operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }

std::shared_ptr<const EVP_MD_CTX> keep_digest_state(const EVP_MD_CTX* running) {
  MdCtxPtr copy = resume_digest_state(running);
  if (!copy) return nullptr;
  return std::shared_ptr<const EVP_MD_CTX>(copy.release(), MdCtxFree{});
}

MdCtxPtr resume_digest_state(const EVP_MD_CTX* kept) {
  if (kept == nullptr) return nullptr;
  MdCtxPtr copy(EVP_MD_CTX_new());
  if (!copy || EVP_MD_CTX_copy_ex(copy.get(), kept) != 1) return nullptr;
  return copy;
}

std::optional<Bytes> finish_digest_after(const EVP_MD_CTX* kept, std::string_view bytes) {
  MdCtxPtr ctx = resume_digest_state(kept);
  if (!ctx || EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1) return std::nullopt;
  // Sized for the largest digest, then cut to the real length: SHA-256 shrinks it from 64 bytes to
  // 32.
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1) return std::nullopt;
  out.resize(len);
  return out;
}

}  // namespace dravik_qes_core::pades
