// Template, person and appearance-block records: decoding rules, defaults, member order and written forms.
#include <gtest/gtest.h>

#include "json/strict.h"
#include "templates/person_record.h"
#include "templates/template_record.h"

namespace {
using namespace dravik_qes_core;
using namespace dravik_qes_core::templates;

// A text that does not parse fails the test and yields a default value, so the caller still has
// something to decode.
json::Value parse(const std::string& text) {
  auto v = json::parse_strict(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

std::expected<Template, std::string> decode(const std::string& text) { return template_from_json(parse(text)); }

// The members of a slot without braces, so that a test can append more, such as an appearance,
// before closing the object.
const std::string kSlot = R"("slot_id":"s1","role_name":"Onay","page":0,"rect_fraction":{"x":0.1,"y":0.2,"w":0.3,"h":0.1})";

TEST(TemplateRecord, MinimalRecordDefaultsAndMemberOrder) {
  // The input has name before id; the written form must follow the fixed order of the record and
  // fill in version, kind, the empty lists and the empty times.
  auto t = decode(R"({"name":"N","id":"a"})");
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->schema_version, 2u);
  EXPECT_EQ(t->kind, "dravik.template");
  EXPECT_EQ(template_to_json_compact(*t),
            R"({"schema_version":2,"kind":"dravik.template","id":"a","name":"N","pages":[],"slots":[],"created_at":"","updated_at":""})");
}

TEST(TemplateRecord, DecodingErrorsNameTheMember) {
  // 4294967296 is 2^32, one more than a u32 can hold. null is a wrong type and not the same as an
  // absent member, since absent pages decode to an empty list. A rectangle may be an array, but of
  // exactly four numbers, so both 3 and 5 are refused; a page has no array form.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"name":"N"})", "missing field `id`"},
      {R"({"id":"a"})", "missing field `name`"},
      {R"([])", "invalid type: sequence, expected struct Template"},
      {R"({"id":"a","name":"N","pages":null})", "invalid type: null, expected a sequence"},
      {R"({"id":"a","name":"N","pages":[{"page":0,"h":1}]})", "missing field `w`"},
      {R"({"id":"a","name":"N","pages":[{"page":1.0,"w":1,"h":1}]})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"id":"a","name":"N","pages":[{"page":-1,"w":1,"h":1}]})", "invalid value: integer `-1`, expected u32"},
      {R"({"id":"a","name":"N","pages":[{"page":4294967296,"w":1,"h":1}]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"id":"a","name":"N","pages":[[0,1,1]]})", "invalid type: sequence, expected struct TemplatePage"},
      {R"({"id":"a","name":"N","slots":[{"slot_id":"s","role_name":"r","page":0}]})", "missing field `rect_fraction`"},
      {R"({"id":"a","name":"N","slots":[{"slot_id":"s","role_name":"r","page":0,"rect_fraction":[0.1,0.2,0.3]}]})",
       "invalid length 3, expected struct FractionRect with 4 elements"},
      {R"({"id":"a","name":"N","slots":[{"slot_id":"s","role_name":"r","page":0,"rect_fraction":[0.1,0.2,0.3,0.1,0.5]}]})",
       "invalid length 5, expected struct FractionRect with 4 elements"},
      {R"({"id":"a","name":"N","slots":[{)" + kSlot + R"(,"appearance":null}]})",
       "invalid type: null, expected struct AppearancePolicyWire"},
      {R"({"id":"a","name":"N","slots":[{)" + kSlot + R"(,"appearance":"x"}]})",
       "invalid type: string \"x\", expected struct AppearancePolicyWire"},
      {R"({"id":"a","name":"N","kind":7})", "invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) {
    auto t = decode(c.text);
    ASSERT_FALSE(t) << c.text;
    EXPECT_EQ(t.error(), c.error) << c.text;
  }
}

TEST(TemplateRecord, DefaultsExtrasAndNumbersSurviveAWrite) {
  // Known members are written first in their fixed order, then unknown ones sorted by name: aa
  // before zz, x1 before y2. An unknown number keeps its form, so 1.0 stays 1.0, but w is a
  // floating-point field and 595 comes out as 595.0. The nulls in default_level and person_ref
  // vanish, while the empty source_ref object is kept.
  auto t = decode(R"({"zz":1,"id":"a","name":"N","source_ref":{},"default_level":null,"aa":[1.0],
    "pages":[{"page":0,"w":595,"h":841.89,"q":true}],
    "slots":[{)" + kSlot + R"(,"person_ref":null,"y2":0,"x1":0}, {"slot_id":"s2","role_name":"B","page":0,
      "rect_fraction":[0.1,0.2,0.3,0.1]}]})");
  ASSERT_TRUE(t) << t.error();
  // Both slots get the object form of the rectangle, although the second was read from an array.
  EXPECT_EQ(template_to_json_compact(*t),
            R"({"schema_version":2,"kind":"dravik.template","id":"a","name":"N","source_ref":{},)"
            R"("pages":[{"page":0,"w":595.0,"h":841.89,"rotate":0,"llx":0.0,"lly":0.0,"q":true}],)"
            R"("slots":[{"slot_id":"s1","role_name":"Onay","page":0,"rect_fraction":{"x":0.1,"y":0.2,"w":0.3,"h":0.1},)"
            R"("appearance":{"text_lines":[],"layout":"image-left","image_ratio":40,"border":true,"show_emblem":true,"show_legal_note":true},)"
            R"("color":"#1a73e8","x1":0,"y2":0},)"
            R"({"slot_id":"s2","role_name":"B","page":0,"rect_fraction":{"x":0.1,"y":0.2,"w":0.3,"h":0.1},)"
            R"("appearance":{"text_lines":[],"layout":"image-left","image_ratio":40,"border":true,"show_emblem":true,"show_legal_note":true},)"
            R"("color":"#1a73e8"}],"created_at":"","updated_at":"","aa":[1.0],"zz":1})");
  // A fifth rectangle member is dropped; a bad rectangle or page number is not checked here.
  auto odd = decode(R"({"id":"a","name":"N","slots":[{"slot_id":"s","role_name":"r","page":99,
    "rect_fraction":{"x":1.5,"y":0,"w":0,"h":0.1,"extra":1}}]})");
  ASSERT_TRUE(odd) << odd.error();
  EXPECT_EQ(odd->slots[0].rect_fraction.x, 1.5);
  EXPECT_EQ(template_to_json_compact(*odd).find("extra"), std::string::npos);
}

TEST(TemplateRecord, PrettyFormIsTwoSpacesWithoutFinalNewline) {
  auto t = decode(R"({"id":"a","name":"Ş \"q\"","pages":[{"page":0,"w":1,"h":2}]})");
  ASSERT_TRUE(t);
  // Empty lists stay as [] on one line, quotes inside the name are escaped again and Ş is written
  // as it is.
  EXPECT_EQ(template_to_json_pretty(*t),
            "{\n  \"schema_version\": 2,\n  \"kind\": \"dravik.template\",\n  \"id\": \"a\",\n  \"name\": \"Ş \\\"q\\\"\",\n"
            "  \"pages\": [\n    {\n      \"page\": 0,\n      \"w\": 1.0,\n      \"h\": 2.0,\n      \"rotate\": 0,\n"
            "      \"llx\": 0.0,\n      \"lly\": 0.0\n    }\n  ],\n  \"slots\": [],\n  \"created_at\": \"\",\n"
            "  \"updated_at\": \"\"\n}");
}

TEST(AppearanceBlock, ReadingRulesAndTheWrittenForm) {
  // Wraps the given members in the appearance of a single slot, so the cases vary only the block
  // and read the result from slots[0].
  auto block = [](const std::string& members) {
    return decode(R"({"id":"a","name":"N","slots":[{)" + kSlot + R"(,"appearance":{)" + members + "}}]}");
  };
  const std::string base = R"("text_lines":[],"layout":"image-left","image_ratio":40,"border":true)";
  struct FontCase {
    // font_size_pt is held to 6..16, so 4 becomes 6 and 20 becomes 16. The font_pt rows fit a
    // quarter of the value, cut to a whole number and held to the same range: 50 gives 12.5 and so
    // 12, 20 gives 5 and so 6, 100 gives 25 and so 16. With both present font_size_pt wins: 11,
    // not the 15 that 60 would give. null leaves the size unset.
    std::string extra;
    std::optional<int> size;
  } fonts[] = {{R"(,"font_size_pt":4)", 6},  {R"(,"font_size_pt":20)", 16}, {R"(,"font_size_pt":12)", 12},
               {R"(,"font_pt":50)", 12},      {R"(,"font_pt":20)", 6},       {R"(,"font_pt":100)", 16},
               {R"(,"font_pt":40)", 10},      {R"(,"font_pt":60,"font_size_pt":11)", 11},
               {R"(,"font_size_pt":null)", std::nullopt}};
  for (const auto& f : fonts) {
    auto t = block(base + f.extra);
    ASSERT_TRUE(t) << f.extra << t.error();
    const auto& a = t->slots[0].appearance;
    EXPECT_EQ(a.font_size_pt ? std::optional<int>(*a.font_size_pt) : std::nullopt, f.size) << f.extra;
    // font_pt is only read: a size taken from it is not written back under that name. The text
    // font_size_pt does not contain the searched name, so it cannot cause a false hit.
    EXPECT_EQ(template_to_json_compact(*t).find("font_pt"), std::string::npos);
  }
  // Clamping does not rescue these values: 12.0 is refused for its form although it is whole, and
  // -1 and 300 are refused whereas 20 is clamped.
  for (const char* bad : {R"(,"font_size_pt":12.5)", R"(,"font_size_pt":12.0)", R"(,"font_size_pt":-1)",
                          R"(,"font_size_pt":300)"}) {
    EXPECT_FALSE(block(base + bad)) << bad;
  }
  // Each row drops a different one of the four required members.
  for (const char* missing : {R"("layout":"image-left","image_ratio":40,"border":true)",
                              R"("text_lines":[],"image_ratio":40,"border":true)",
                              R"("text_lines":[],"layout":"image-left","border":true)",
                              R"("text_lines":[],"layout":"image-left","image_ratio":40)"}) {
    EXPECT_FALSE(block(missing)) << missing;
  }
  // Layout names match exactly, capitals included, and an unknown layout or line source is an
  // error rather than a fallback to a default.
  EXPECT_FALSE(block(R"("text_lines":[],"layout":"left","image_ratio":40,"border":true)"));
  EXPECT_FALSE(block(R"("text_lines":[],"layout":"Image-left","image_ratio":40,"border":true)"));
  EXPECT_FALSE(block(R"("text_lines":[{"key":"k","source":"cert","enabled":true}],"layout":"image-left","image_ratio":40,"border":true)"));
  auto line_null = decode(R"({"id":"a","name":"N","slots":[{)" + kSlot +
                          R"(,"appearance":{"text_lines":[null],"layout":"image-left","image_ratio":40,"border":true}}]})");
  // A null entry in the list refuses the whole record; it is not skipped.
  ASSERT_FALSE(line_null);
  EXPECT_EQ(line_null.error(), "invalid type: null, expected struct TextLine");
  // Equal to the default block; unknown members and a null value are dropped on writing.
  auto same = block(base + R"(,"zz":1)");
  ASSERT_TRUE(same);
  // Unlike slots and templates, the block does not keep unknown members, so zz leaves no trace and
  // the comparison holds.
  EXPECT_EQ(same->slots[0].appearance, appearance::default_appearance_wire());
  // Lines follow the same rule: q goes, and so do the null custom_value and the null title. The
  // two show_ members, absent here, are written as true.
  auto lines = block(R"("text_lines":[{"key":"k","source":"custom","custom_value":null,"enabled":true,"q":2}],"layout":"image-top","image_ratio":40,"border":false,"title":null)");
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(appearance::appearance_wire_to_json(lines->slots[0].appearance).dump(),
            R"({"text_lines":[{"key":"k","source":"custom","enabled":true}],"layout":"image-top","image_ratio":40,"border":false,"show_emblem":true,"show_legal_note":true})");
}

TEST(PersonRecord, DefaultsOrderAndErrors) {
  // Persons keep unknown members as templates do, sorted after the known ones, so alpha comes
  // before zeta although it was read last.
  auto p = person_from_json(parse(R"({"zeta":1,"role_name":"Müdür","role_id":"p1","alpha":{"b":2}})"));
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(person_to_json_compact(*p),
            R"({"schema_version":2,"kind":"dravik.person","role_id":"p1","role_name":"Müdür",)"
            R"("appearance":{"text_lines":[],"layout":"image-left","image_ratio":40,"border":true,"show_emblem":true,"show_legal_note":true},)"
            R"("default_color":"#1a73e8","created_at":"","updated_at":"","alpha":{"b":2},"zeta":1})");
  // An empty object reports role_id, so this member is missed before role_name. schema_version may
  // be left out, but 2.5 is refused rather than rounded.
  struct Case {
    std::string text, error;
  } cases[] = {{R"({"role_name":"x"})", "missing field `role_id`"},
               {R"({})", "missing field `role_id`"},
               {R"({"role_id":"x"})", "missing field `role_name`"},
               {R"("x")", "invalid type: string \"x\", expected struct Person"},
               {R"({"role_id":"x","role_name":5})", "invalid type: integer `5`, expected a string"},
               {R"({"role_id":"x","role_name":"y","schema_version":2.5})", "invalid type: floating point `2.5`, expected u32"}};
  for (const auto& c : cases) {
    auto r = person_from_json(parse(c.text));
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error);
  }
}

}  // namespace
