// Canonical sinks: string and OpenSSL EVP digests.
#include "verify/c14n/canonical_sink.h"

#include <new>
#include <stdexcept>

namespace dravik_qes_core::verify::c14n {

namespace {

constexpr std::size_t kBlock = 16384;

// Maps the kind to OpenSSL's shared digest description, which the caller does not free.
const EVP_MD* md_of(DigestKind kind) {
  switch (kind) {
    case DigestKind::Sha256:
      return EVP_sha256();
    case DigestKind::Sha384:
      return EVP_sha384();
    case DigestKind::Sha512:
      return EVP_sha512();
  }
  // Reached only by a value outside the enumerators; digest_size falls back to 64 bytes in the
  // same case, so the two must stay in step.
  return EVP_sha512();
}

}  // namespace

// Encodes one code point as one to four UTF-8 bytes, choosing the form by range, and hands them to
// the virtual append. U+20AC, for example, takes the three-byte branch and becomes E2 82 AC.
void CanonicalSink::append_char(char32_t c) {
  char buf[4];
  std::size_t n = 0;
  if (c < 0x80) {
    buf[n++] = static_cast<char>(c);
  } else if (c < 0x800) {
    buf[n++] = static_cast<char>(0xC0 | (c >> 6));
    buf[n++] = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    buf[n++] = static_cast<char>(0xE0 | (c >> 12));
    buf[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    buf[n++] = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    buf[n++] = static_cast<char>(0xF0 | (c >> 18));
    buf[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    buf[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    buf[n++] = static_cast<char>(0x80 | (c & 0x3F));
  }
  append(std::string_view(buf, n));
}

std::size_t digest_size(DigestKind kind) {
  switch (kind) {
    case DigestKind::Sha256:
      return 32;
    case DigestKind::Sha384:
      return 48;
    case DigestKind::Sha512:
      return 64;
  }
  return 64;
}

DigestSink::DigestSink(DigestKind kind) : ctx_(EVP_MD_CTX_new()), kind_(kind) {
  if (!ctx_) throw std::bad_alloc();
  if (EVP_DigestInit_ex(ctx_.get(), md_of(kind), nullptr) != 1) throw std::runtime_error("c14n: digest init failed");
  pending_.reserve(kBlock);
}

void DigestSink::append(std::string_view text) {
  if (pending_.size() + text.size() <= kBlock) {
    pending_.append(text);
    return;
  }
  // Buffered bytes came first, so they must reach the digest before this text. With 16000 pending
  // and 500 arriving the sum passes 16384: the 16000 are hashed and the 500 start a new buffer. A
  // text of 16384 bytes or more skips the buffer.
  flush();
  if (text.size() >= kBlock) {
    EVP_DigestUpdate(ctx_.get(), text.data(), text.size());
  } else {
    pending_.append(text);
  }
}

DigestSink DigestSink::clone() const {
  DigestSink copy(kind_);
  if (EVP_MD_CTX_copy_ex(copy.ctx_.get(), ctx_.get()) != 1) throw std::runtime_error("c14n: digest copy failed");
  // Bytes still in pending_ are not part of the copied context, so without this the clone would
  // miss the tail of the shared prefix.
  copy.pending_ = pending_;
  return copy;
}

void DigestSink::flush() {
  if (!pending_.empty()) EVP_DigestUpdate(ctx_.get(), pending_.data(), pending_.size());
  pending_.clear();
}

std::vector<std::uint8_t> DigestSink::finish() {
  flush();
  std::vector<std::uint8_t> out(digest_size(kind_));
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_.get(), out.data(), &len);
  out.resize(len);
  return out;
}

std::vector<std::uint8_t> digest_of(DigestKind kind, std::span<const std::uint8_t> bytes) {
  DigestSink sink(kind);
  sink.update(bytes);
  return sink.finish();
}

}  // namespace dravik_qes_core::verify::c14n
