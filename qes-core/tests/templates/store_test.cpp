// The template store over real folders: listing, loading with upgrade, saving, deleting, images and error texts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kit/log_capture.h"
#include "kit/unprivileged.h"
#include "support/temp_dir.h"
#include "templates/ids.h"
#include "templates/store.h"

namespace {
using namespace dravik_qes_core::templates;
namespace fs = std::filesystem;
using dravik_test::read_file;

// Writes a file, creating its folders.
void write_file(const fs::path& path, const std::string& bytes) {
  // Opening a file for writing creates no folders, so the parents must exist first.
  fs::create_directories(path.parent_path());
  dravik_test::write_file(path, bytes);
}

// Every file below a folder with its bytes, to show that nothing changed.
std::map<std::string, std::string> tree(const fs::path& root) {
  // The map sorts by relative path, so two snapshots compare equal whatever order the folder
  // iteration gives. Folders are entered too, so a new empty folder also shows as a change.
  std::map<std::string, std::string> out;
  // The iterator throws on a missing root, so that case gives an empty map.
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    out[e.path().lexically_relative(root).string()] = e.is_regular_file() ? read_file(e.path()) : "<dir>";
  }
  return out;
}

// Gives a minimal record: record("b") is {"id":"b","name":"T b"}. Text in more follows the name
// directly, so it has to begin with a comma.
std::string record(const std::string& id, const std::string& more = "") {
  return R"({"id":")" + id + R"(","name":"T )" + id + R"(")" + more + "}";
}

TEST(TemplateStore, ListingKeepsOnlyRecordFilesInNameOrder) {
  dravik_test::TempDir dir;
  fs::path folder = dir / "templates";
  // The folder has not been created yet: a missing folder is an empty list, not an error.
  auto none = list_templates(folder);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // Written in reverse name order, so that the sorted result cannot come from the order of
  // creation alone.
  write_file(folder / "b.json", record("b"));
  write_file(folder / "a.json", record("a"));
  write_file(folder / "notes.txt", record("n"));
  // The ending is compared with its case, so x.JSON is left out, as are the hidden file, the text
  // file and the folder named y.json. The link c.json leads to a regular file and stays.
  write_file(folder / "x.JSON", record("x"));
  write_file(folder / ".hidden.json", record("h"));
  fs::create_directories(folder / "y.json");
  fs::create_symlink(folder / "a.json", folder / "c.json");
  auto files = list_json_files(folder);
  ASSERT_TRUE(files);
  std::vector<std::string> names;
  for (const auto& f : *files) names.push_back(f.filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"a.json", "b.json", "c.json"}));
}

TEST(TemplateStore, UnreadableFilesAreSkippedWithOneWarningEach) {
  dravik_test::TempDir dir;
  fs::path folder = dir / "templates";
  write_file(folder / "1.json", record("one"));
  // Files 2 to 5 each fail in their own way: broken JSON, a foreign kind, a missing id and a
  // repeated name. Files 1 and 6 stand around them, so the listing must go on after a failure.
  write_file(folder / "2.json", "{broken");
  write_file(folder / "3.json", R"({"kind":"dravik.person","id":"p","name":"P"})");
  write_file(folder / "4.json", R"({"name":"no id"})");
  write_file(folder / "5.json", R"({"id":"d","name":"a","name":"b"})");
  write_file(folder / "6.json", record("six"));
  std::string log = dravik_test::capture_log("dravik_qes_core::templates::store=warn", [&] {
    // A wrong list ends the process at once with code 3, without destructors or exit handlers.
    auto list = list_templates(folder);
    if (!list || list->size() != 2 || (*list)[0].id != "one" || (*list)[1].id != "six") std::_Exit(3);
  });
  // Counts the warnings by searching on from one character after the last hit, so each one is
  // counted once.
  std::size_t count = 0;
  for (std::size_t at = log.find("skipping unreadable template file"); at != std::string::npos;
       at = log.find("skipping unreadable template file", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 4u) << log;
  EXPECT_NE(log.find("duplicate field `name`"), std::string::npos) << log;
  auto list = list_templates(folder);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
}

TEST(TemplateStore, LoadErrorsCarryTheirTexts) {
  dravik_test::TempDir dir;
  fs::path folder = dir / "templates";
  write_file(folder / "p.json", R"({"kind":"dravik.person","id":"p","name":"P"})");
  write_file(folder / "bad.json", "[1,");
  // The first five ids break the id rules and are refused as such. The last three are well formed
  // and fail later: no file, the wrong kind, or broken JSON.
  struct Case {
    std::string id, text;
  } cases[] = {
      {std::string(65, 'a'), "geçersiz kayıt kimliği: " + std::string(65, 'a')},
      {"", "geçersiz kayıt kimliği: "},
      {"/", "geçersiz kayıt kimliği: /"},
      {"ş", "geçersiz kayıt kimliği: ş"},
      {"../x", "geçersiz kayıt kimliği: ../x"},
      {"missing", "kayıt bulunamadı: missing"},
      {"p", "beklenen kayıt türü 'dravik.template', bulunan 'dravik.person'"},
      {"bad", "kayıt JSON olarak çözümlenemedi: EOF while parsing a value at line 1 column 3"},
  };
  // Taken after the two files are written and compared after the loop, so a refused load, save or
  // delete must leave no trace on disk.
  auto before = tree(dir.path());
  for (const auto& c : cases) {
    auto t = load_template(folder, c.id);
    ASSERT_FALSE(t) << c.id;
    EXPECT_EQ(store_error_message(t.error()), c.text);
    Template rec;
    rec.id = c.id;
    rec.name = "x";
    // Only malformed ids go to save and delete. With a valid id such as "p" the calls could really
    // write or remove a file, and the snapshot would no longer match.
    if (!record_id_valid(c.id)) {
      EXPECT_EQ(store_error_message(save_template(folder, rec).error()), c.text);
      EXPECT_EQ(store_error_message(delete_record(folder, c.id).error()), c.text);
    }
  }
  EXPECT_EQ(tree(dir.path()), before);
  EXPECT_EQ(store_error_message(delete_record(folder, "missing").error()), "kayıt bulunamadı: missing");
  // Written only after the snapshot was compared. The fields are those of a person, so it is the
  // kind alone that makes the load fail.
  write_file(dir / "persons" / "t.json", R"({"kind":"dravik.template","role_id":"t","role_name":"T"})");
  EXPECT_EQ(store_error_message(load_person(dir / "persons", "t").error()),
            "beklenen kayıt türü 'dravik.person', bulunan 'dravik.template'");
}

TEST(TemplateStore, UpgradeOfOlderRecords) {
  dravik_test::TempDir dir;
  fs::path folder = dir / "templates";
  // Overwrites the same u.json on each call and loads it. Both arguments are pasted behind another
  // member, so they are empty or begin with a comma.
  auto stored = [&](const std::string& version, const std::string& font) {
    write_file(folder / "u.json",
               R"({"id":"u","name":"U")" + version + R"(,"slots":[{"slot_id":"s","role_name":"r","page":0,)"
               R"("rect_fraction":[0,0,0.5,0.5],"appearance":{"text_lines":[],"layout":"image-left","image_ratio":40,"border":true)" +
                   font + "}}]}");
    return load_template(folder, "u");
  };
  // The expected sizes fit a quarter of font_pt, cut to a whole number and held between 6 and 16:
  // 40 gives 10, 20 gives 5 and so 6, 100 gives 25 and so 16, 50 gives 12. In old records 12.5 and
  // 300 leave the size unset without failing the load. A font_size_pt already present wins, as 9
  // does over 50. A missing, zero, negative or 1.0 version counts as old and ends as 2.
  struct Case {
    std::string version, font;
    std::optional<int> size;
    std::uint32_t schema;
  } cases[] = {
      {R"(,"schema_version":1)", R"(,"font_pt":40)", 10, 2},  {"", R"(,"font_pt":20)", 6, 2},
      {R"(,"schema_version":0)", R"(,"font_pt":100)", 16, 2}, {R"(,"schema_version":1)", R"(,"font_pt":12.5)", std::nullopt, 2},
      {R"(,"schema_version":1)", R"(,"font_pt":300)", std::nullopt, 2},
      {R"(,"schema_version":-1)", R"(,"font_pt":50)", 12, 2},
      {R"(,"schema_version":1.0)", R"(,"font_pt":50,"font_size_pt":9)", 9, 2},
      {R"(,"schema_version":3)", R"(,"font_pt":50)", 12, 3},  // not upgraded: the reader folds it
  };
  for (const auto& c : cases) {
    auto t = stored(c.version, c.font);
    ASSERT_TRUE(t) << c.version << c.font << store_error_message(t.error());
    const auto& size = t->slots[0].appearance.font_size_pt;
    // Converted to an optional int to match the table. An unset size must stay unset and not turn
    // into a number.
    EXPECT_EQ(size ? std::optional<int>(*size) : std::nullopt, c.size) << c.version << c.font;
    EXPECT_EQ(t->schema_version, c.schema) << c.version;
  }
  auto big = stored(R"(,"schema_version":3)", R"(,"font_pt":300)");
  EXPECT_FALSE(big);  // a version above 2 is read as it stands, and 300 is no u8
}

TEST(TemplateStore, SavingWritesKindDropsCertValuesAndReplacesAtomically) {
  dravik_test::TempDir dir;
  // Neither "new" nor "templates" exists yet, so the save has to create both levels.
  fs::path folder = dir / "new" / "templates";
  write_file(dir / "plain.json", R"({"id":"k","name":"K","slots":[{"slot_id":"s","role_name":"r","page":0,"rect_fraction":[0,0,1,1],)"
                                 R"("appearance":{"text_lines":[{"key":"ad","source":"from-cert","custom_value":"ALİ","enabled":true},)"
                                 R"({"key":"not","source":"custom","custom_value":"kalır","enabled":true}],"layout":"image-left","image_ratio":40,"border":true}}]})");
  auto plain = read_template_file(dir / "plain.json");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->kind, "dravik.template");
  // The kind in memory is not what gets written: the saved file must still say dravik.template.
  plain->kind = "something.else";
  ASSERT_TRUE(save_template(folder, *plain));
  std::string text = read_file(folder / "k.json");
  EXPECT_TRUE(text.ends_with("}"));
  EXPECT_NE(text.find("\"kind\": \"dravik.template\""), std::string::npos);
  // The value of the from-cert line must not reach the disk, while the text of the custom line is
  // kept.
  EXPECT_EQ(text.find("ALİ"), std::string::npos);
  EXPECT_NE(text.find("kalır"), std::string::npos);
  // A file that still holds a certificate value is read without it.
  write_file(folder / "k.json", read_file(dir / "plain.json"));
  auto loaded = load_template(folder, "k");
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->slots[0].appearance.text_lines[0].custom_value);
  EXPECT_EQ(loaded->slots[0].appearance.text_lines[1].custom_value, "kalır");
  ASSERT_TRUE(delete_record(folder, "k"));
  EXPECT_FALSE(fs::exists(folder / "k.json"));
}

TEST(TemplateStore, ReadOnlyFolderAnswersTheSystemTextAndKeepsTheOldFile) {
  // Root is not bound by the permission bits of a folder, so the save would succeed there. The
  // folder is made inside the callback, and the outcome comes back as one string.
  auto result = dravik_test::run_unprivileged([] {
    dravik_test::TempDir dir;
    fs::path folder = dir / "templates";
    write_file(folder / "r.json", record("r"));
    std::string old = read_file(folder / "r.json");
    // Read and search rights remain, so r.json can still be opened, but no entry can be created,
    // replaced or removed in the folder.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    Template t;
    t.id = "r";
    t.name = "new";
    auto saved = save_template(folder, t);
    // The rights come back before dir goes out of scope, as the folder's content cannot be deleted
    // without them.
    fs::permissions(folder, fs::perms::owner_all);
    std::string text = saved ? std::string("saved") : store_error_message(saved.error());
    return text + "\n" + (read_file(folder / "r.json") == old ? "unchanged" : "changed");
  });
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "depolama G/Ç hatası: Permission denied (os error 13)\nunchanged");
}

TEST(TemplateStore, PersonsRoundTripWithExtrasInNameOrder) {
  dravik_test::TempDir dir;
  fs::path folder = dir / "persons";
  // The extras zz and aa stand out of name order, and colour, version and text lines are missing,
  // so the load has to fill in defaults.
  write_file(folder / "p1.json", R"({"zz":1,"role_id":"p1","role_name":"Müdür","aa":2})");
  auto p = load_person(folder, "p1");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->default_color, "#1a73e8");
  EXPECT_EQ(p->schema_version, 2u);
  ASSERT_TRUE(save_person(folder, *p));
  std::string text = read_file(folder / "p1.json");
  // Unknown members survive the round trip. They follow the known ones and are sorted by name, so
  // aa now comes before zz.
  EXPECT_LT(text.find("\"updated_at\""), text.find("\"aa\""));
  EXPECT_LT(text.find("\"aa\""), text.find("\"zz\""));
  EXPECT_NE(text.find("\"text_lines\": []"), std::string::npos);
  Person bad;
  // A blank is not allowed in an id, and a person is checked by its role_id.
  bad.role_id = "a b";
  EXPECT_EQ(store_error_message(save_person(folder, bad).error()), "geçersiz kayıt kimliği: a b");
}

TEST(TemplateStore, Assets) {
  dravik_test::TempDir dir;
  // A missing image is a success that holds nothing, even when the assets folder itself does not
  // exist. Only a malformed id, as in the last check, is an error.
  auto none = read_asset(dir / "assets", "nope");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  write_file(dir / "assets" / "img.png", "bytes");
  // The id is given without an ending and finds img.png. The two stars unwrap the result and then
  // the optional inside it.
  EXPECT_EQ(**read_asset(dir / "assets", "img"), "bytes");
  EXPECT_EQ(store_error_message(read_asset(dir / "assets", "../img").error()), "geçersiz kayıt kimliği: ../img");
}

}  // namespace
