// Bundle reading, checksum reconciliation, validation findings with their texts, and default file names.
#include <gtest/gtest.h>

#include "json/strict.h"
#include "json/record_text.h"
#include "support/temp_dir.h"
#include "templates/bundle.h"
#include "templates/bundle_validate.h"

namespace {
using namespace dravik_qes_core;
using namespace dravik_qes_core::templates;

// Page 0 and a rectangle well inside it make a slot that passes validation once id and role are
// filled. `more` must start with a comma, because it is pasted in before the closing brace.
std::string slot(const std::string& id, const std::string& role, const std::string& more = "") {
  return R"({"slot_id":")" + id + R"(","role_name":")" + role + R"(","page":0,"rect_fraction":[0.1,0.1,0.2,0.2])" +
         more + "}";
}

// A bundle text with the checksum of its records filled in.
// `more` holds members (",\"k\":v…") that are set over the base bundle.
std::string bundle_text(const std::string& slots, const std::string& more = "", bool with_checksum = true) {
  auto base = json::parse_strict(R"({"kind":"dravik.template-bundle","format_version":1,"template":{"id":"t1","name":"Onay",)"
                                 R"("pages":[{"page":0,"w":595,"h":842}],"slots":[)" + slots + "]}}");
  // The leading comma of `more` is cut off to make an object of its own. Its members then replace
  // those of the same name, so a format_version of 7 takes the place of the 1 instead of becoming
  // a duplicate key, which the reader refuses.
  auto extra = json::parse_strict("{" + (more.empty() ? std::string() : more.substr(1)) + "}");
  EXPECT_TRUE(base && extra) << slots << more;
  if (!base || !extra) return "";
  for (auto it = extra->begin(); it != extra->end(); ++it) (*base)[it.key()] = *it;
  std::string text = *json::dump_record_compact(*base);
  if (!with_checksum) return text;
  // The checksum is taken from the parsed bundle, so the text is read back once before the sum is
  // added. Overrides are already in it, so a changed member causes no mismatch by itself.
  auto b = parse_bundle(text);
  EXPECT_TRUE(b) << text;
  if (!b) return text;
  (*base)["checksum"] = bundle_checksum(*b);
  return *json::dump_record_compact(*base);
}

std::vector<std::string> codes(const std::vector<ImportFinding>& fs) {
  std::vector<std::string> out;
  for (const auto& f : fs) out.push_back(f.code);
  return out;
}

// An unreadable text fails the test here but still returns an empty list, so the caller can go on.
std::vector<ImportFinding> validate(const std::string& text) {
  auto b = parse_bundle(text);
  EXPECT_TRUE(b) << text << (b ? "" : b.error());
  return b ? template_bundle_validate(*b) : std::vector<ImportFinding>{};
}

TEST(BundleRead, SizeLimitComesBeforeParsing) {
  std::string base = bundle_text(slot("s", "r"));
  // Trailing spaces are legal JSON whitespace, so the padding reaches 5 * 1024 * 1024 bytes
  // without changing the content. A text of exactly the limit is still accepted.
  std::string exact = base + std::string(kBundleMaxBytes - base.size(), ' ');
  ASSERT_EQ(exact.size(), 5'242'880u);
  EXPECT_TRUE(parse_bundle(exact));
  std::string over = "x" + exact;  // not even JSON: refused by its size alone
  EXPECT_EQ(parse_bundle(over).error(), kBundleTooLarge);
}

TEST(BundleRead, RefusalsNameTheFault) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {R"({"id":"t","name":"N"})", "Dosya Dravik paket biçiminde değil: missing field `template`"},
      {"[]", "Dosya Dravik paket biçiminde değil: invalid type: sequence, expected struct Bundle"},
      {R"({"format_version":1.0,"template":{"id":"t","name":"N"}})",
       "Dosya Dravik paket biçiminde değil: invalid type: floating point `1.0`, expected u32"},
      {R"({"format_version":-1,"template":{"id":"t","name":"N"}})",
       "Dosya Dravik paket biçiminde değil: invalid value: integer `-1`, expected u32"},
      {R"({"template":{"id":"t","name":"N"},"assets":{"k":{"mime":"image/png"}}})",
       "Dosya Dravik paket biçiminde değil: missing field `data_base64`"},
      {R"({"template":{"id":"t","name":"N"},"persons":[3]})",
       "Dosya Dravik paket biçiminde değil: invalid type: integer `3`, expected struct Person"},
      {R"({"template":{"id":"t","name":"N"},"assets":{"k":null}})",
       "Dosya Dravik paket biçiminde değil: invalid type: null, expected struct BundleAsset"},
      {R"({"template":{"id":"t","name":"N"},"kind":"a","kind":"b"})",
       "Dosya Dravik paket biçiminde değil: duplicate field `kind`"},
      {R"({"template":)", "Dosya Dravik paket biçiminde değil: EOF while parsing a value at line 1 column 12"},
  };
  // The whole message is compared, prefix included. 1.0 is a wrong type even though its value is
  // whole, while -1 is an integer with a wrong value. In the last row the text ends after its 12
  // characters, hence column 12.
  for (const auto& c : cases) {
    auto b = parse_bundle(c.text);
    ASSERT_FALSE(b) << c.text;
    EXPECT_EQ(b.error(), c.error);
  }
}

// Roles are reported when their first repeat is met: in A, B, B, A the third slot reports B before
// the fourth reports A, and a later B adds nothing. Müdür and müdür count as different. For
// rectangles, 0.5 + 0.500000002 is outside the page but 0.5 + 0.500000001 is still accepted, so a
// tiny excess is tolerated; a width of 0 is refused.
TEST(BundleValidate, FindingsInCheckOrderWithTheirTexts) {
  // Each row gives the complete list, so an extra or misplaced finding also fails. A broken
  // structure stops at the first fault: of two incomplete slots just the first is named, and a
  // role of blanks counts as missing. In the last row the e-mail line belongs to a person and is
  // switched off, yet it is still found and counted.
  struct Case {
    std::string text;
    std::vector<std::string> messages;
  } cases[] = {
      {bundle_text(slot("s", "r"), R"(,"kind":"dravik.template")"), {"Bu bir Dravik şablon dosyası değil (tür: 'dravik.template')"}},
      {bundle_text(slot("s", "r"), R"(,"format_version":7)"),
       {"Paket daha yeni bir sürümle oluşturulmuş (v7 > v1); yine de içe aktarma denenecek"}},
      {bundle_text(slot("s", "r")), {}},
      {bundle_text(slot("s", "r"), "", false), {"Pakette bütünlük özeti yok; içerik doğrulanamadı"}},
      {bundle_text(slot("", "r") + "," + slot("x", "")), {"Paket yapısı geçersiz: '' alanında kimlik/rol adı eksik"}},
      {bundle_text(slot("a", "  ")), {"Paket yapısı geçersiz: 'a' alanında kimlik/rol adı eksik"}},
      {bundle_text(R"({"slot_id":"p","role_name":"r","page":3,"rect_fraction":[0.5,0,0.500000002,0.1],"color":"1a73e8ff"})"),
       {"'p' alanı pakette tanımlı olmayan 3. sayfayı gösteriyor", "'p' alanı sayfa sınırlarının dışına taşıyor",
        "'p' alanının rengi geçersiz: '1a73e8ff'"}},
      {bundle_text(R"({"slot_id":"ok","role_name":"r","page":0,"rect_fraction":[0.5,0,0.500000001,0.1],"color":"#1A73e8"})"), {}},
      {bundle_text(R"({"slot_id":"w","role_name":"r","page":0,"rect_fraction":[0,0,0,0.1],"color":"#1a73e"})"),
       {"'w' alanı sayfa sınırlarının dışına taşıyor", "'w' alanının rengi geçersiz: '#1a73e'"}},
      {bundle_text(slot("1", "A") + "," + slot("2", "B") + "," + slot("3", "B") + "," + slot("4", "A") + "," +
                   slot("5", "Müdür") + "," + slot("6", "müdür") + "," + slot("7", "B")),
       {"'B' rol adı şablonda birden fazla alanda kullanılıyor", "'A' rol adı şablonda birden fazla alanda kullanılıyor"}},
      {bundle_text(slot("s", "r", R"(,"appearance":{"text_lines":[{"key":"ad","source":"from-cert","custom_value":"ALİ","enabled":true}],"layout":"image-left","image_ratio":40,"border":true})"),
                   R"(,"persons":[{"role_id":"p","role_name":"P","appearance":{"text_lines":[{"key":"E-Posta","source":"custom","enabled":false}],"layout":"image-left","image_ratio":40,"border":true}}])"),
       {"1 satırda çözülmüş sertifika değeri vardı; temizlendi (şablonlar sertifika taşımaz)",
        "1 e-posta satırı kaldırıldı (görünür damgada e-posta yer almaz)"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> messages;
    for (const auto& f : validate(c.text)) messages.push_back(import_finding_message(f));
    EXPECT_EQ(messages, c.messages) << c.text;
  }
  // An empty name ends the list before any checksum finding; so does an empty id.
  auto no_name = validate(R"({"template":{"id":"t","name":" \u3000 "}})");
  // The name holds plain spaces around U+3000, and this wide space counts as blank too.
  ASSERT_EQ(codes(no_name), std::vector<std::string>{"structure_invalid"});
  EXPECT_EQ(import_finding_message(no_name[0]), "Paket yapısı geçersiz: şablon adı boş");
  auto no_id = validate(R"({"template":{"id":"","name":"N"}})");
  EXPECT_EQ(import_finding_message(no_id[0]), "Paket yapısı geçersiz: şablon kimliği (id) boş");
  // With both id and name filled, the same kind of bundle does reach the checksum check.
  EXPECT_EQ(codes(validate(R"({"template":{"id":"t","name":"N"}})")), std::vector<std::string>{"checksum_missing"});
}

TEST(BundleValidate, FindingsJsonForm) {
  auto fs = validate(bundle_text(R"({"slot_id":"p","role_name":"r","page":3,"rect_fraction":[0.1,0.1,0.1,0.1]})",
                                 R"(,"format_version":2)", false));
  // Each finding is written with its code first and then just the values it carries;
  // checksum_missing has none.
  EXPECT_EQ(serialize_template_findings(fs).dump(),
            R"([{"code":"future_format_version","found":2,"current":1},{"code":"slot_page_out_of_range","slot_id":"p","page":3},{"code":"checksum_missing"}])");
}

TEST(BundleChecksum, ChangesWithContentOnlyAndSurvivesReformatting) {
  // Unknown members sit in a slot, a person and an asset, so they go through the rewrite at each
  // of these depths. Python lays the numbers out in its own way: it writes 1.5e16 as 1.5e+16 and
  // 0.00001 as 1e-05.
  std::string text = bundle_text(slot("s", "Müdür", R"(,"zz":[1.5e16,0.00001,1,{"b":1,"a":2}])"),
                                 R"(,"persons":[{"role_id":"p","role_name":"Şef","x":1e-7}],"assets":{"k":{"mime":"image/png","data_base64":"AAAA","extra":true}})");
  EXPECT_EQ(codes(validate(text)), std::vector<std::string>{});
  // Python re-indents with its own number layout and sorted keys: still the same content.
  auto r = dravik_test::run_command({"/usr/bin/python3", "-c",
                                     "import json,sys\nv=json.loads(sys.stdin.read())\n"
                                     "sys.stdout.write(json.dumps(v,indent=4,sort_keys=True,ensure_ascii=True))"},
                                    text);
  ASSERT_EQ(r.exit_code, 0);
  // Guards the next check: with identical text it would prove nothing about reformatting.
  ASSERT_NE(r.out, text);
  EXPECT_EQ(codes(validate(r.out)), std::vector<std::string>{});
  // Outside the checksum: version, time and program version.
  auto b = *parse_bundle(text);
  std::string sum = bundle_checksum(b);
  b.exported_at = "x";
  b.app_version = "9";
  b.format_version = 4;
  EXPECT_EQ(bundle_checksum(b), sum);
  b.persons[0].role_name = "Şeg";
  EXPECT_NE(bundle_checksum(b), sum);
  std::string changed = text;
  // Ş takes two bytes in UTF-8, so the three letters are 4 bytes long. The stored checksum stays
  // as it was and no longer fits the content.
  changed.replace(changed.find("Şef"), 4, "Şeg");
  auto mismatch = validate(changed);
  ASSERT_EQ(codes(mismatch), std::vector<std::string>{"checksum_mismatch"});
  EXPECT_EQ(import_finding_message(mismatch[0]),
            "Paket içeriği dışa aktarıldıktan sonra değişmiş (bütünlük özeti uyuşmuyor)");
  // A checksum in capitals is a mismatch.
  auto v = *json::parse_strict(text);
  std::string upper = v["checksum"];
  // toupper is defined only for unsigned char values and EOF, hence the cast; digits pass through
  // unchanged.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  v["checksum"] = upper;
  EXPECT_EQ(codes(validate(v.dump())), std::vector<std::string>{"checksum_mismatch"});
}

// A run of replaced characters gives one hyphen, so a slash between two spaces becomes a single
// one, while a hyphen in the name is kept: in "a - b" the space, the hyphen and the second space
// yield three. Turkish capitals fold to small ASCII letters, but the O of Onay keeps its case.
// Blanks at the ends go, and a name with nothing left falls back to sablon.
TEST(BundleFileName, FoldsTurkishLettersAndJoinsWords) {
  struct Case {
    std::string name, file;
  } cases[] = {{"Şirket İçi Onay / Taslak", "sirket-ici-Onay-Taslak.dravik-template.json"},
               {"a - b", "a---b.dravik-template.json"},
               {"***", "sablon.dravik-template.json"},
               {"  \u3000ÇĞÖÜ çğöü_x  ", "cgou-cgou_x.dravik-template.json"},
               {"", "sablon.dravik-template.json"}};
  for (const auto& c : cases) EXPECT_EQ(bundle_file_name(c.name), c.file) << c.name;
}

}  // namespace
