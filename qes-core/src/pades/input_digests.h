// The digest states that the pass over a file's first bytes leaves behind, so that a later step over a file
// that starts with the same bytes (the post-sign check of the signed file) goes on from there instead of
// reading them again.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <openssl/types.h>

#include "pades/types.h"

namespace dravik_qes_core::pades {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const;
};
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

struct InputDigests {
  std::uint64_t len = 0;                      // how many bytes both states have taken in
  std::shared_ptr<const EVP_MD_CTX> sha256;   // SHA-256 over them, not finished
  std::shared_ptr<const EVP_MD_CTX> content;  // the content digest when it is not SHA-256 (else empty)

  // Whether these states stand for the first `n` bytes of a file.
  bool covers(std::uint64_t n) const { return sha256 != nullptr && len == n; }
};

// A kept copy of a running state; the running one can go on being fed. Null when the copy fails.
std::shared_ptr<const EVP_MD_CTX> keep_digest_state(const EVP_MD_CTX* running);

// A fresh running copy of a kept state, to be fed and finished by the caller; null when the copy fails.
MdCtxPtr resume_digest_state(const EVP_MD_CTX* kept);

// Feeds `bytes` into a copy of the kept state and finishes it; nothing when a step fails.
std::optional<Bytes> finish_digest_after(const EVP_MD_CTX* kept, std::string_view bytes = {});

}  // namespace dravik_qes_core::pades
