// The placements of a role for bulk signing: slot selection, page geometry, stored and resolved stamps.
#include <gtest/gtest.h>

#include "json/strict.h"
#include "templates/slot_placement.h"

namespace {
using namespace dravik_qes_core;
using namespace dravik_qes_core::templates;

// Builds a template from JSON fragments. Both arguments are the insides of arrays without the
// brackets, with entries joined by commas, so "" gives an empty list.
Template make(const std::string& pages, const std::string& slots) {
  auto v = json::parse_strict(R"({"id":"t","name":"T","pages":[)" + pages + R"(],"slots":[)" + slots + "]}");
  EXPECT_TRUE(v);
  auto t = template_from_json(*v);
  EXPECT_TRUE(t) << t.error();
  return *t;
}

// The id and role go into the JSON unescaped, so they must hold no quotes or backslashes. Unlike
// the arguments of make, lines is a whole array with its brackets.
std::string slot(const std::string& id, const std::string& role, int page, const std::string& lines = "[]",
                 bool legal = true) {
  return R"({"slot_id":")" + id + R"(","role_name":")" + role + R"(","page":)" + std::to_string(page) +
         R"(,"rect_fraction":[0.1,0.1,0.2,0.1],"appearance":{"text_lines":)" + lines +
         R"(,"layout":"image-left","image_ratio":40,"border":true,"show_legal_note":)" + (legal ? "true" : "false") + "}}";
}

const appearance::SignerNames kSigner{"Ali Veli", "Kök ESHS"};
const appearance::CalendarDate kDate{2026, 3, 9};

TEST(SlotPlacement, SelectsTheRoleInSlotOrderWithItsPageGeometry) {
  Template t = make(R"({"page":0,"w":595,"h":842},{"page":2,"w":842,"h":595,"rotate":90,"llx":5,"lly":6},{"page":2,"w":1,"h":1})",
                    slot("a", "Onay", 0) + "," + slot("b", "Diğer", 0) + "," + slot("c", "Onay", 2));
  auto p = appearance_from_wire(t, "Onay", kSigner, kDate);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->size(), 2u);
  EXPECT_EQ((*p)[0].page, 0u);
  // The members stand in the order rotate, llx, lly, w, h. Page 0 gives only w and h, so the first
  // three are 0.
  EXPECT_EQ((*p)[0].page_geom, (appearance::PageGeom{0, 0, 0, 595, 842}));
  EXPECT_EQ((*p)[1].page_geom, (appearance::PageGeom{90, 5, 6, 842, 595}));  // the first entry of page 2
  // The second placement comes from slots[2], because slots[1] belongs to another role and is left
  // out.
  EXPECT_EQ((*p)[1].appearance, t.slots[2].appearance);
}

TEST(SlotPlacement, LookupFailures) {
  // Slot a has its page, but slot b asks for page 3 and only 0 and 1 are described. One such slot
  // fails the whole call for the role.
  Template t = make(R"({"page":0,"w":595,"h":842},{"page":1,"w":595,"h":842})",
                    slot("a", "Onay", 0) + "," + slot("b", "Onay", 3));
  // The role must match exactly: a lower-case first letter or a trailing blank already makes it
  // unknown.
  struct Case {
    std::string role, text;
  } cases[] = {{"onay", "Bu şablonda 'onay' rolü yok"},
               {"Onay ", "Bu şablonda 'Onay ' rolü yok"},
               {"Onay", "Şablonda sayfa 3 için geometri tanımı yok"}};
  for (const auto& c : cases) {
    auto p = appearance_from_wire(t, c.role, kSigner, kDate);
    ASSERT_FALSE(p) << c.role;
    EXPECT_EQ(slot_lookup_message(p.error()), c.text);
  }
  EXPECT_EQ(slot_lookup_message(appearance_from_wire(make("", ""), "Onay", kSigner, kDate).error()),
            "Bu şablonda 'Onay' rolü yok");
}

TEST(SlotPlacement, ResolvesLinesForTheSignerAndDate) {
  // Three enabled lines go in and two come out: the date for tarih, then the signer name in place
  // of {signer_name}. The email line is left out although it is enabled.
  std::string lines = R"([{"key":"tarih","source":"from-cert","enabled":true},
    {"key":"x","source":"custom","custom_value":"{signer_name}","enabled":true},
    {"key":"email","source":"custom","custom_value":"a@b.c","enabled":true}])";
  // Both slots share the same lines and differ in role and legal note flag, so each role shows one
  // setting of the flag.
  Template t = make(R"({"page":0,"w":595,"h":842})", slot("a", "R", 0, lines, true) + "," + slot("b", "S", 0, lines, false));
  auto with_note = appearance_from_wire(t, "R", kSigner, kDate);
  ASSERT_TRUE(with_note);
  EXPECT_EQ((*with_note)[0].resolved.lines, (std::vector<std::string>{"2026-03-09", "Ali Veli"}));
  EXPECT_EQ((*with_note)[0].resolved.legal_note, appearance::kLegalNote);
  auto without = appearance_from_wire(t, "S", kSigner, kDate);
  ASSERT_TRUE(without);
  EXPECT_FALSE((*without)[0].resolved.legal_note);
}

}  // namespace
