#include "pkcs11/token_text.h"

#include <gtest/gtest.h>

#include <string>

namespace dravik_qes_core::pkcs11 {
namespace {

std::string clean(const std::string& field) {
  return clean_token_text(reinterpret_cast<const unsigned char*>(field.data()), field.size());
}

TEST(CleanTokenText, Table) {
  const std::string label_with_padding = std::string("My Token") + std::string(10, ' ') + std::string(14, '\0');
  const std::string sixty_four(64, 'x');
  struct Case {
    std::string field;
    std::string expected;
  };
  const Case cases[] = {
      {std::string(32, ' '), ""},
      {label_with_padding, "My Token"},
      {std::string("AB\xFF" "CD") + std::string(27, ' '), "AB\xEF\xBF\xBD" "CD"},  // U+FFFD for the bad byte
      {sixty_four, sixty_four},
      {std::string(70, 'y'), std::string(64, 'y')},
      {std::string(63, 'z') + " tail", std::string(63, 'z')},  // the cut leaves a trailing blank, removed again
      {"\tA\x01" "B\x7F" "C\n", "ABC"},
      {"  Kart\xC2\x85  ", "Kart"},  // U+0085 is a control character
      {"\xE3\x80\x80Kart\xC2\xA0", "Kart"},  // ideographic space and no-break space are white space
      {std::string("A\0B", 3), "AB"},
      {"Çağrı İmza", "Çağrı İmza"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean(c.field), c.expected);
  EXPECT_EQ(clean_token_text(nullptr, 0), "");
}

TEST(CleanTokenText, CountsCharactersNotBytes) {
  std::string field;
  for (int i = 0; i < 70; ++i) field += "ş";
  std::string expected;
  for (int i = 0; i < 64; ++i) expected += "ş";
  EXPECT_EQ(clean(field), expected);
}

}  // namespace
}  // namespace dravik_qes_core::pkcs11
