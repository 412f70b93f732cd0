// Tests of the check that the signed role text is the one the screen showed.
#include "audit/role_check.h"

#include <gtest/gtest.h>

#include <vector>

namespace dravik_qes_core::audit {
namespace {

TEST(RoleNameCheckTest, Cases) {
  using O = std::optional<std::string>;
  // A null code marks a row that must succeed. Success can still carry no value: ok is then
  // nullopt, meaning there is no role to write.
  struct Case {
    const char* name;
    O role;
    O shown;
    O ok;           // the result when it succeeds
    const char* code;  // the failure code otherwise
  };
  // The rows follow one rule: the role is normalised and then compared byte for byte with the
  // shown text, which is taken as it stands. So "Genel  Müdür" on both sides fails, because the
  // role becomes "Genel Müdür" while the shown text keeps its two blanks. A blank role and an
  // empty shown text both count as none.
  const std::vector<Case> cases = {
      {"neither", std::nullopt, std::nullopt, std::nullopt, nullptr},
      {"empty shown counts as none", std::nullopt, O(""), std::nullopt, nullptr},
      {"blank role, no shown", O("   "), std::nullopt, std::nullopt, nullptr},
      {"same text", O("Müdür"), O("Müdür"), O("Müdür"), nullptr},
      {"normalised equals shown", O("  Genel   Müdür "), O("Genel Müdür"), O("Genel Müdür"), nullptr},
      {"role, no shown", O("Müdür"), std::nullopt, std::nullopt, "ROL_ADI_GOSTERILMEDI"},
      {"role, empty shown", O("Müdür"), O(""), std::nullopt, "ROL_ADI_GOSTERILMEDI"},
      {"shown not normalised", O("Genel  Müdür"), O("Genel  Müdür"), std::nullopt,
       "ROL_ADI_GOSTERILMEDI"},
      {"different text", O("Müdür"), O("Mudur"), std::nullopt, "ROL_ADI_GOSTERILMEDI"},
      {"shown without role", std::nullopt, O("Müdür"), std::nullopt, "ROL_ADI_GOSTERILMEDI"},
      {"blank role, shown", O(" "), O("Müdür"), std::nullopt, "ROL_ADI_GOSTERILMEDI"},
      {"too long", O(std::string(256, 'a')), O(std::string(256, 'a')), std::nullopt,
       "ROL_ADI_COK_UZUN"},
      {"bad character", O("Müdür\u202e"), O("Müdür\u202e"), std::nullopt,
       "ROL_ADI_GECERSIZ_KARAKTER"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = role_name_check(c.role, c.shown);
    if (c.code == nullptr) {
      // The error is read only when the assertion fails, since the streamed part is not evaluated
      // otherwise.
      ASSERT_TRUE(r) << r.error().code;
      // The success value is itself an optional, so this also tells "accepted, no role" from
      // "accepted with this text".
      EXPECT_EQ(*r, c.ok);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code, c.code);
    }
  }
}

TEST(RoleNameCheckTest, MessagesAreTheTurkishTexts) {
  // Nothing was shown here, yet the length error is reported and not the mismatch: the role's own
  // faults are found before the comparison. The next call shows the same for a refused character.
  EXPECT_EQ(role_name_check(std::string(300, 'a'), std::nullopt).error().message_tr,
            "Rol adı en fazla 255 karakter olabilir.");
  EXPECT_EQ(role_name_check(std::string("a\x01"), std::nullopt).error().message_tr,
            "Rol adında desteklenmeyen karakter var. Yalnız Türkçe ve İngilizce harfler, rakamlar "
            "ve temel noktalama işaretleri kullanılabilir.");
  EXPECT_EQ(role_name_check(std::string("Müdür"), std::nullopt).error().message_tr,
            "İmzaya yazılacak rol metni ekranda gösterilenle aynı değil. Şablonu yeniden seçip "
            "tekrar deneyin.");
}

}  // namespace
}  // namespace dravik_qes_core::audit
