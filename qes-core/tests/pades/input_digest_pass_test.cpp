// The prepare's digests taken on threads of their own: the same states as one digest over the bytes, whatever
// the length against the pass's chunks and whatever the content digest. (A pass given up early, when a prepare
// is refused before it needs its digests, is met by the refusal tests of the prepare.)
#include <gtest/gtest.h>

#include <string>

#include <openssl/evp.h>

#include "pades/input_digest_pass.h"
#include "util/hex.h"

namespace {

using dravik_qes_core::pades::finish_digest_after;
using dravik_qes_core::pades::InputDigestPass;

std::string one_shot(const EVP_MD* md, std::string_view bytes) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &len, md, nullptr);
  return dravik_qes_core::util::hex_lower(std::string_view(reinterpret_cast<const char*>(d), len));
}

std::string finished(const EVP_MD_CTX* state) {
  auto d = finish_digest_after(state);
  return d ? dravik_qes_core::util::hex_lower(std::string_view(reinterpret_cast<const char*>(d->data()), d->size()))
           : std::string("none");
}

TEST(InputDigestPass, GivesTheStatesOfOneDigestOverTheBytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const std::size_t lengths[] = {0, 1, kMiB - 1, kMiB, kMiB + 1, 3 * kMiB + 5};
  struct Content {
    const char* what;
    const EVP_MD* md;
  };
  const Content contents[] = {{"SHA-256 key", EVP_sha256()}, {"SHA-384 key", EVP_sha384()},
                              {"SHA-512 key", EVP_sha512()}, {"no content digest", nullptr}};
  std::string bytes(3 * kMiB + 5, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
  for (const std::size_t len : lengths) {
    const std::string_view part = std::string_view(bytes).substr(0, len);
    for (const Content& c : contents) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(len) + " bytes");
      InputDigestPass pass(part, c.md);
      InputDigestPass::States states = pass.finish();
      ASSERT_TRUE(states.sha256);
      EXPECT_EQ(finished(states.sha256.get()), one_shot(EVP_sha256(), part));
      // A content digest that is SHA-256 is the SHA-256 state itself; another runs beside it.
      if (c.md == nullptr || EVP_MD_get_type(c.md) == NID_sha256) {
        EXPECT_FALSE(states.content);
      } else {
        ASSERT_TRUE(states.content);
        EXPECT_EQ(finished(states.content.get()), one_shot(c.md, part));
      }
    }
  }
}

}  // namespace
