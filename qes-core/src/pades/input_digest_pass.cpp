#include "pades/input_digest_pass.h"

#include <system_error>

#include <openssl/evp.h>

namespace dravik_qes_core::pades {

namespace {

// Small enough that a stop is seen soon, large enough that the loop costs nothing beside the digest.
constexpr std::size_t kChunk = std::size_t{1} << 20;

}  // namespace

InputDigestPass::InputDigestPass(std::string_view bytes, const EVP_MD* content) : bytes_(bytes) {
  sha256_.md = EVP_sha256();
  if (content != nullptr && EVP_MD_get_type(content) != NID_sha256) content_.md = content;
  start(sha256_);
  if (content_.md != nullptr) start(content_);
}

InputDigestPass::~InputDigestPass() {
  stop_.store(true, std::memory_order_relaxed);
  // The jthreads join as the members go.
}

void InputDigestPass::start(Digest& d) {
  try {
    d.thread = std::jthread([this, &d] { run(d); });
  } catch (const std::system_error&) {
    // No thread to be had: finish() takes the digest on the calling thread, as one stream after the other reads.
  }
}

void InputDigestPass::run(Digest& d) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), d.md, nullptr) != 1) return;
  for (std::size_t at = 0; at < bytes_.size(); at += kChunk) {
    if (stop_.load(std::memory_order_relaxed)) return;
    const std::string_view chunk = bytes_.substr(at, kChunk);
    if (EVP_DigestUpdate(ctx.get(), chunk.data(), chunk.size()) != 1) return;
  }
  d.state = std::move(ctx);
}

InputDigestPass::States InputDigestPass::finish() {
  for (Digest* d : {&sha256_, &content_}) {
    if (d->md == nullptr) continue;
    if (d->thread.joinable()) {
      d->thread.join();
    } else {
      run(*d);
    }
  }
  States out;
  const bool ok = sha256_.state && (content_.md == nullptr || content_.state);
  if (!ok) return out;
  out.sha256 = std::move(sha256_.state);
  out.content = std::move(content_.state);
  return out;
}

}  // namespace dravik_qes_core::pades
