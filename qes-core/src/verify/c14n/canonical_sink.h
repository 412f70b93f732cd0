// Where canonical XML goes: a growable string or a running SHA-2 digest over the UTF-8 bytes.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dravik_qes_core::verify::c14n {

class CanonicalSink {
 public:
  virtual ~CanonicalSink() = default;
  void append_char(char32_t c);
  virtual void append(std::string_view text) = 0;
};

class StringSink final : public CanonicalSink {
 public:
  void append(std::string_view text) override { text_.append(text); }
  std::string& text() { return text_; }

 private:
  std::string text_;
};

enum class DigestKind : std::uint8_t { Sha256 = 0, Sha384 = 1, Sha512 = 2 };

std::size_t digest_size(DigestKind kind);

// Bytes are gathered into a small buffer and fed to OpenSSL in blocks, so many short appends stay cheap.
class DigestSink final : public CanonicalSink {
 public:
  explicit DigestSink(DigestKind kind);
  void append(std::string_view text) override;
  void update(std::span<const std::uint8_t> bytes) {
    append(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  // The digest of everything appended; the sink is spent afterwards.
  std::vector<std::uint8_t> finish();
  // A second sink that has seen the same bytes, so a shared prefix is digested once.
  DigestSink clone() const;

 private:
  void flush();
  struct CtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, CtxFree> ctx_;
  DigestKind kind_;
  std::string pending_;
};

// One-call digest of bytes.
std::vector<std::uint8_t> digest_of(DigestKind kind, std::span<const std::uint8_t> bytes);

}  // namespace dravik_qes_core::verify::c14n
