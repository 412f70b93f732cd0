// Exporting a template bundle through a scripted save dialog in one HOME and importing it into another.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "app_dirs/data_dir.h"
#include "app_dirs/digest.h"
#include "appearance/logo_store.h"
#include "kit/unprivileged.h"
#include "support/scratch_home.h"
#include "support/shell_rig.h"
#include "util/base64.h"

namespace {

namespace fs = std::filesystem;
using Value = dravik_qes_core::json::Value;
using dravik_zozo_derez::testsupport::read_text;
using dravik_zozo_derez::testsupport::ScratchHome;
using dravik_zozo_derez::testsupport::write_text;

// Sends the command as window "main" and waits for the answer carrying the same id. A missing
// answer is recorded as a failure without stopping the test, and the caller gets a default Value
// to compare against.
Value call(dravik_test::ShellRig& rig, const std::string& cmd, const Value& args) {
  auto id = rig.send("main", cmd, args.dump());
  auto a = rig.host.wait_answer(id);
  EXPECT_TRUE(a) << cmd;
  return a ? *a : Value();
}

// The encoder takes unsigned bytes, so the string's storage is viewed as such. The length comes
// from size(), so embedded zero bytes would be encoded too.
std::string b64(const std::string& bytes) {
  return dravik_qes_core::util::base64_encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The explicit length 8 takes exactly the PNG signature, and plain text follows, 29 bytes in all.
// No real picture is needed because the tests compare bytes and hashes and never decode pixels.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "image bytes of a logo";

// Snapshots a folder as relative path to content, with directories marked "<dir>". Comparing two
// snapshots shows any entry added, removed or altered, but not a file rewritten with the same
// bytes. A missing root gives an empty map.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    out[e.path().lexically_relative(root).string()] = e.is_regular_file() ? read_text(e.path()) : "<dir>";
  }
  return out;
}

// Returns only what the command prints on standard output. The exit status is dropped and a failed
// popen gives an empty string, so a broken command shows up as a mismatch. The final newline is
// kept, which is why callers append "\n" to the expected text.
std::string shell(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

Value appearance_with(const std::string& image_ref) {
  return Value{{"text_lines", Value::array()}, {"layout", "image-left"}, {"image_ref", image_ref},
               {"image_ratio", 40},           {"border", true}};
}

// What has to outlive HOME A: the bundle text, the logo reference as the store returned it, and
// the SHA-256 hex of the image bytes, under which the bundle files the image.
struct Exported {
  std::string text;
  std::string logo_path;
  std::string key;
};

// In HOME A: a logo stored by the signing screen on a slot and on the person,
// two slots naming one person, a missing person and a missing image.
Exported export_in_a(const fs::path& out_dir) {
  dravik_test::ShellRig rig;
  // Takes no argument, so the caller's ScratchHome must already be in place for this to be HOME
  // A's data folder.
  auto data = dravik_qes_core::app_dirs::data_dir();
  auto logo = dravik_qes_core::appearance::store_signature_logo_in(data, b64(kPng));
  EXPECT_TRUE(logo);
  Exported e;
  e.logo_path = *logo;
  e.key = dravik_qes_core::app_dirs::sha256_hex(kPng);
  Value person{{"role_id", "p1"}, {"role_name", "Müdür"}, {"appearance", appearance_with(e.logo_path)}};
  EXPECT_EQ(call(rig, "person_save", Value{{"person", person}})["ok"], true);
  // An empty image leaves the appearance out altogether, so such a slot carries no image reference
  // at all.
  auto slot = [](const std::string& id, const std::string& person_ref, const std::string& image) {
    Value s{{"slot_id", id}, {"role_name", "R" + id}, {"page", 0}, {"rect_fraction", Value::array({0.1, 0.1, 0.2, 0.1})},
            {"person_ref", person_ref}};
    if (!image.empty()) s["appearance"] = appearance_with(image);
    return s;
  };
  // Slots 1 and 2 share p1, and slot 1 shares its logo with the person, so the bundle should hold
  // one person and one asset. Slot 3 names an absent person and image, and slot 4 an id with a
  // path in it; neither may make the export fail.
  Value t{{"id", "t1"},
          {"name", "Şirket İçi Onay / Taslak"},
          {"pages", Value::array({Value{{"page", 0}, {"w", 595}, {"h", 842}}})},
          {"slots", Value::array({slot("1", "p1", e.logo_path), slot("2", "p1", ""), slot("3", "yok", "missingimage"),
                                  slot("4", "../bad", "")})}};
  EXPECT_EQ(call(rig, "template_save", Value{{"template", t}})["ok"], true);

  // The scripted dialog hands out this path, so it has to be set before the export command is
  // sent.
  rig.host.save_answer = (out_dir / "paket.json").string();
  Value a = call(rig, "template_export_to_path", Value{{"templateId", "t1"}});
  EXPECT_EQ(a["ok"], true) << a.dump();
  EXPECT_EQ(a["value"], *rig.host.save_answer);
  EXPECT_EQ(rig.host.save_dialogs.size(), 1u);
  const auto& dialog = rig.host.save_dialogs.at(0);
  EXPECT_EQ(dialog.parent, "main");
  // Here Ş becomes s and İçi becomes ici, the run " / " shrinks to a single hyphen, and the
  // capitals of Onay and Taslak stay.
  EXPECT_EQ(dialog.options.suggested_name, "sirket-ici-Onay-Taslak.dravik-template.json");
  EXPECT_EQ(dialog.options.filters.at(0).name, "Dravik Şablon Paketi");
  EXPECT_EQ(dialog.options.filters.at(0).patterns, std::vector<std::string>{"*.json"});
  e.text = read_text(out_dir / "paket.json");

  // A cancelled dialog answers null and writes nothing.
  rig.host.save_answer.reset();
  a = call(rig, "template_export_to_path", Value{{"templateId", "t1"}});
  EXPECT_EQ(a["value"], Value(nullptr));
  // The one entry is paket.json from the first export, so the cancelled one left neither a second
  // file nor a temporary one.
  EXPECT_EQ(tree(out_dir).size(), 1u);
  EXPECT_EQ(call(rig, "template_export_to_path", Value{{"templateId", "nope"}})["value"], "kayıt bulunamadı: nope");
  return e;
}

TEST(TemplateBundle, ExportInOneHomeImportInAnother) {
  ScratchHome outer;
  // The bundle goes under the outer home because HOME A ends before the import starts.
  fs::path out_dir = outer.path() / "out";
  fs::create_directories(out_dir);
  Exported e;
  {
    // The inner block ends HOME A before HOME B is created, so the two homes are never active
    // together and the bundle text in `e` is what the import works from.
    ScratchHome a;
    e = export_in_a(out_dir);
  }
  Value bundle = Value::parse(e.text);
  EXPECT_EQ(bundle["kind"], "dravik.template-bundle");
  EXPECT_EQ(bundle["format_version"], 1);
  // Fatal, unlike the checks around it, because the next line indexes the first person.
  ASSERT_EQ(bundle["persons"].size(), 1u);
  EXPECT_EQ(bundle["persons"][0]["role_id"], "p1");
  ASSERT_EQ(bundle["assets"].size(), 1u);
  ASSERT_TRUE(bundle["assets"].contains(e.key));
  EXPECT_FALSE(e.text.ends_with("\n"));
  // Python recomputes the checksum; the image decodes to bytes hashing to its key.
  write_text(out_dir / "b64", bundle["assets"][e.key]["data_base64"].get<std::string>());
  // Decodes and hashes with command-line tools, so the check does not lean on the program's own
  // base64 or SHA-256. A SHA-256 digest is 64 hex digits, and cut drops the file name column after
  // them.
  EXPECT_EQ(shell("base64 -d '" + (out_dir / "b64").string() + "' | sha256sum | cut -c1-64"), e.key + "\n");
  // The checksum covers assets, persons and template only, as compact JSON with sorted keys and
  // unescaped UTF-8. Changing the spacing, key order or escaping of the hashed form would break
  // this equality, while kind and format_version lie outside it.
  EXPECT_EQ(shell("/usr/bin/python3 -c \"import json,hashlib,sys\nb=json.load(open(sys.argv[1]))\n"
                  "c={'assets':b['assets'],'persons':b['persons'],'template':b['template']}\n"
                  "print('sha256:'+hashlib.sha256(json.dumps(c,sort_keys=True,separators=(',',':'),ensure_ascii=False)"
                  ".encode()).hexdigest())\" '" + (out_dir / "paket.json").string() + "'"),
            bundle["checksum"].get<std::string>() + "\n");

  ScratchHome b;
  dravik_test::ShellRig rig;
  fs::path data = b.data_dir();
  auto inspect = call(rig, "template_import_inspect", Value{{"bundleJson", e.text}});
  // Comparing the dumped text pins the order of the fields as well as their values. The collision
  // is null because HOME B holds no t1 yet.
  EXPECT_EQ(inspect["value"].dump(),
            R"({"template_name":"Şirket İçi Onay / Taslak","template_collision":null,"checksum_mismatch":false,"blocking":false,)"
            R"("messages":["Şablonla birlikte gelen kişiler: Müdür"],"findings":[{"code":"persons_included","names":"Müdür"}]})");
  auto import = [&](const std::string& text, const std::string& resolution, bool allow = false) {
    return call(rig, "template_import_bundle",
                Value{{"bundleJson", text}, {"resolution", resolution}, {"allowChecksumMismatch", allow}});
  };
  // "skip" still imports here: the resolution matters only when a different template with the same
  // id is already stored.
  Value first = import(e.text, "skip");
  EXPECT_EQ(first["value"].dump(),
            R"({"template_decision":"imported-new","imported_template_id":"t1","persons_added":1,"persons_skipped_identical":0,)"
            R"("persons_kept_existing":0,"assets_written":1,"assets_deduped":0,"findings":[{"code":"persons_included","names":"Müdür"}],)"
            R"("messages":["Şablonla birlikte gelen kişiler: Müdür"]})");
  // Imported images are stored as the key plus ".png", and the stored bytes must hash back to that
  // name.
  EXPECT_EQ(shell("sha256sum '" + (data / "assets" / (e.key + ".png")).string() + "' | cut -c1-64"), e.key + "\n");
  Value stored = call(rig, "template_get", Value{{"id", "t1"}})["value"];
  std::string ref = stored["slots"][0]["appearance"]["image_ref"];
  EXPECT_EQ(ref, e.logo_path);  // kept as stored
  // The reference is still the path recorded in HOME A, yet loading it against HOME B's data
  // folder must give the image.
  EXPECT_EQ(dravik_qes_core::appearance::load_logo_png_in(data, ref), kPng);
  // An absolute path outside the image store gives no result, so a reference taken from a bundle
  // cannot be used to read other files.
  EXPECT_EQ(dravik_qes_core::appearance::load_logo_png_in(data, "/etc/passwd"), std::nullopt);

  Value second = import(e.text, "overwrite");
  // Identical content is recognised before the resolution applies, so even "overwrite" reports a
  // skip. The person and the image are likewise counted as already present, and nothing is
  // written.
  EXPECT_EQ(second["value"]["template_decision"], "skipped-identical");
  EXPECT_EQ(second["value"]["persons_skipped_identical"], 1);
  EXPECT_EQ(second["value"]["assets_deduped"], 1);
  EXPECT_EQ(second["value"]["assets_written"], 0);

  // The stored template changes: skip writes nothing, copy-safe adds a copy, overwrite replaces.
  stored["updated_at"] = "2020-01-01T00:00:00+03:00";
  ASSERT_EQ(call(rig, "template_save", Value{{"template", stored}})["ok"], true);
  // The test touched nothing but updated_at before saving, so a differing timestamp alone is
  // enough to count as a collision.
  EXPECT_EQ(call(rig, "template_import_inspect", Value{{"bundleJson", e.text}})["value"]["template_collision"], "different");
  // Used twice: to show that "skip" leaves the whole data folder as it was, and that the later
  // copy leaves t1.json untouched.
  auto before = tree(data);
  Value skipped = import(e.text, "skip");
  EXPECT_EQ(skipped["value"]["template_decision"], "skipped");
  EXPECT_EQ(skipped["value"]["imported_template_id"], Value(nullptr));
  EXPECT_EQ(tree(data), before);
  Value copy = import(e.text, "copy-safe");
  EXPECT_EQ(copy["value"]["template_decision"], "imported-as-copy");
  std::string copy_id = copy["value"]["imported_template_id"];
  // The copy gets a new id of 26 characters instead of one derived from t1.
  EXPECT_EQ(copy_id.size(), 26u);
  Value copied = call(rig, "template_get", Value{{"id", copy_id}})["value"];
  EXPECT_EQ(copied["name"], "Şirket İçi Onay / Taslak (içe aktarıldı)");
  EXPECT_EQ(copied["created_at"], bundle["template"]["created_at"]);
  EXPECT_EQ(tree(data).at("templates/t1.json"), before.at("templates/t1.json"));
  EXPECT_EQ(import(e.text, "overwrite")["value"]["template_decision"], "overwritten");
  // Overwriting restores the bundle's own updated_at, whereas template_save stamps the current
  // time.
  EXPECT_EQ(call(rig, "template_get", Value{{"id", "t1"}})["value"]["updated_at"], bundle["template"]["updated_at"]);

  // A changed bundle: refused with the checksum text unless allowed.
  std::string changed = e.text;
  // Offsets and sizes here are in bytes: "Müdür" takes 7 because each ü is two bytes in UTF-8. The
  // edit leaves valid JSON with the old checksum, which is exactly the mismatch wanted.
  changed.replace(changed.find("Müdür"), std::string("Müdür").size(), "Müdir");
  EXPECT_EQ(import(changed, "overwrite")["value"],
            "Paket içeriği dışa aktarıldıktan sonra değişmiş (bütünlük özeti uyuşmuyor)");
  Value allowed = import(changed, "overwrite", true);
  EXPECT_EQ(allowed["value"]["findings"][0]["code"], "checksum_mismatch");
  // The bundle's p1 is now called Müdir and differs from the stored p1, yet the stored person
  // wins. "overwrite" covers the template, not persons.
  EXPECT_EQ(allowed["value"]["persons_kept_existing"], 1);
  EXPECT_EQ(call(rig, "template_import_inspect", Value{{"bundleJson", changed}})["value"]["checksum_mismatch"], true);
  // An unknown resolution is refused before the body runs.
  EXPECT_EQ(import(e.text, "merge")["value"],
            "invalid args `resolution` for command `template_import_bundle`: unknown variant `merge`, expected one of "
            "`copy-safe`, `overwrite`, `skip`");

  // A damaged image file of the key's name is replaced.
  write_text(data / "assets" / (e.key + ".png"), "damaged");
  // The earlier import counted this image as deduped; with damaged bytes under the same name it
  // must be written again, so the name alone does not decide.
  Value repaired = import(e.text, "overwrite");
  EXPECT_EQ(repaired["value"]["assets_written"], 1);
  EXPECT_EQ(read_text(data / "assets" / (e.key + ".png")), kPng);
}

// A bundle brings only the persons its template's slots name, at most 64, and says which in the preview and the
// result; persons it merely carries stay out of the store.
TEST(TemplateBundle, OnlyNamedPersonsAreImportedAndListed) {
  ScratchHome home;
  dravik_test::ShellRig rig;
  fs::path data = home.data_dir();
  auto slot = [](int n, const std::string& person) {
    return Value{{"slot_id", std::to_string(n)}, {"role_name", "R" + std::to_string(n)}, {"page", 0},
                 {"rect_fraction", Value::array({0.1, 0.1, 0.2, 0.1})}, {"person_ref", person}};
  };
  auto person = [](const std::string& id, const std::string& name) {
    return Value{{"role_id", id}, {"role_name", name}};
  };
  Value t{{"id", "t20"}, {"name", "N"}, {"pages", Value::array({Value{{"page", 0}, {"w", 595}, {"h", 842}}})},
          {"slots", Value::array({slot(1, "mudur"), slot(2, "yok")})}};
  // Slot 2 names "yok", which the bundle does not carry. Only mudur can come in, and the expected
  // messages say nothing about the gap.
  Value persons = Value::array({person("mudur", "Müdür")});
  // x0 to x299 are named by no slot, which gives the 300 in the expected message.
  for (int i = 0; i < 300; ++i) persons.push_back(person("x" + std::to_string(i), "Yabancı " + std::to_string(i)));
  // Without kind, format_version and checksum the bundle is still importable; the missing checksum
  // only adds a message.
  Value bundle{{"template", t}, {"persons", persons}};
  Value inspect = call(rig, "template_import_inspect", Value{{"bundleJson", bundle.dump()}})["value"];
  const Value expected_messages = Value::array({"Pakette bütünlük özeti yok; içerik doğrulanamadı",
                                                "Şablonla birlikte gelen kişiler: Müdür",
                                                "Paketteki 300 kişi şablonun hiçbir alanında geçmiyor; içe aktarılmaz"});
  EXPECT_EQ(inspect["messages"], expected_messages);
  // allowChecksumMismatch is false and the import still succeeds, because an absent checksum is
  // not treated as a mismatch.
  Value a = call(rig, "template_import_bundle",
                 Value{{"bundleJson", bundle.dump()}, {"resolution", "skip"}, {"allowChecksumMismatch", false}});
  ASSERT_EQ(a["ok"], true) << a.dump();
  EXPECT_EQ(a["value"]["persons_added"], 1);
  EXPECT_EQ(a["value"]["messages"], expected_messages);
  EXPECT_TRUE(fs::exists(data / "persons" / "mudur.json"));
  // Counts every entry in the folder, so a leftover temporary file would fail the check just as a
  // stray person would.
  std::size_t stored = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(data / "persons")) ++stored;
  EXPECT_EQ(stored, 1u);

  // 70 slots naming 70 persons: the first 64 come in, the rest are named in the count.
  Value many = t;
  // A new id keeps this import from colliding with t20 from the first half.
  many["id"] = "t21";
  many["slots"] = Value::array();
  Value named = Value::array();
  for (int i = 0; i < 70; ++i) {
    many["slots"].push_back(slot(i, "k" + std::to_string(i)));
    named.push_back(person("k" + std::to_string(i), "K" + std::to_string(i)));
  }
  Value big{{"template", many}, {"persons", named}};
  a = call(rig, "template_import_bundle",
           Value{{"bundleJson", big.dump()}, {"resolution", "skip"}, {"allowChecksumMismatch", false}});
  ASSERT_EQ(a["ok"], true) << a.dump();
  EXPECT_EQ(a["value"]["persons_added"], 64);
  // 70 named persons less the limit of 64 leaves the 6 in the message.
  EXPECT_EQ(a["value"]["messages"].back(), "Şablonun andığı kişilerden 6 tanesi içe aktarılmaz (en çok 64 kişi)");
  // k0 to k63 are the 64 that fit, so k63 and k64 sit on either side of the limit.
  EXPECT_FALSE(fs::exists(data / "persons" / "k64.json"));
  EXPECT_TRUE(fs::exists(data / "persons" / "k63.json"));
}

// Runs unprivileged because root may write to a folder whatever its permission bits say. The body
// returns its observations as lines of one string, which are checked outside it.
TEST(TemplateBundle, AFailedWriteLeavesTheEarlierBundle) {
  auto result = dravik_test::run_unprivileged([] {
    ScratchHome home;
    dravik_test::ShellRig rig;
    call(rig, "template_save", Value{{"template", Value{{"id", "t"}, {"name", "T"}}}});
    fs::path out = home.path() / "out";
    fs::create_directories(out);
    rig.host.save_answer = (out / "b.json").string();
    std::string first = call(rig, "template_export_to_path", Value{{"templateId", "t"}})["value"].dump();
    std::string earlier = read_text(out / "b.json");
    // The template has to change between the exports; otherwise a second export that did succeed
    // would write the same bytes and look like "unchanged".
    call(rig, "template_save", Value{{"template", Value{{"id", "t"}, {"name", "Changed"}}}});
    // Without write permission on the folder no new file can be created in it, although an
    // existing writable file could still be opened. The expected refusal therefore depends on the
    // export creating a new file rather than writing over b.json in place.
    fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec);
    Value again = call(rig, "template_export_to_path", Value{{"templateId", "t"}});
    // Write access returns before the scratch home goes away, since deleting entries from a folder
    // needs it.
    fs::permissions(out, fs::perms::owner_all);
    return first + "\n" + again["value"].dump() + "\n" + (read_text(out / "b.json") == earlier ? "unchanged" : "changed") +
           "\n" + std::to_string(fs::directory_iterator(out) == fs::directory_iterator() ? 0 : 1);
  });
  ASSERT_TRUE(result);
  auto lines = *result;
  EXPECT_NE(lines.find("\n\"Dosya yazılamadı: Permission denied (os error 13)\"\nunchanged\n1"), std::string::npos) << lines;
  // The first answer is a dumped string, so it opens with a quote, and the slash shows it is a
  // path and not an error text.
  EXPECT_TRUE(lines.starts_with("\"/")) << lines;
}

TEST(TemplateBundle, BadImagesAndBadPersons) {
  ScratchHome home;
  dravik_test::ShellRig rig;
  fs::path data = home.data_dir();
  std::string key = dravik_qes_core::app_dirs::sha256_hex(kPng);
  std::string upper = key;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string unpadded = b64(kPng);
  while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
  // 29 bytes leave two over after groups of three, so the encoding ends in one "=". If kPng grew
  // to a multiple of three there would be no padding to strip, and this check would stop the test.
  ASSERT_NE(unpadded, b64(kPng));
  std::string other = dravik_qes_core::app_dirs::sha256_hex(std::string("other"));
  Value t{{"id", "t9"}, {"name", "N"}};
  // Each image fails for its own reason: the right bytes under an upper-case key, the right key
  // with unpadded base64, and valid base64 under the hash of other content.
  Value bundle{{"template", t},
               {"assets", Value{{upper, Value{{"mime", "image/png"}, {"data_base64", b64(kPng)}}},
                                {key, Value{{"mime", "image/png"}, {"data_base64", unpadded}}},
                                {other, Value{{"mime", "image/png"}, {"data_base64", b64(kPng)}}}}}};
  Value a = call(rig, "template_import_bundle",
                 Value{{"bundleJson", bundle.dump()}, {"resolution", "skip"}, {"allowChecksumMismatch", false}});
  // Rejected images are reported as findings and do not fail the import.
  ASSERT_EQ(a["ok"], true) << a.dump();
  // Images are taken in the byte order of their keys.
  std::map<std::string, std::string> image_codes = {
      {upper, "asset_hash_mismatch"}, {key, "asset_invalid_base64"}, {other, "asset_hash_mismatch"}};
  Value expected = Value::array({Value{{"code", "checksum_missing"}}});
  // std::map orders its string keys by byte value, upper-case letters before lower-case ones, so
  // walking it gives the expected order without fixing it by hand.
  for (const auto& [k, code] : image_codes) expected.push_back(Value{{"code", code}, {"key", k}});
  EXPECT_EQ(a["value"]["findings"], expected);
  EXPECT_EQ(a["value"]["assets_written"], 0);
  // With no image accepted, not even the folder is created.
  EXPECT_FALSE(fs::exists(data / "assets"));

  // An invalid person id after the images: its text, the images stay.
  Value with_person = bundle;
  with_person["assets"] = Value{{key, Value{{"mime", "image/png"}, {"data_base64", b64(kPng)}}}};
  with_person["persons"] = Value::array({Value{{"role_id", "a b"}, {"role_name", "X"}}});
  with_person["template"]["id"] = "t10";
  with_person["template"]["pages"] = Value::array({Value{{"page", 0}, {"w", 595}, {"h", 842}}});
  // The slot must name "a b": persons that no slot names are left out of the import, so their ids
  // would not bring about this error.
  with_person["template"]["slots"] = Value::array({Value{{"slot_id", "1"}, {"role_name", "R"}, {"page", 0},
                                                         {"rect_fraction", Value::array({0.1, 0.1, 0.2, 0.1})},
                                                         {"person_ref", "a b"}}});
  a = call(rig, "template_import_bundle",
           Value{{"bundleJson", with_person.dump()}, {"resolution", "skip"}, {"allowChecksumMismatch", false}});
  EXPECT_EQ(a["value"], "geçersiz kayıt kimliği: a b");
  EXPECT_EQ(read_text(data / "assets" / (key + ".png")), kPng);
  // The template is not stored once a person has failed, so the failed import leaves no template
  // pointing at persons that never arrived.
  EXPECT_FALSE(fs::exists(data / "templates" / "t10.json"));

  // Blocking findings: inspect reports them, import refuses with the first one.
  Value wrong = bundle;
  wrong["kind"] = "dravik.template";
  Value inspect = call(rig, "template_import_inspect", Value{{"bundleJson", wrong.dump()}})["value"];
  EXPECT_EQ(inspect["blocking"], true);
  // A blocking finding leaves the collision null, although the same t9 already went through an
  // import above.
  EXPECT_EQ(inspect["template_collision"], Value(nullptr));
  EXPECT_EQ(inspect["messages"][0], "Bu bir Dravik şablon dosyası değil (tür: 'dravik.template')");
  // Neither "overwrite" nor allowing a checksum mismatch gets past a wrong kind.
  EXPECT_EQ(call(rig, "template_import_bundle",
                 Value{{"bundleJson", wrong.dump()}, {"resolution", "overwrite"}, {"allowChecksumMismatch", true}})["value"],
            "Bu bir Dravik şablon dosyası değil (tür: 'dravik.template')");
  // Text that does not parse answers with an error string in place of the preview object.
  EXPECT_EQ(call(rig, "template_import_inspect", Value{{"bundleJson", "{"}})["value"],
            "Dosya Dravik paket biçiminde değil: EOF while parsing a value at line 1 column 1");
}

}  // namespace
