// The template, person, role and document-link commands through the guard and the dispatcher, in a temporary HOME.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "kit/unprivileged.h"
#include "support/scratch_home.h"
#include "support/shell_rig.h"
#include "templates/ids.h"
#include "util/clock.h"

namespace {

namespace fs = std::filesystem;
using Value = dravik_qes_core::json::Value;
using dravik_zozo_derez::testsupport::read_text;
using dravik_zozo_derez::testsupport::ScratchHome;
using dravik_zozo_derez::testsupport::write_text;

// Member order matters: home is constructed before rig and destroyed after it, so the shell only
// runs while the temporary HOME exists.
struct Rig {
  ScratchHome home;
  dravik_test::ShellRig rig;
  fs::path data() const { return home.data_dir(); }
  // {"ok": bool, "value": ...}
  Value call(const std::string& cmd, const Value& args = Value::object()) {
    auto id = rig.send("main", cmd, args.dump());
    auto a = rig.host.wait_answer(id);
    EXPECT_TRUE(a) << cmd;
    return a ? *a : Value();
  }
  // For commands expected to succeed. A refusal is recorded with the full answer, and the value is
  // still returned so the test carries on.
  Value ok(const std::string& cmd, const Value& args = Value::object()) {
    Value a = call(cmd, args);
    EXPECT_EQ(a["ok"], true) << cmd << " " << a.dump();
    return a["value"];
  }
  // For commands expected to be refused; returns the error text. When the value is not a string
  // the whole answer is returned instead, so the caller's comparison prints what really came back.
  std::string fails(const std::string& cmd, const Value& args = Value::object()) {
    Value a = call(cmd, args);
    EXPECT_EQ(a["ok"], false) << cmd << " " << a.dump();
    return a["value"].is_string() ? a["value"].get<std::string>() : a.dump();
  }
};

// Maps relative paths to contents, so two equal snapshots around a series of refused commands show
// that none of them wrote, removed or changed an entry.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    out[e.path().lexically_relative(root).string()] = e.is_regular_file() ? read_text(e.path()) : "<dir>";
  }
  return out;
}

// Python's clock, as an instant independent of ours.
std::chrono::sys_time<std::chrono::nanoseconds> python_now() {
  FILE* p = ::popen("/usr/bin/python3 -c 'import time; print(time.time_ns())'", "r");
  // Zeroed so that a failed popen leaves an empty string. std::stoll then throws and the test
  // fails, instead of carrying on with a made-up time.
  char buf[64] = {};
  if (p) {
    if (!std::fgets(buf, sizeof buf, p)) buf[0] = 0;
    ::pclose(p);
  }
  return std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::nanoseconds(std::stoll(buf)));
}

TEST(TemplateCommands, SaveNewTemplateAnswersTheRecordAndWritesTheGoldenFile) {
  Rig r;
  // The empty id asks for a new record. The input leaves out several fields, sends page sizes as
  // integers, carries a certificate value, and puts the unknown fields in the order zz, aa; each
  // of these shows in the golden text below.
  Value t = Value::parse(R"({"id":"","name":"Onay","pages":[{"page":0,"w":595,"h":842}],
    "slots":[{"slot_id":"s1","role_name":"Müdür","page":0,"rect_fraction":{"x":0.1,"y":0.2,"w":0.3,"h":0.1},
      "appearance":{"text_lines":[{"key":"ad","source":"from-cert","custom_value":"ALİ VELİ","enabled":true}],
        "layout":"image-left","image_ratio":40,"border":true}}],"zz":1,"aa":"a"})");
  // The two readings bracket the save, so the recorded time can be checked against a clock other
  // than the program's own.
  auto before = python_now();
  Value answer = r.ok("template_save", Value{{"template", t}});
  auto after = python_now();
  std::string id = answer["id"];
  EXPECT_EQ(id.size(), 26u);
  EXPECT_TRUE(dravik_qes_core::templates::record_id_valid(id));
  std::string created = answer["created_at"];
  EXPECT_EQ(created, answer["updated_at"]);
  ASSERT_TRUE(created.ends_with("+03:00")) << created;
  auto instant = dravik_qes_core::util::parse_rfc3339(created);
  // Fatal because the next checks dereference the parsed instant.
  ASSERT_TRUE(instant);
  // 100 ns ticks: the recorded instant may sit up to one tick before Python's first reading.
  EXPECT_GE(*instant + std::chrono::nanoseconds(100), before);
  // No slack on this side: cutting to a tick can only move the recorded time earlier.
  EXPECT_LE(*instant, after);
  // The answer is the record as sent, value kept.
  EXPECT_EQ(answer["slots"][0]["appearance"]["text_lines"][0]["custom_value"], "ALİ VELİ");
  EXPECT_EQ(answer["name"], "Onay");
  // The file differs from the input in fixed ways: 595 becomes 595.0, absent fields such as
  // rotate, show_emblem and color get defaults, the from-cert custom_value is dropped, and unknown
  // fields come last sorted by name. There is no final newline.
  std::string golden =
      "{\n  \"schema_version\": 2,\n  \"kind\": \"dravik.template\",\n  \"id\": \"" + id +
      "\",\n  \"name\": \"Onay\",\n  \"pages\": [\n    {\n      \"page\": 0,\n      \"w\": 595.0,\n      \"h\": 842.0,\n"
      "      \"rotate\": 0,\n      \"llx\": 0.0,\n      \"lly\": 0.0\n    }\n  ],\n  \"slots\": [\n    {\n"
      "      \"slot_id\": \"s1\",\n      \"role_name\": \"Müdür\",\n      \"page\": 0,\n      \"rect_fraction\": {\n"
      "        \"x\": 0.1,\n        \"y\": 0.2,\n        \"w\": 0.3,\n        \"h\": 0.1\n      },\n      \"appearance\": {\n"
      "        \"text_lines\": [\n          {\n            \"key\": \"ad\",\n            \"source\": \"from-cert\",\n"
      "            \"enabled\": true\n          }\n        ],\n        \"layout\": \"image-left\",\n        \"image_ratio\": 40,\n"
      "        \"border\": true,\n        \"show_emblem\": true,\n        \"show_legal_note\": true\n      },\n"
      "      \"color\": \"#1a73e8\"\n    }\n  ],\n  \"created_at\": \"" + created + "\",\n  \"updated_at\": \"" + created +
      "\",\n  \"aa\": \"a\",\n  \"zz\": 1\n}";
  EXPECT_EQ(read_text(r.data() / "templates" / (id + ".json")), golden);
  // A following get answers without the certificate value.
  Value got = r.ok("template_get", Value{{"id", id}});
  // The answer to the save still had the value, but the file never did, so a later read cannot
  // return it.
  EXPECT_FALSE(got["slots"][0]["appearance"]["text_lines"][0].contains("custom_value"));
}

TEST(TemplateCommands, SaveKeepsPageValuesAndNeverChecksMeaning) {
  Rig r;
  // Page 99 does not exist, x is 1.5 and the colour is a word, yet all of it must be accepted. The
  // rectangle is given as an array here, whereas the golden test sends an object.
  Value t = Value::parse(R"({"id":"fixed","name":"N","kind":"other","schema_version":1,
    "slots":[{"slot_id":"a","role_name":"R","page":99,"rect_fraction":[1.5,0,0.1,0.1],"color":"blue"},
             {"slot_id":"b","role_name":"R","page":0,"rect_fraction":[0,0,0.1,0.1]}]})");
  Value answer = r.ok("template_save", Value{{"template", t}});
  EXPECT_EQ(answer["kind"], "other");
  // Only an empty id makes the save fill in created_at. With the id "fixed" and no created_at
  // sent, the answer holds an empty string.
  EXPECT_EQ(answer["created_at"], "");
  Value got = r.ok("template_get", Value{{"id", "fixed"}});
  // The save echoes "other", but reading the record back gives the standard kind.
  EXPECT_EQ(got["kind"], "dravik.template");
  EXPECT_EQ(got["schema_version"], 2);  // stored as 1, read back upgraded
  EXPECT_EQ(got["slots"][0]["color"], "blue");
  // A second save keeps the page's created_at and moves updated_at.
  Value again = t;
  again["created_at"] = "2020-01-01T00:00:00+03:00";
  Value second = r.ok("template_save", Value{{"template", again}});
  EXPECT_EQ(second["created_at"], "2020-01-01T00:00:00+03:00");
  // Depends on the clock moving on between the two saves, because updated_at is stamped each time.
  EXPECT_NE(second["updated_at"], answer["updated_at"]);
  // Only a name and an empty id: no pages, no slots.
  Value bare = r.ok("template_save", Value{{"template", Value{{"id", ""}, {"name", "Boş"}}}});
  EXPECT_EQ(bare["pages"], Value::array());
  // A missing required field is refused as an argument error that names both the argument and the
  // field.
  EXPECT_EQ(r.fails("template_save", Value{{"template", Value{{"id", ""}}}}),
            "invalid args `template` for command `template_save`: missing field `name`");
  EXPECT_EQ(r.fails("person_save", Value{{"person", Value{{"role_name", "x"}}}}),
            "invalid args `person` for command `person_save`: missing field `role_id`");
}

TEST(TemplateCommands, InvalidIdsLeaveTheDataFolderUnchanged) {
  Rig r;
  // Seeded records give the refused deletes something they could have damaged, so the comparison
  // of snapshots means more than empty against empty.
  r.ok("template_save", Value{{"template", Value{{"id", "keep"}, {"name", "K"}}}});
  r.ok("person_save", Value{{"person", Value{{"role_id", "p"}, {"role_name", "P"}}}});
  auto before = tree(r.data());
  // One id that is too long, one empty, a bare separator, a letter outside ASCII, and a path
  // leading out of the folder.
  for (const std::string& id : {std::string(65, 'a'), std::string(""), std::string("/"), std::string("ş"), std::string("../x")}) {
    std::string text = "geçersiz kayıt kimliği: " + id;
    EXPECT_EQ(r.fails("template_get", Value{{"id", id}}), text);
    EXPECT_EQ(r.fails("template_delete", Value{{"id", id}}), text);
    EXPECT_EQ(r.fails("person_delete", Value{{"id", id}}), text);
    // An empty id is not an error when saving: it asks for a new record, which would change the
    // folder this test compares.
    if (!id.empty()) {
      EXPECT_EQ(r.fails("template_save", Value{{"template", Value{{"id", id}, {"name", "x"}}}}), text);
      EXPECT_EQ(r.fails("person_save", Value{{"person", Value{{"role_id", id}, {"role_name", "x"}}}}), text);
    }
  }
  EXPECT_EQ(tree(r.data()), before);
  // A well-formed id with no record behind it gets a different text from a malformed one.
  EXPECT_EQ(r.fails("template_delete", Value{{"id", "none"}}), "kayıt bulunamadı: none");
  EXPECT_EQ(r.ok("template_delete", Value{{"id", "keep"}}), Value(nullptr));
  // Deleting is not silent when repeated: the second delete of the same id is refused as not
  // found.
  EXPECT_EQ(r.fails("template_delete", Value{{"id", "keep"}}), "kayıt bulunamadı: keep");
}

TEST(TemplateCommands, ListsSkipUnreadableFiles) {
  Rig r;
  EXPECT_EQ(r.ok("template_list"), Value::array());
  EXPECT_EQ(r.ok("person_list"), Value::array());
  write_text(r.data() / "templates" / "b.json", R"({"id":"b","name":"B"})");
  write_text(r.data() / "templates" / "a.json", R"({"id":"a","name":"A"})");
  // Cut off in the middle, so it cannot be parsed. The list must leave it out and still return the
  // other two.
  write_text(r.data() / "templates" / "c.json", R"({"id":"c",)");
  Value list = r.ok("template_list");
  ASSERT_EQ(list.size(), 2u);
  // b.json was written first, so the list does not follow the order of creation.
  EXPECT_EQ(list[0]["id"], "a");
  EXPECT_EQ(list[1]["id"], "b");
  // A name of 300 characters and a tab is stored without complaint. The limits on length and
  // characters belong to template_role_reason, not to saving.
  Value p = r.ok("person_save", Value{{"person", Value{{"role_id", ""}, {"role_name", std::string(300, 'x') + "\t"}}}});
  EXPECT_EQ(p["role_id"].get<std::string>().size(), 26u);
  EXPECT_EQ(r.ok("person_list").size(), 1u);
}

// Root would write despite the folder's mode, so the body runs unprivileged and hands back the
// error text and the state of the old file as one string.
TEST(TemplateCommands, ReadOnlyTemplatesFolder) {
  auto result = dravik_test::run_unprivileged([] {
    Rig r;
    r.ok("template_save", Value{{"template", Value{{"id", "ro"}, {"name", "Eski"}}}});
    fs::path file = r.data() / "templates" / "ro.json";
    std::string old = read_text(file);
    // Reading and listing still work; only creating, renaming or removing entries in the folder is
    // blocked.
    fs::permissions(r.data() / "templates", fs::perms::owner_read | fs::perms::owner_exec);
    std::string text = r.fails("template_save", Value{{"template", Value{{"id", "ro"}, {"name", "Yeni"}}}});
    fs::permissions(r.data() / "templates", fs::perms::owner_all);
    return text + "\n" + (read_text(file) == old ? "unchanged" : "changed");
  });
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "depolama G/Ç hatası: Permission denied (os error 13)\nunchanged");
}

TEST(TemplateCommands, RoleReasonTable) {
  Rig r;
  // The literal is split because a hex escape takes in every hex digit after it: written together,
  // the d of "du" would be read as part of \xBC.
  std::string combining = "M\xC3\xBC" "du" "\xCC\x88" "r";  // "Müdu" + U+0308 + "r"
  // Every role tried below except "müdür" is also on a slot, so a refusal comes from the rule
  // being tested and not from the name being absent.
  std::vector<std::string> roles = {"Müdür", "  Genel   Müdür ", "u\xCC\x88", "   ", std::string(256, 'a'),
                                    std::string(255, 'b'), "a//b", "a\tb", "€", combining};
  Value slots = Value::array();
  for (std::size_t i = 0; i < roles.size(); ++i) {
    slots.push_back(Value{{"slot_id", std::to_string(i)}, {"role_name", roles[i]}, {"page", 0},
                          {"rect_fraction", Value::array({0.1, 0.1, 0.1, 0.1})}});
  }
  r.ok("template_save", Value{{"template", Value{{"id", "t"}, {"name", "T"}, {"slots", slots}}}});
  // The value is the cleaned-up role name, null for a blank one, or the reason for refusal.
  // Cleaning trims and collapses spaces, so "  Genel   Müdür " gives "Genel Müdür", and joins u
  // with U+0308 into ü. Length is accepted at 255 and refused at 256, and "müdür" is not found
  // because case counts.
  struct Case {
    std::string role;
    bool ok;
    Value value;
  } cases[] = {
      {"Müdür", true, "Müdür"},
      {"müdür", false, "Seçilen rol şablonda bulunamadı."},
      {"  Genel   Müdür ", true, "Genel Müdür"},
      {"u\xCC\x88", true, "ü"},
      {"   ", true, Value(nullptr)},
      {std::string(256, 'a'), false, "Rol adı en fazla 255 karakter olabilir."},
      {std::string(255, 'b'), true, std::string(255, 'b')},
      {"a//b", false, "Rol adında desteklenmeyen karakter var. Yalnız Türkçe ve İngilizce harfler, rakamlar ve temel noktalama işaretleri kullanılabilir."},
      {"a\tb", false, "Rol adında desteklenmeyen karakter var. Yalnız Türkçe ve İngilizce harfler, rakamlar ve temel noktalama işaretleri kullanılabilir."},
      {"€", false, "Rol adında desteklenmeyen karakter var. Yalnız Türkçe ve İngilizce harfler, rakamlar ve temel noktalama işaretleri kullanılabilir."},
      {combining, true, "Müdür"},
  };
  // Uses call instead of ok or fails, since the expected outcome differs from row to row.
  for (const auto& c : cases) {
    Value a = r.call("template_role_reason", Value{{"templateId", "t"}, {"roleName", c.role}});
    EXPECT_EQ(a["ok"], c.ok) << c.role;
    EXPECT_EQ(a["value"], c.value) << c.role;
  }
  EXPECT_EQ(r.fails("template_role_reason", Value{{"templateId", "none"}, {"roleName", "x"}}),
            "Şablon okunamadı. Şablonu yeniden seçip tekrar deneyin.");
}

TEST(TemplateCommands, DocumentLinks) {
  Rig r;
  fs::path links = r.data() / "template-documents.json";
  EXPECT_EQ(r.fails("template_doc_link_set", Value{{"templateId", "  "}, {"path", "/x"}}), "Şablon kimliği boş olamaz");
  // The blank id is refused before anything is written, so the link file does not appear.
  EXPECT_FALSE(fs::exists(links));
  fs::path doc = r.home.path() / "belge.pdf";
  write_text(doc, "%PDF");
  EXPECT_EQ(r.ok("template_doc_link_set", Value{{"templateId", "b"}, {"path", doc.string()}}), Value(nullptr));
  // The target does not exist and is still accepted: existence is worked out on reading, not on
  // linking. Linking a after b also lets the file text below show that entries are sorted by id.
  r.ok("template_doc_link_set", Value{{"templateId", "a"}, {"path", "/yok.pdf"}, {"sha256", "ab"}});
  Value got = r.ok("template_doc_link_get", Value{{"templateId", "b"}});
  EXPECT_EQ(got["path"], doc.string());
  // An omitted hash is answered as null, but the file text below has no sha256 entry for b at all.
  EXPECT_EQ(got["sha256"], Value(nullptr));
  EXPECT_EQ(got["exists"], true);
  std::string linked = got["linked_at"];
  EXPECT_TRUE(linked.ends_with("+03:00"));
  EXPECT_EQ(read_text(links), "{\n  \"a\": {\n    \"path\": \"/yok.pdf\",\n    \"sha256\": \"ab\",\n    \"linked_at\": \"" +
                                  r.ok("template_doc_link_get", Value{{"templateId", "a"}})["linked_at"].get<std::string>() +
                                  "\"\n  },\n  \"b\": {\n    \"path\": \"" + doc.string() + "\",\n    \"linked_at\": \"" +
                                  linked + "\"\n  }\n}");
  EXPECT_EQ(r.ok("template_doc_link_get", Value{{"templateId", "a"}})["exists"], false);
  // The trailing space counts, so this id is looked up as it stands and finds nothing.
  EXPECT_EQ(r.ok("template_doc_link_get", Value{{"templateId", "b "}}), Value(nullptr));
  fs::remove(doc);
  // The link outlives its document; only the exists flag changes.
  EXPECT_EQ(r.ok("template_doc_link_get", Value{{"templateId", "b"}})["exists"], false);
  r.ok("template_doc_link_set", Value{{"templateId", "d"}, {"path", r.home.path().string()}});
  EXPECT_EQ(r.ok("template_doc_link_get", Value{{"templateId", "d"}})["exists"], false);  // a folder
  r.ok("template_doc_link_forget", Value{{"templateId", "a"}});
  EXPECT_EQ(r.ok("template_doc_link_get", Value{{"templateId", "a"}}), Value(nullptr));
  // An empty path removes the link and rewrites the file even without one.
  write_text(links, "[1,2]");
  r.ok("template_doc_link_set", Value{{"templateId", "z"}, {"path", " "}});
  // The old content was an array and not an object, so it counts as holding no links and is
  // replaced by an empty object.
  EXPECT_EQ(read_text(links), "{}");
  write_text(links, R"({"q":{"path":"/p"}})");
  // An entry without linked_at is still usable and reads as an empty string.
  EXPECT_EQ(r.ok("template_doc_link_get", Value{{"templateId", "q"}})["linked_at"], "");
  r.ok("template_doc_link_set", Value{{"templateId", "n"}, {"path", "/n"}});
  // Setting n rewrites the whole file. The older entry q has to survive that, now with its empty
  // linked_at written out.
  EXPECT_NE(read_text(links).find("\"q\": {\n    \"path\": \"/p\",\n    \"linked_at\": \"\"\n  }"), std::string::npos);
  // A repeated key makes the file unusable: no link is answered.
  write_text(links, R"({"q":{"path":"/p"},"q":{"path":"/r"}})");
  // Neither /p nor /r is chosen; the answer is the same as for an id that was never linked.
  EXPECT_EQ(r.ok("template_doc_link_get", Value{{"templateId", "q"}}), Value(nullptr));
}

}  // namespace
